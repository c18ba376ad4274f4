#include "capture/CaptureWindow.h"

#include <QPaintEvent>
#include <QPainter>
#include <cstring>

namespace tellux {

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("Capture Window"));
}

void CaptureWindow::setPicture(PreviewPicture picture) {
    m_picture = std::move(picture);
    update();
}

void CaptureWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect shown = rect() & m_picture.rect();
    if (!shown.isEmpty())
        painter.drawImage(shown.topLeft(), m_picture, shown);
    for (const QRect& bare : QRegion(event->rect()).subtracted(QRegion(shown)))
        painter.fillRect(bare, Qt::black);
}

QImage CaptureWindow::Surface::read(const QRect& rect) const {
    const PreviewPicture& picture = m_window.m_picture;
    if (picture.format() == QImage::Format_BGR888 && picture.rect().contains(rect))
        return rect == picture.rect() ? picture : picture.copy(rect);
    // Part of the rectangle shows no picture: black there.
    QImage out(rect.size(), QImage::Format_BGR888);
    out.fill(Qt::black);
    const QRect inside = rect & picture.rect();
    if (inside.isEmpty())
        return out;
    const QImage source =
        picture.format() == QImage::Format_BGR888 ? picture : picture.convertToFormat(QImage::Format_BGR888);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        std::memcpy(out.scanLine(y - rect.top()) + (inside.left() - rect.left()) * 3,
                    source.constScanLine(y) + inside.left() * 3, std::size_t(inside.width()) * 3);
    return out;
}

} // namespace tellux
