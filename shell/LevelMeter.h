#pragma once

#include <QWidget>

namespace tellux {

// A small level indicator of segments that light from the left as a sound gets louder: the skin's accent
// colour, the last segments orange near full scale. It never takes the pointer, so a drag strip beneath
// it still moves the window.
class LevelMeter : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSegments = 12;

    explicit LevelMeter(QWidget* parent = nullptr);

    // A peak from 0 (silence) to 1 (full scale), shown on a decibel scale from -48 dB.
    void setLevel(float peak);
    float level() const { return m_peak; }
    // Segments lit now.
    int litSegments() const;
    // Where the level stands on the meter's scale, 0 (silence or below the scale) to 100 (full scale).
    int percent() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_peak = 0;
};

} // namespace tellux
