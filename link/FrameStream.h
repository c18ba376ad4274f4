#pragma once

#include "codec/DIBSection.h"
#include "codec/Helpers.h"
#include "link/VideoSession.h"
#include "platform/Throttle.h"

#include <QObject>
#include <QRect>

namespace tellux {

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
    // A file transfer under way that pauses the video (not one that goes on beside it).
    virtual bool transferPausesVideo() const = 0;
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

// The video exchange wired to the program: the session's link is the video socket, its pictures are what
// the capture window shows (grabbed into PicDib and encoded), and it decodes into PicDib and paints into
// the main window's incoming video. The rules of the exchange are VideoSession's.
class FrameStream : public QObject, private VideoLink, private PictureSource, private VideoDisplay {
    Q_OBJECT

public:
    // The largest picture shown: a larger frame is cut at its edges, and one far larger is decoded at a
    // reduced size that still covers the box.
    static constexpr QSize kBox{320, 240};

    FrameStream(Winsock& link, VideoScreen& screen, CaptureController& capture, Clock& clock,
                Dialogs& dialogs);
    ~FrameStream() override;

    // Sends a frame to start the exchange; with an answer waiting, that answer carries it.
    void SendPic() { m_session.start(); }
    // A new video link: nothing of the old one's frames is kept.
    void restart() { m_session.restart(); }
    // The whiteboard or a file transfer that paused the exchange has ended.
    void resume(bool sendVideo) { m_session.resume(sendVideo); }
    void setPacing(bool on) { m_session.setPacing(on); }

    using Counts = VideoSession::Counts;
    const Counts& counts() const { return m_session.counts(); }
    // Bytes kept of the frame under way, at most the collector's cap.
    qsizetype pendingBytes() const { return m_session.pendingBytes(); }
    VideoSession& session() { return m_session; }

    // The frame bitmap: the outgoing grab and encode and, in between, the incoming decode and paint.
    cDIBSection PicDib;
    // The last encoded outgoing frame; empty after a failed encode.
    QByteArray OutPic;
    // The capture window's screen rectangle at the last grab.
    QRect CapRect;

private:
    void Winsock1_DataArrival(qint32 bytesTotal);
    void GrabPic();

    // VideoLink
    bool connected() const override;
    void send(QByteArrayView frame) override;
    qint64 queuedBytes() const override;
    // PictureSource
    std::optional<quint64> newest() const override;
    QByteArray grab() override;
    // VideoDisplay
    bool whiteBoard() const override { return m_screen.whiteBoard(); }
    bool transferPausesVideo() const override { return m_screen.transferPausesVideo(); }
    bool decode(QByteArrayView picture) override;
    QString decodeError() const override { return m_codec.decodeError(); }
    void paint() override;
    void setCover(bool shown) override { m_screen.setIncomingCover(shown); }
    void setIncomingCaption(const QString& text) override { m_screen.setIncomingCaption(text); }

    Winsock& m_link;
    VideoScreen& m_screen;
    CaptureController& m_capture;
    JpegCodec m_codec;
    QString m_outgoingCaption;
    Throttle m_outgoingCaptionThrottle;
    VideoSession m_session;
};

} // namespace tellux
