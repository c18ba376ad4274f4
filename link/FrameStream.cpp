/*
 * Wires VideoSession to the program. Socket reads go into the session, and the socket's
 * send-complete and the camera's new previews notify it. The session calls back here to send on
 * the socket, to grab and encode the capture window, and to decode and paint into the incoming
 * box. PicDib serves both directions, so paint() shows the last decode only if no grab came
 * between.
 */
#include "link/FrameStream.h"

#include "capture/CaptureController.h"
#include "capture/Placement.h"
#include "platform/Numbers.h"
#include "platform/Services.h"
#include "platform/Winsock.h"

namespace tellux {

namespace {

constexpr std::chrono::milliseconds kCaptionInterval(100);
static_assert(AnswerPacer::kInterval == CaptureController::kPreviewInterval.count(),
              "answers are spaced as the camera's previews are");

} // namespace

FrameStream::FrameStream(Winsock& link, VideoScreen& screen, CaptureController& capture, Clock& clock,
                         Dialogs& dialogs)
    : m_link(link), m_screen(screen), m_capture(capture), m_codec(dialogs),
      m_outgoingCaptionThrottle(kCaptionInterval, [this] { m_screen.setOutgoingCaption(m_outgoingCaption); }),
      m_session(*this, *this, *this, clock) {
    connect(&link, &Winsock::DataArrival, this, &FrameStream::Winsock1_DataArrival);
    connect(&link, &Winsock::SendComplete, this, [this] { m_session.drained(); });
    // A newer camera picture may be what a waiting answer waits for.
    connect(&capture, &CaptureController::newPicture, this, [this] { m_session.newPicture(); });
}

FrameStream::~FrameStream() = default;

void FrameStream::Winsock1_DataArrival(qint32 bytesTotal) {
    // An arrival of zero bytes reads nothing from the socket.
    if (bytesTotal == 0)
        return;
    m_session.receive(m_link.GetData());
}

// Any socket state other than connected counts as not connected.
bool FrameStream::connected() const {
    return m_link.State() == Winsock::sckConnected;
}

void FrameStream::send(QByteArrayView frame) {
    m_link.SendData(frame);
}

qint64 FrameStream::queuedBytes() const {
    return m_link.queuedBytes();
}

std::optional<quint64> FrameStream::newest() const {
    return m_capture.previewNumber();
}

QByteArray FrameStream::grab() {
    GrabPic();
    return OutPic;
}

void FrameStream::GrabPic() {
    const CaptureWindow* window = m_capture.window();
    // Without a capture window, CapRect keeps the rectangle from the last grab that had one.
    if (window)
        CapRect = window->screenRect();
    const int width = CapRect.width();
    const int height = CapRect.height();
    // A live window covers the whole bitmap with its copy, so one of the same shape is reused; otherwise the
    // bitmap is made anew, black.
    const bool sameShape =
        PicDib.dib_width() == width && PicDib.dib_height() == height && PicDib.dib_channels() == 3;
    // A 320 x 240 window over a 320 x 240 three-channel bitmap reuses it; a window resized to 160
    // x 120, or no window at all, makes a new bitmap.
    if (!window || !sameShape)
        PicDib.Create(width, height, 3);
    if (window)
        PicDib.LoadPictureBlt(window->hDC(), 0, 0, width, height);

    // The caption's percentage is compression, so quality is its complement: "80%" gives quality
    // 20, and values past 100 clamp to 0.
    const qint64 percent = roundHalfEven(leadingNumber(m_screen.compression()));
    const auto quality = static_cast<std::uint8_t>(std::clamp<qint64>(100 - percent, 0, 100));
    QByteArray bytes;
    std::int32_t size = 0;
    // A failed encode leaves the outgoing caption at its last value.
    if (EncodeJpeg(m_codec, PicDib, bytes, size, quality)) {
        m_outgoingCaption = QStringLiteral("Outgoing datastream: %1 bytes/frame").arg(size);
        m_outgoingCaptionThrottle.request();
    }
    OutPic = bytes;
}

bool FrameStream::decode(QByteArrayView picture) {
    return m_codec.decode(PicDib, reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size(),
                          kBox);
}

// Shows the picture just decoded into the bitmap.
void FrameStream::paint() {
    DrawingSurface* box = m_screen.incomingVideo();
    const int width = PicDib.dib_width();
    const int height = PicDib.dib_height();
    // A picture at least as large as the box in both directions is painted at the origin, and its
    // excess is cut by the box.
    if (width >= kBox.width() && height >= kBox.height()) {
        PicDib.PaintPicture(box, 0, 0);
        return;
    }
    // A picture smaller than the box in either direction, such as 400 x 120, is stretched to the
    // whole box when resizing is on.
    if (m_screen.resizeVideo()) {
        StretchBlt(box, 0, 0, kBox.width(), kBox.height(), PicDib.hDC(), 0, 0, width, height,
                   RasterOp::SrcCopy);
        return;
    }
    // Nothing is cleared first: an earlier, larger picture stays visible around a smaller one.
    const QPoint at = centredIn(kBox, QSize(width, height));
    PicDib.PaintPicture(box, at.x(), at.y());
}

} // namespace tellux
