#pragma once

#include "capture/CaptureFacility.h"

#include <QList>
#include <vector>

namespace tellux::test {

class FakeClock;

// A capture facility for tests, with no camera: each driver shows chosen pictures in turn, one every
// interval of the fake clock, the first on the event loop's next pass after connecting, as a camera
// would. It can be told to stall (no new pictures), to refuse connections, and to take its time to start
// (and then perhaps fail). It has no microphone unless given one.
class FakeCapture final : public CaptureFacility {
public:
    struct Driver {
        QString name;
        QList<QImage> pictures; // all of one size, which is the driver's image size
    };

    explicit FakeCapture(FakeClock& clock);

    std::vector<Driver> cameras;
    qint64 interval = 66;
    bool stalled = false;
    bool refuse = false;
    // Milliseconds of the fake clock a driver takes to start; 0 starts it at once.
    qint64 warmUp = 0;
    // Not empty: a driver fails with this reason at the end of its warm-up instead of starting.
    QString startFailure;
    std::unique_ptr<Microphone> sound;
    // Connections made so far.
    int connections = 0;

    QStringList drivers() override;
    std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds, const VideoFormat&,
                                           QString* failure) override;
    Microphone* microphone() override { return sound.get(); }

    // A smooth picture that survives JPEG well and tells pictures apart by hue; hue in degrees.
    static QImage picture(QSize size, int hue);

private:
    FakeClock& m_clock;
};

} // namespace tellux::test
