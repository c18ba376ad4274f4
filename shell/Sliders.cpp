/*
 * Converts between a knob's top on its track and the whole value it shows, and turns settings
 * texts and value labels into values and a packed colour. Each value is linear in the top:
 * compression runs 0-95 over tops 250-485 and colour 0-255 over tops 563-643. The top-from-value
 * functions feed their first guess back through the matching value-from-top function and nudge it
 * until it shows the asked-for value, so a round trip gives the same number. SliderKnobs holds the
 * four tops and applies drags through clampToTrack and the same conversions.
 */
#include "shell/Sliders.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>

namespace tellux {

namespace sliders {

namespace {

// Adding 0 turns a clamped -0 into 0, so it never shows as "-0".
double limit(double value, double max) {
    return std::clamp(value, 0.0, max) + 0.0;
}

qint32 component(QStringView label) {
    // A rounded number outside 0-255 becomes the nearer end of that range.
    return static_cast<qint32>(std::clamp<std::int64_t>(roundHalfEven(leadingNumber(label)), 0, 255));
}

// The division back from a computed top can land a rounding error below the value, which would then show
// one less: such a top moves up to the next representable position until it shows the value.
double firstTopShowing(double top, qint64 shown, double lastTop, qint64 (*fromTop)(double)) {
    // The loop stops at lastTop, so a value above the track's maximum cannot loop for ever.
    while (top < lastTop && fromTop(top) < shown)
        top = std::nextafter(top, lastTop);
    return top;
}

} // namespace

qint64 compressionFromTop(double top) {
    // The design top 450 gives 200 * 95 / 235 = 80.85, shown as 80, the default compression.
    return wholePart((top - kCompressionFirstTop) * kCompressionMax /
                     (kCompressionLastTop - kCompressionFirstTop));
}

qint64 colorFromTop(double top) {
    // The design top 608 gives 45 * 255 / 80 = 143.4, shown as 143.
    return wholePart((top - kColorFirstTop) * kColorMax / (kColorLastTop - kColorFirstTop));
}

double topFromCompression(double value) {
    return firstTopShowing(kCompressionFirstTop +
                               value * (kCompressionLastTop - kCompressionFirstTop) / kCompressionMax,
                           wholePart(value), kCompressionLastTop, compressionFromTop);
}

double topFromColor(double value) {
    return firstTopShowing(kColorFirstTop + value * (kColorLastTop - kColorFirstTop) / kColorMax,
                           wholePart(value), kColorLastTop, colorFromTop);
}

double clampToTrack(double y, double firstTop, double lastTop) {
    return std::clamp(y, firstTop, lastTop);
}

double compressionFromText(QStringView text) {
    return limit(leadingNumber(text), kCompressionMax);
}

double colorFromText(QStringView text) {
    return limit(leadingNumber(text), kColorMax);
}

qint32 swatchColor(QStringView red, QStringView green, QStringView blue) {
    // Red is in the low byte: components 1, 2 and 3 give 1 + 512 + 196608 = 197121.
    return component(red) + 256 * component(green) + 65536 * component(blue);
}

} // namespace sliders

std::optional<qint64> SliderKnobs::moveCompression(qint16 mask, double offsetY) {
    if (mask != 1)
        return std::nullopt;
    // Example: from 450, a pointer 50 below gives 500, which is clamped to 485 and shows 95.
    m_compressionTop = sliders::clampToTrack(m_compressionTop + offsetY, sliders::kCompressionFirstTop,
                                             sliders::kCompressionLastTop);
    return sliders::compressionFromTop(m_compressionTop);
}

std::optional<qint64> SliderKnobs::moveColor(int index, qint16 mask, double offsetY, double grabOffset) {
    if (mask != 1)
        return std::nullopt;
    double& top = m_colorTops[static_cast<std::size_t>(index)];
    // Taking grabOffset off keeps the knob from jumping so that its top sits under the pointer.
    top = sliders::clampToTrack(top + offsetY - grabOffset, sliders::kColorFirstTop, sliders::kColorLastTop);
    return sliders::colorFromTop(top);
}

} // namespace tellux
