#pragma once

#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "link/AnswerPacer.h"
#include "link/FrameCollector.h"
#include "link/FrameRateMeter.h"
#include "platform/Throttle.h"

#include <QObject>
#include <QRect>
#include <memory>

namespace tellux {

class Alarm;
class CaptureController;
class Clock;
class Dialogs;
class DrawingSurface;
class Winsock;

// What the video stream reads and writes on the main window.
class VideoScreen {
public:
    virtual ~VideoScreen() = default;
    virtual bool whiteBoard() const = 0;
    virtual bool fileTransfer() const = 0;
    virtual bool resizeVideo() const = 0;
    // The compression percentage's caption, such as "80%".
    virtual QString compression() const = 0;
    // The incoming-video picture box; what is copied to it shows by itself.
    virtual DrawingSurface* incomingVideo() = 0;
    // The cover over the incoming video.
    virtual void setIncomingCover(bool shown) = 0;
    virtual void setOutgoingCaption(const QString& text) = 0;
    virtual void setIncomingCaption(const QString& text) = 0;
};

// The video frame stream on the video link: grabs what the capture window shows, encodes it and sends it;
// collects, decodes, shows and counts the peer's frames; and answers each arrival with one frame of its
// own, paced to the camera (see AnswerPacer).
class FrameStream : public QObject {
    Q_OBJECT

public:
    FrameStream(Winsock& link, VideoScreen& screen, CaptureController& capture, Clock& clock,
                Dialogs& dialogs);
    ~FrameStream() override;

    // Sends a frame to start the exchange; with an answer waiting, that answer carries it.
    void SendPic();
    // A new video link: nothing of the old one's frames is kept.
    void restart();
    // The whiteboard or a file transfer that paused the exchange has ended: a frame that came during the
    // pause is answered now, and a side that sends video starts the exchange again.
    void resume(bool sendVideo);
    // Pacing on (the default) or off; off answers at once, for measuring what the link can carry.
    void setPacing(bool on) { m_pacer.setEnabled(on); }

    struct Counts {
        quint64 sent = 0;     // frames sent
        quint64 received = 0; // frames completed, decodable or not
        quint64 decoded = 0;  // frames that decoded
    };
    const Counts& counts() const { return m_counts; }
    // Bytes kept of the frame under way, at most the collector's cap.
    qsizetype pendingBytes() const { return m_collector.pending(); }

    // The frame bitmap: the outgoing grab and encode and, in between, the incoming decode and paint.
    cDIBSection PicDib;
    // The last encoded outgoing frame; empty after a failed encode.
    QByteArray OutPic;
    // The capture window's screen rectangle at the last grab.
    QRect CapRect;

private:
    void Winsock1_DataArrival(qint32 bytesTotal);
    // The steps of sending a frame, now.
    void sendFrame();
    void GrabPic();
    bool decode(const FrameCollector::Frame& frame);
    void ShowPic();
    void CountFrame();
    void showFailure();
    // Sends the waiting answer when it is due, or sets the alarm for then.
    void schedule();

    Winsock& m_link;
    VideoScreen& m_screen;
    CaptureController& m_capture;
    Clock& m_clock;
    JpegCodec m_codec;
    FrameCollector m_collector;
    FrameRateMeter m_meter;
    AnswerPacer m_pacer;
    std::unique_ptr<Alarm> m_alarm;
    QString m_outgoingCaption;
    Throttle m_outgoingCaptionThrottle;
    Counts m_counts;
    // A frame came while the exchange was paused and went unanswered.
    bool m_answerOwed = false;
};

} // namespace tellux
