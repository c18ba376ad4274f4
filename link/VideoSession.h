#pragma once

// The video exchange on the video link (frames as in FrameCollector.h): each side answers the frames it
// receives with one frame of its own, so the round trip sets the frame rate and no queue builds.

#include "link/AnswerPacer.h"
#include "link/FrameCollector.h"
#include "link/FrameRateMeter.h"
#include "platform/WarningGate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

namespace tellux {

class Alarm;
class Clock;

// The video link as the session sees it.
class VideoLink {
public:
    virtual ~VideoLink() = default;
    virtual bool connected() const = 0;
    // Sends one frame as one write.
    virtual void send(QByteArrayView frame) = 0;
    // Bytes handed to the link that the system has not taken yet. When they have all gone, the owner
    // calls VideoSession::drained().
    virtual qint64 queuedBytes() const = 0;
};

// The outgoing pictures. When the camera shows a newer picture, the owner calls
// VideoSession::newPicture().
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The number of the newest picture the camera shows; none while no camera runs.
    virtual std::optional<quint64> newest() const = 0;
    // Grabs the picture shown now and encodes it: the picture of the next frame, empty when encoding
    // failed.
    virtual QByteArray grab() = 0;
};

// The incoming pictures and what the main window says about the exchange.
class VideoDisplay {
public:
    virtual ~VideoDisplay() = default;
    // The whiteboard, or a file transfer towards a peer that waits for every answer, pauses the exchange.
    // A transfer that streams goes on beside the video.
    virtual bool whiteBoard() const = 0;
    virtual bool transferPausesVideo() const = 0;
    // Decodes a frame's picture, the one that paint() shows next; false when it does not decode.
    virtual bool decode(QByteArrayView picture) = 0;
    // Why the last decode failed.
    virtual QString decodeError() const { return {}; }
    // Paints the picture decoded last into the incoming video.
    virtual void paint() = 0;
    // The cover over the incoming video.
    virtual void setCover(bool shown) = 0;
    virtual void setIncomingCaption(const QString& text) = 0;
};

// The rules of the exchange, with the link, the camera and the window behind ports, and time on a Clock:
//  - Every frame received is decoded and counted; only the newest one of a read that decoded is painted,
//    and a failed one shows the cover (not while the whiteboard owns the picture).
//  - Frames received want one answer, paced by AnswerPacer; frames that arrive while it waits share it,
//    and a start while it waits goes with it.
//  - An answer or a start that falls due while the previous frame is still in the process's write buffer
//    goes when that buffer has drained: delayed, never dropped, so whatever the peer reads, no frame
//    queues behind another.
//  - The whiteboard or a file transfer that pauses the video pauses the exchange: nothing is sent, and an
//    answer owed when the pause began, or for frames that came during it, goes when it ends (resume()).
//    While a transfer pauses it, the frame rate is not shown: the caption says why the video stands.
//  - A read that ends in 0x43 with a frame still under way, followed by kQuietEndMs without a byte, ends
//    that frame: a peer waits for the answer after sending a frame, so this was a frame cut short. It is
//    answered (and fails to decode), and the next frame starts afresh. A shorter pause does not end it: a
//    0x43 inside a picture can be followed by a pause for a retransmission.
//  - A new link drops what was under way: half a frame, an answer waiting.
class VideoSession {
public:
    static constexpr qint64 kQuietEndMs = 1000;

    struct Counts {
        quint64 sent = 0;     // frames sent
        quint64 received = 0; // frames completed, decodable or not
        quint64 decoded = 0;  // frames that decoded
    };

    VideoSession(VideoLink& link, PictureSource& source, VideoDisplay& display, Clock& clock);
    ~VideoSession();
    VideoSession(const VideoSession&) = delete;
    VideoSession& operator=(const VideoSession&) = delete;

    // Sends a frame to start the exchange; with an answer waiting, that answer carries it.
    void start();
    // Bytes read from the link.
    void receive(QByteArrayView bytes);
    // The link's write buffer has drained.
    void drained();
    // The camera shows a newer picture: an answer may be waiting for it.
    void newPicture();
    // A new video link: nothing of the old one's frames is kept.
    void restart();
    // The whiteboard or a file transfer that paused the exchange has ended: what is owed goes now, and a
    // side that sends video starts the exchange again.
    void resume(bool sendVideo);
    // While on, the pictures travel another way and the exchange pauses; when it ends, an answer owed goes.
    void setElsewhere(bool on);
    bool elsewhere() const { return m_elsewhere; }
    // Pacing on (the default) or off; off answers at once, for measuring what the link can carry.
    void setPacing(bool on) { m_pacer.setEnabled(on); }

    const Counts& counts() const { return m_counts; }
    // Bytes kept of the frame under way, at most the collector's cap.
    qsizetype pendingBytes() const { return m_collector.pending(); }
    // A frame past the collector's cap, or one that does not decode, is logged at warning level in
    // tellux.link, at most once a minute for each of the two.
    // Frames came that no frame sent since has answered.
    bool answerOwed() const { return m_pacer.waiting(); }

private:
    bool paused() const;
    void received(std::vector<FrameCollector::Frame> frames);
    void showFailure();
    // Sends the owed answer when it is due, or sets the alarm for then.
    void schedule();
    // Sends a frame now, unless paused or the previous frame is still queued.
    void send();
    void quiet();

    VideoLink& m_link;
    PictureSource& m_source;
    VideoDisplay& m_display;
    Clock& m_clock;
    FrameCollector m_collector;
    FrameRateMeter m_meter;
    AnswerPacer m_pacer;
    std::unique_ptr<Alarm> m_answerAlarm;
    std::unique_ptr<Alarm> m_quietAlarm;
    // A frame fell due while the previous one was still queued: it goes when the link drains.
    bool m_awaitingDrain = false;
    bool m_elsewhere = false;
    Counts m_counts;
    WarningGate m_warnings;
};

} // namespace tellux
