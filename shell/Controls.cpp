#include "shell/Controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <utility>

namespace tellux {

void Label::mousePressEvent(QMouseEvent* event) {
    emit mouseDown(event->button(), event->buttons(), event->position());
}

void Label::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMove(event->buttons(), event->position());
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseUp(event->button(), event->buttons(), event->position());
    // A click is a left press and release over the same label.
    const bool second = std::exchange(m_doubleClicked, false);
    if (event->button() == Qt::LeftButton && !second && rect().contains(event->position().toPoint()))
        emit clicked();
}

void Label::mouseDoubleClickEvent(QMouseEvent* event) {
    m_doubleClicked = true;
    emit mouseDown(event->button(), event->buttons(), event->position());
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

RetainedPicture::RetainedPicture(QSize size, QWidget* parent)
    : QWidget(parent), m_image(size, QImage::Format_RGB32) {
    m_image.fill(Qt::black);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RetainedPicture::clear() {
    m_image.fill(Qt::black);
    update();
}

void RetainedPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_image);
}

namespace {
QPointF toTwips(QPointF pixels) {
    return pixels * RetainedPicture::kTwipsPerPixel;
}
} // namespace

void RetainedPicture::mousePressEvent(QMouseEvent* event) {
    emit mouseDown(event->button(), event->buttons(), toTwips(event->position()));
}

void RetainedPicture::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMove(event->buttons(), toTwips(event->position()));
}

void RetainedPicture::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseUp(event->button(), event->buttons(), toTwips(event->position()));
}

Outline::Outline(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Outline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace tellux
