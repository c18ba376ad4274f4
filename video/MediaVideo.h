#pragma once

#include "platform/WarningGate.h"
#include "video/RateControl.h"

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>

namespace tellux {

class Alarm;
class CaptureController;
class Clock;
class GstVideoCall;
class VideoScreen;
class VideoSession;
class VoiceSession;

// Video over the media port between two copies, beside the video link: once the voice session has agreed
// it with the peer, the camera's pictures go out as H.264 and the peer's are painted where the link's
// pictures are; the link's exchange pauses while they flow. When no video packet of the peer has come for
// kSilenceMs (from the start, or since the last), the picture goes back to the video link for the rest of
// the call, on both sides, since each stops its own stream. Sending stops while this side sends no video
// or the whiteboard pauses it, and starts again with a key frame.
class MediaVideo : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kSilenceMs = 3000;
    static constexpr qint64 kWatchMs = 500;

    static QString flowingLine(QSize size) {
        return QStringLiteral("Video: %1 x %2 over the media port").arg(size.width()).arg(size.height());
    }
    static QString blockedLine() {
        return QStringLiteral("Video: the media port is blocked; using the picture link");
    }

    MediaVideo(VoiceSession& voice, CaptureController& capture, VideoSession& link, VideoScreen& screen,
               Clock& clock, std::function<bool()> sendsVideo, std::function<void(const QString&)> writeChat);
    ~MediaVideo() override;

    // Whether this copy offers video over the media port (the elements are installed).
    static bool available();

    // The peer's pictures are arriving over the media port, and the link's exchange pauses.
    bool flowing() const { return m_flowing; }
    bool running() const { return m_call != nullptr; }
    // The newest picture of the peer, at its own size; null when none came over the media port.
    const QImage& latest() const { return m_latest; }
    GstVideoCall* call() const { return m_call.get(); }
    quint64 pictures() const { return m_pictures; }
    // The rate this side's pictures are sent at, kbit/s.
    int kbps() const { return m_rate.kbps(); }
    // What the caller should check again: this side's sending (Send video, the whiteboard) changed.
    void sendingChanged();

signals:
    // flowing() changed.
    void changed();

private:
    void follow();
    void start();
    void stop(bool fellBack);
    void onPicture(const QImage& image);
    void onNewPicture();
    void watch();
    bool sending() const;

    VoiceSession& m_voice;
    CaptureController& m_capture;
    VideoSession& m_link;
    VideoScreen& m_screen;
    Clock& m_clock;
    std::function<bool()> m_sendsVideo;
    std::function<void(const QString&)> m_writeChat;
    std::unique_ptr<GstVideoCall> m_call;
    std::unique_ptr<Alarm> m_alarm;
    WarningGate m_warnings;
    QImage m_latest;
    bool m_flowing = false;
    bool m_fellBack = false; // in this call: the media port stays unused
    bool m_wasSending = false;
    quint64 m_lastPackets = 0;
    qint64 m_lastPacketAt = 0;
    quint64 m_pictures = 0;
    QSize m_toldSize;
    RateControl m_rate;
    std::optional<quint32> m_lastReport; // the highest sequence number of the peer's last report taken
};

} // namespace tellux
