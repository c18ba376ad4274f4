#pragma once

#include <QStringView>
#include <QtGlobal>
#include <array>
#include <optional>

namespace tellux {

// The four vertical sliders of the main window: the compression knob and the red, green and blue knobs.
// A knob's top (in pixels of the main window) sets its value; moving a knob down raises the value.
namespace sliders {

constexpr double kCompressionFirstTop = 250;
constexpr double kCompressionLastTop = 485;
constexpr double kCompressionMax = 95;
constexpr double kCompressionDesignTop = 450;

constexpr double kColorFirstTop = 563;
constexpr double kColorLastTop = 643;
constexpr double kColorMax = 255;
constexpr double kColorDesignTop = 608;

// Shown values are whole numbers, rounded down.
qint64 compressionFromTop(double top);
qint64 colorFromTop(double top);
// The top a knob needs to show a value: the first one on the track that shows its whole part, where a drag
// that stops as soon as the value shows would leave the knob.
double topFromCompression(double value);
double topFromColor(double value);

// A position beyond either end of a track is replaced by the nearer end.
double clampToTrack(double y, double firstTop, double lastTop);

// The compression value a settings text asks for, limited to 0-95 so the encoder's quality stays within
// 5-100.
double compressionFromText(QStringView text);
// A colour value a settings text asks for, limited to 0-255.
double colorFromText(QStringView text);

// red + 256 * green + 65536 * blue from the three value labels: each component is the number at the start
// of its label, rounded, limited to 0-255.
qint32 swatchColor(QStringView red, QStringView green, QStringView blue);

} // namespace sliders

// The knob positions and the rules of a knob drag. The tops are kept with fractions of a pixel; the
// widgets only show them on whole pixels.
//
// Mouse arguments: mask is the classic button mask (1 left, 2 right, 4 middle); offsetY is the pointer's
// distance below the knob's top, in pixels.
class SliderKnobs {
public:
    double compressionTop() const { return m_compressionTop; }
    double colorTop(int index) const { return m_colorTops[static_cast<std::size_t>(index)]; }
    void setCompressionTop(double top) { m_compressionTop = top; }
    void setColorTop(int index, double top) { m_colorTops[static_cast<std::size_t>(index)] = top; }
    // The values the knobs show where they are.
    qint64 compressionValue() const { return sliders::compressionFromTop(m_compressionTop); }
    qint64 colorValue(int index) const { return sliders::colorFromTop(colorTop(index)); }

    // The compression knob's top edge goes to the pointer. Returns the new value, or nothing when the
    // buttons held are not the left one alone.
    std::optional<qint64> moveCompression(qint16 mask, double offsetY);
    // A colour knob keeps the distance grabOffset between its top and the pointer. Returns the new value
    // of knob index, or nothing when the buttons held are not the left one alone.
    std::optional<qint64> moveColor(int index, qint16 mask, double offsetY, double grabOffset);

private:
    double m_compressionTop = sliders::kCompressionDesignTop;
    std::array<double, 3> m_colorTops{sliders::kColorDesignTop, sliders::kColorDesignTop,
                                      sliders::kColorDesignTop};
};

} // namespace tellux
