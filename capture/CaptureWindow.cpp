/*
 * Shows the newest preview picture at the window's top-left with black elsewhere, and lets the
 * video stream read the unscaled picture through Surface. setPicture() stores the picture and
 * marks the painted copy stale. paintEvent() rebuilds that copy with screenCopy() once, then draws
 * it.
 */
#include "capture/CaptureWindow.h"

#include <QPaintEvent>
#include <QPainter>
#include <utility>

namespace tellux {

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("Capture Window"));
    setAccessibleName(QStringLiteral("Outgoing video"));
    setAccessibleDescription(QStringLiteral("Your camera's picture, as it is sent"));
}

// Only marks the painted copy stale and asks for a repaint, so several pictures arriving between
// paints cost one screenCopy() at the next paint.
void CaptureWindow::setPicture(PreviewPicture picture) {
    m_picture = std::move(picture);
    m_shownStale = true;
    update();
}

void CaptureWindow::paintEvent(QPaintEvent* event) {
    if (std::exchange(m_shownStale, false))
        screenCopy(m_picture, m_shown);
    QPainter painter(this);
    // On a high-density screen the picture is enlarged: smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Only the overlap of the painted copy and the window is drawn; e.g. a 640 x 480 copy in a 320
    // x 240 window draws its top-left 320 x 240.
    const QRect shown = rect() & m_shown.rect();
    if (!shown.isEmpty())
        painter.drawImage(shown.topLeft(), m_shown, shown);
    // With WA_OpaquePaintEvent Qt clears nothing first, so every exposed part outside the picture
    // is filled black here.
    for (const QRect& bare : QRegion(event->rect()).subtracted(QRegion(shown)))
        painter.fillRect(bare, Qt::black);
}

QImage CaptureWindow::Surface::read(const QRect& rect) const {
    const PreviewPicture& picture = m_window.m_picture;
    // Surface reads m_picture, not the painted copy, so the stream gets the picture at its own
    // pixel size.
    if (rect == picture.rect())
        return picture;
    // Before any picture has come, a black image of the requested size in the preview's BGR888
    // format.
    if (picture.isNull()) {
        QImage out(rect.size(), QImage::Format_BGR888);
        out.fill(Qt::black);
        return out;
    }
    // Where the rectangle shows no picture, the copy holds zero bytes: black.
    return picture.copy(rect);
}

} // namespace tellux
