/*
 * Supplies fake cameras: connect copies the chosen driver, converts its pictures to BGR888 and
 * hands them to a FakeSource that ticks on the FakeClock. The source reads the owner's stalled,
 * interval and startFailure on every tick, so changing them on the FakeCapture affects sources
 * already running, and the FakeCapture must outlive those sources. The constructor adds one
 * 320x240 camera with two pictures, of hues 0 and 120.
 */
#include "tests/support/FakeCapture.h"

#include "tests/support/Fakes.h"

namespace tellux::test {

namespace {

class FakeSource final : public CaptureSource {
public:
    FakeSource(const FakeCapture& owner, FakeCapture::Driver driver, FakeClock& clock)
        : m_owner(owner), m_driver(std::move(driver)), m_clock(clock), m_started(owner.warmUp <= 0) {
        m_alarm = clock.alarm([this] { tick(); });
        // A negative warm-up counts as 0, and an alarm set at the current time wakes on the event
        // loop's next pass.
        m_alarm->setAt(clock.now + std::max<qint64>(0, owner.warmUp));
    }

    QString name() const override { return m_driver.name; }
    QSize imageSize() const override { return m_started ? m_driver.pictures.value(0).size() : QSize(); }
    PreviewPicture latest() override { return m_latest; }
    bool isStarted() const override { return m_started; }

private:
    void tick() {
        if (!m_started) {
            if (!m_owner.startFailure.isEmpty()) {
                emit failed(m_owner.startFailure);
                // Returns without setting the alarm again, so a failed source ticks no more.
                return;
            }
            m_started = true;
            emit started();
        }
        if (!m_owner.stalled && !m_driver.pictures.isEmpty()) {
            // Pictures cycle, so with two of them the ticks show 0, 1, 0 and so on; a stalled
            // source keeps setting its alarm but sends nothing.
            m_latest = m_driver.pictures[m_made++ % m_driver.pictures.size()];
            emit newPicture();
        }
        m_alarm->setAt(m_clock.now + m_owner.interval);
    }

    const FakeCapture& m_owner;
    FakeCapture::Driver m_driver;
    FakeClock& m_clock;
    std::unique_ptr<Alarm> m_alarm;
    PreviewPicture m_latest;
    qsizetype m_made = 0;
    bool m_started;
};

} // namespace

FakeCapture::FakeCapture(FakeClock& clock) : m_clock(clock) {
    cameras.push_back({QStringLiteral("Fake camera"), {picture({320, 240}, 0), picture({320, 240}, 120)}});
}

QStringList FakeCapture::drivers() {
    QStringList names;
    for (const Driver& driver : cameras)
        names << driver.name;
    return names;
}

std::unique_ptr<CaptureSource> FakeCapture::connect(int index, std::chrono::milliseconds, const VideoFormat&,
                                                    QString* failure) {
    // A refusing facility or an index outside cameras fails without counting a connection.
    if (refuse || index < 0 || std::size_t(index) >= cameras.size()) {
        *failure = QStringLiteral("The fake camera refuses");
        return nullptr;
    }
    ++connections;
    Driver driver = cameras[std::size_t(index)];
    // Only the copy is converted, so the facility's own pictures keep their format.
    for (QImage& p : driver.pictures)
        p = p.convertToFormat(QImage::Format_BGR888);
    return std::make_unique<FakeSource>(*this, std::move(driver), m_clock);
}

QImage FakeCapture::picture(QSize size, int hue) {
    QImage image(size, QImage::Format_BGR888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y,
                                QColor::fromHsv((hue + 60 * x / std::max(1, size.width())) % 360,
                                                80 + 150 * y / std::max(1, size.height()), 220));
    return image;
}

} // namespace tellux::test
