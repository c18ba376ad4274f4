#include "link/VideoSession.h"

#include "link/Logging.h"
#include "platform/Services.h"

#include <utility>

namespace tellux {

VideoSession::VideoSession(VideoLink& link, PictureSource& source, VideoDisplay& display, Clock& clock)
    : m_link(link), m_source(source), m_display(display), m_clock(clock),
      m_answerAlarm(clock.alarm([this] { schedule(); })), m_quietAlarm(clock.alarm([this] { quiet(); })) {}

VideoSession::~VideoSession() = default;

bool VideoSession::paused() const {
    return m_elsewhere || m_display.whiteBoard() || m_display.transferPausesVideo();
}

void VideoSession::setElsewhere(bool on) {
    if (std::exchange(m_elsewhere, on) == on || on || paused())
        return;
    // Only what is owed goes: the exchange goes on where it stood, with one frame on its way.
    if (m_pacer.waiting())
        schedule();
}

void VideoSession::restart() {
    m_collector.reset();
    m_pacer.cancel();
    m_answerAlarm->cancel();
    m_quietAlarm->cancel();
    m_awaitingDrain = false;
}

void VideoSession::resume(bool sendVideo) {
    if (paused())
        return; // still paused: what is owed stays owed
    if (m_pacer.waiting())
        schedule();
    else if (sendVideo)
        start();
}

void VideoSession::start() {
    if (m_pacer.waiting()) {
        qCDebug(lcVideo) << "start joins the answer that waits";
        schedule(); // its alarm may have been stopped by a pause
        return;
    }
    if (m_awaitingDrain)
        return; // a frame already waits for the link
    send();
}

void VideoSession::drained() {
    if (!std::exchange(m_awaitingDrain, false))
        return;
    qCDebug(lcVideo) << "the link has drained";
    if (m_pacer.waiting())
        schedule();
    else
        send();
}

void VideoSession::newPicture() {
    schedule();
}

void VideoSession::schedule() {
    if (!m_pacer.waiting() || m_awaitingDrain || paused()) {
        m_answerAlarm->cancel();
        return;
    }
    const qint64 now = m_clock.milliseconds();
    const qint64 due = m_pacer.dueAt(m_source.newest());
    if (due > now) {
        qCDebug(lcVideo) << "answer waits" << due - now << "ms";
        m_answerAlarm->setAt(due);
        return;
    }
    m_answerAlarm->cancel();
    send();
}

void VideoSession::send() {
    // The whiteboard owns the picture box and a file transfer owns the link's time. An answer owed stays
    // owed: the pacer still waits.
    if (paused())
        return;
    if (m_link.queuedBytes() > 0) {
        qCDebug(lcVideo) << "the last frame is still queued:" << m_link.queuedBytes() << "bytes";
        m_awaitingDrain = true;
        m_answerAlarm->cancel();
        return;
    }
    const QByteArray picture = m_source.grab();
    if (!m_link.connected()) {
        m_pacer.cancel(); // nothing to answer on
        return;
    }
    QByteArray wire;
    wire.reserve(picture.size() + 1);
    wire.append(picture).append(char(FrameCollector::kEndMark));
    m_link.send(wire);
    // The grab does not yield, so the camera's newest picture is still the one it took.
    const std::optional<quint64> number = m_source.newest();
    m_pacer.sent(m_clock.milliseconds(), number);
    ++m_counts.sent;
    qCDebug(lcVideo) << "sent frame" << m_counts.sent << "of" << picture.size() << "bytes, picture"
                     << (number ? qint64(*number) : -1);
}

void VideoSession::receive(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    m_quietAlarm->cancel();
    FrameCollector::Result result = m_collector.push(bytes);
    if (result.overflowed) {
        m_warnings.warn(lcLink, u"frame size",
                        QStringLiteral("A video frame from the peer passed %1 bytes and was dropped.")
                            .arg(FrameCollector::kDefaultCap),
                        m_clock.milliseconds());
        showFailure();
    }
    if (quint8(bytes.back()) == FrameCollector::kEndMark && m_collector.underway())
        m_quietAlarm->setAt(m_clock.milliseconds() + kQuietEndMs);
    received(std::move(result.frames));
}

void VideoSession::quiet() {
    std::optional<FrameCollector::Frame> frame = m_collector.endHere();
    if (!frame)
        return;
    qCDebug(lcVideo) << "the peer fell quiet after an end mark: a frame of" << frame->picture.size()
                     << "bytes ends there";
    std::vector<FrameCollector::Frame> frames;
    frames.push_back(std::move(*frame));
    received(std::move(frames));
}

void VideoSession::received(std::vector<FrameCollector::Frame> frames) {
    if (frames.empty())
        return;
    const auto decode = [this](const FrameCollector::Frame& frame) {
        if (frame.dropped)
            return false;
        if (!frame.picture.isEmpty() && m_display.decode(frame.picture))
            return true;
        const QString why = frame.picture.isEmpty() ? QStringLiteral("it is empty") : m_display.decodeError();
        m_warnings.warn(lcLink, u"decode",
                        QStringLiteral("A video frame of %1 bytes from the peer did not decode%2%3")
                            .arg(frame.picture.size())
                            .arg(why.isEmpty() ? QString() : QStringLiteral(": "), why),
                        m_clock.milliseconds());
        return false;
    };
    // Every frame is decoded and counted; only the newest that decoded is painted.
    qsizetype newestDecoded = -1;
    for (qsizetype i = 0; i < qsizetype(frames.size()); ++i) {
        ++m_counts.received;
        if (decode(frames[std::size_t(i)])) {
            ++m_counts.decoded;
            newestDecoded = i;
            const std::optional<QString> caption = m_meter.CountFrame(m_clock.milliseconds());
            if (caption && !m_display.transferPausesVideo())
                m_display.setIncomingCaption(*caption);
        }
    }
    const qsizetype last = qsizetype(frames.size()) - 1;
    qCDebug(lcVideo) << "received" << frames.size() << "frames; the newest that decoded is number"
                     << newestDecoded + 1;
    if (newestDecoded >= 0) {
        if (!m_display.transferPausesVideo())
            m_display.setCover(false);
        // The whiteboard owns the picture box.
        if (!m_display.whiteBoard()) {
            // The display holds the last frame of the read: an older one is decoded again if that one
            // failed.
            if (newestDecoded != last)
                decode(frames[std::size_t(newestDecoded)]);
            m_display.paint();
        }
    }
    if (newestDecoded != last)
        showFailure();

    // One answer for all of them, and for whatever arrives while it waits.
    m_pacer.frameArrived(m_clock.milliseconds());
    schedule();
}

// A frame that did not decode, or one dropped for its length.
void VideoSession::showFailure() {
    if (!m_display.whiteBoard())
        m_display.setCover(true);
}

} // namespace tellux
