#pragma once

#include "voice/VoicePort.h"

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace tellux {

// Video both ways over the media port for one call, with GStreamer:
//
//   appsrc (pictures) ! videoconvert ! openh264enc ! rtph264pay ! rtpbin (session 0, with rtprtxsend)
//     rtpbin RTP and RTCP ! appsink ! the port
//   the port ! appsrc (RTP), appsrc (RTCP) ! rtpbin (rtprtxreceive, jitter buffer) ! rtph264depay
//     ! openh264dec ! videoconvert ! appsink (pictures)
//
// The port's thread hands the peer's packets to short queues that drop rather than wait. A lost key frame is
// asked for again (picture loss indication) by the depayloader; the encoder makes one every few seconds
// besides. Pictures decoded reach the user-interface thread newest first: a busy window skips pictures.
class GstVideoCall final : public QObject, public MediaReceiver {
    Q_OBJECT

public:
    static constexpr int kStartKbps = 800;
    static constexpr int kKeyFrameFrames = 90; // three seconds at 30 frames a second
    static constexpr int kWaitingPackets = 256;

    // Whether the elements are installed.
    static bool available(QString* missing = nullptr);
    // Starts the pipeline; packets for the peer go to send, on streaming threads. Null, with the reason.
    static std::unique_ptr<GstVideoCall> start(std::function<void(QByteArray)> send, QString* failure);
    ~GstVideoCall() override;

    // A picture to send (any format QImage converts to BGR888), from the user-interface thread.
    void send(const QImage& picture);
    // The next picture sent is a key frame.
    void forceKeyFrame();
    // The encoder's target, in kbit/s.
    void setBitrate(int kbps);
    // The peer's packets, from the port's thread. Never waits.
    bool receive(const QByteArray& packet) override;

    struct Counts {
        quint64 sent = 0;      // pictures handed to the encoder
        quint64 decoded = 0;   // pictures decoded
        quint64 dropped = 0;   // packets dropped before the pipeline took them
        quint64 garbage = 0;   // packets of another stream, and errors of the depayloader or decoder
        quint64 keyFrames = 0; // key frames asked of the encoder
    };
    Counts counts() const;

    // The peer's last receiver report on this side's pictures: the share of packets lost in the interval
    // it covers (0 to 1), and the highest sequence number it had, which tells a new report from the last.
    struct Report {
        double lost = 0;
        quint32 highest = 0;
        friend bool operator==(const Report&, const Report&) = default;
    };
    std::optional<Report> peerReport() const;

signals:
    // A decoded picture (BGR888), on the user-interface thread.
    void picture(const QImage& image);

private:
    struct Core;
    GstVideoCall();
    Core* m_core;
};

} // namespace tellux
