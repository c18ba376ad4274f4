#include "link/FrameStream.h"

#include "capture/CaptureController.h"
#include "capture/Placement.h"
#include "platform/Numbers.h"
#include "platform/Services.h"
#include "platform/Winsock.h"

#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcVideo, "tellux.video", QtWarningMsg)

namespace tellux {

namespace {

constexpr int kBoxWidth = 320;
constexpr int kBoxHeight = 240;
constexpr std::chrono::milliseconds kCaptionInterval(100);
static_assert(AnswerPacer::kInterval == CaptureController::kPreviewInterval.count(),
              "answers are spaced as the camera's previews are");

} // namespace

FrameStream::FrameStream(Winsock& link, VideoScreen& screen, CaptureController& capture, Clock& clock,
                         Dialogs& dialogs)
    : m_link(link), m_screen(screen), m_capture(capture), m_clock(clock), m_codec(dialogs),
      m_outgoingCaptionThrottle(kCaptionInterval,
                                [this] { m_screen.setOutgoingCaption(m_outgoingCaption); }) {
    m_alarm = clock.alarm([this] { schedule(); });
    connect(&link, &Winsock::DataArrival, this, &FrameStream::Winsock1_DataArrival);
    // A newer camera picture may be what a waiting answer waits for.
    connect(&capture, &CaptureController::newPicture, this, &FrameStream::schedule);
}

FrameStream::~FrameStream() = default;

void FrameStream::restart() {
    m_collector.reset();
    m_pacer.cancel();
    m_alarm->cancel();
    m_answerOwed = false;
}

void FrameStream::resume(bool sendVideo) {
    if (m_screen.whiteBoard() || m_screen.fileTransfer())
        return; // still paused: what is owed stays owed
    if (std::exchange(m_answerOwed, false) || sendVideo)
        SendPic();
}

void FrameStream::SendPic() {
    if (m_pacer.waiting()) {
        qCDebug(lcVideo) << "start joins the answer that waits";
        return;
    }
    sendFrame();
}

void FrameStream::schedule() {
    if (!m_pacer.waiting()) {
        m_alarm->cancel();
        return;
    }
    const qint64 now = m_clock.milliseconds();
    const qint64 due = m_pacer.dueAt(m_capture.previewNumber());
    if (due > now) {
        qCDebug(lcVideo) << "answer waits" << due - now << "ms";
        m_alarm->setAt(due);
        return;
    }
    m_alarm->cancel();
    m_pacer.cancel();
    sendFrame();
}

void FrameStream::sendFrame() {
    // The whiteboard owns the picture box and a file transfer owns the link's time: the exchange pauses.
    if (m_screen.whiteBoard() || m_screen.fileTransfer())
        return;
    GrabPic();
    if (m_link.State() != Winsock::sckConnected)
        return;
    QByteArray wire;
    wire.reserve(OutPic.size() + 1);
    wire.append(OutPic).append(char(FrameCollector::kEndMark));
    m_link.SendData(wire);
    // GrabPic never yields, so the camera's newest picture is still the one it took.
    const std::optional<quint64> picture = m_capture.previewNumber();
    m_pacer.sent(m_clock.milliseconds(), picture);
    ++m_counts.sent;
    qCDebug(lcVideo) << "sent frame" << m_counts.sent << "of" << OutPic.size() << "bytes, picture"
                     << (picture ? qint64(*picture) : -1);
}

void FrameStream::GrabPic() {
    const CaptureWindow* window = m_capture.window();
    if (window)
        CapRect = window->screenRect();
    const int width = CapRect.width();
    const int height = CapRect.height();
    // A live window covers the whole bitmap with its copy, so one of the same shape is reused; otherwise the
    // bitmap is made anew, black.
    const bool sameShape =
        PicDib.dib_width() == width && PicDib.dib_height() == height && PicDib.dib_channels() == 3;
    if (!window || !sameShape)
        PicDib.Create(width, height, 3);
    if (window)
        PicDib.LoadPictureBlt(window->hDC(), 0, 0, width, height);

    const qint64 percent = roundHalfEven(leadingNumber(m_screen.compression()));
    const auto quality = static_cast<std::uint8_t>(std::clamp<qint64>(100 - percent, 0, 100));
    QByteArray bytes;
    std::int32_t size = 0;
    if (EncodeJpeg(m_codec, PicDib, bytes, size, quality)) {
        m_outgoingCaption = QStringLiteral("Outgoing datastream: %1 bytes/frame").arg(size);
        m_outgoingCaptionThrottle.request();
    }
    OutPic = bytes;
}

void FrameStream::Winsock1_DataArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    const FrameCollector::Result result = m_collector.push(m_link.GetData());
    if (result.overflowed) {
        qCDebug(lcVideo) << "a frame passed" << FrameCollector::kDefaultCap << "bytes; dropping it";
        showFailure();
    }
    if (result.frames.empty())
        return;

    // Every frame is decoded and counted; only the newest that decoded is painted.
    qsizetype newestDecoded = -1;
    for (qsizetype i = 0; i < qsizetype(result.frames.size()); ++i) {
        ++m_counts.received;
        if (decode(result.frames[std::size_t(i)])) {
            ++m_counts.decoded;
            newestDecoded = i;
            CountFrame();
        }
    }
    const qsizetype last = qsizetype(result.frames.size()) - 1;
    qCDebug(lcVideo) << "received" << result.frames.size() << "frames; the newest that decoded is number"
                     << newestDecoded + 1;
    if (newestDecoded >= 0) {
        // The bitmap holds the last frame of the read; an older one is decoded again if that one failed.
        if (newestDecoded != last && !m_screen.whiteBoard())
            decode(result.frames[std::size_t(newestDecoded)]);
        ShowPic();
    }
    if (newestDecoded != last)
        showFailure();

    // One answer for the whole read, and for whatever arrives while it waits.
    if (m_screen.whiteBoard() || m_screen.fileTransfer()) {
        m_answerOwed = true;
        return;
    }
    m_pacer.frameArrived(m_clock.milliseconds());
    schedule();
}

bool FrameStream::decode(const FrameCollector::Frame& frame) {
    if (frame.dropped || frame.picture.isEmpty())
        return false;
    return DecodeJpeg(m_codec, PicDib, reinterpret_cast<const std::uint8_t*>(frame.picture.constData()),
                      frame.picture.size());
}

// Shows the picture just decoded into the bitmap.
void FrameStream::ShowPic() {
    if (!m_screen.fileTransfer())
        m_screen.setIncomingCover(false);
    if (m_screen.whiteBoard())
        return; // the whiteboard owns the picture box
    DrawingSurface* box = m_screen.incomingVideo();
    const int width = PicDib.dib_width();
    const int height = PicDib.dib_height();
    if (width >= kBoxWidth && height >= kBoxHeight) {
        PicDib.PaintPicture(box, 0, 0);
        return;
    }
    if (m_screen.resizeVideo()) {
        StretchBlt(box, 0, 0, kBoxWidth, kBoxHeight, PicDib.hDC(), 0, 0, width, height, RasterOp::SrcCopy);
        return;
    }
    // Nothing is cleared first: an earlier, larger picture stays visible around a smaller one.
    const QPoint at = centredIn(QSize(kBoxWidth, kBoxHeight), QSize(width, height));
    PicDib.PaintPicture(box, at.x(), at.y());
}

// A frame that did not decode, or one dropped for its length.
void FrameStream::showFailure() {
    if (!m_screen.whiteBoard())
        m_screen.setIncomingCover(true);
}

void FrameStream::CountFrame() {
    if (const std::optional<QString> caption = m_meter.CountFrame(m_clock.milliseconds()))
        m_screen.setIncomingCaption(*caption);
}

} // namespace tellux
