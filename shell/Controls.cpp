/*
 * Implements the window's own controls. Label turns Qt's mouse events into signals and a click.
 * CommandLabel adds the hover and press outline, Space or Enter, a window-wide shortcut, and
 * accessibility notices when its indicator shows or hides. SliderControl turns keys into clamped
 * value requests, which the window answers through setValue. RetainedPicture paints its kept image
 * and reports the pointer in twips. CommandKeys lets the window's shortcuts win over the editing
 * keys of the fields it watches, and FocusRing follows the application's focus to ring the focused
 * control of its window.
 */
#include "shell/Controls.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <algorithm>
#include <cmath>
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
    // The second press of a double click arrives here instead of in mousePressEvent; it still
    // reports mouseDown, so presses and releases stay paired, and it marks the coming release to
    // make no click.
    m_doubleClicked = true;
    emit mouseDown(event->button(), event->buttons(), event->position());
}

CommandLabel::CommandLabel(QWidget* parent) : Label(parent) {
    // Tab focus only: a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void CommandLabel::click() {
    emit clicked();
}

void CommandLabel::setCommand(const QString& tip, const QKeySequence& key) {
    m_key = key;
    // With Ctrl+N this reads like "Connect (Ctrl+N)", in the platform's own key names.
    setToolTip(key.isEmpty() ? tip
                             : QStringLiteral("%1 (%2)").arg(tip, key.toString(QKeySequence::NativeText)));
    if (key.isEmpty())
        return;
    // Owned by the window, so the key works wherever the focus is in it; a field that types the key
    // keeps it (Qt asks the focused field first).
    auto* shortcut = new QShortcut(key, parentWidget() ? parentWidget() : this);
    connect(shortcut, &QShortcut::activated, this, &CommandLabel::click);
}

void CommandLabel::setIndicator(QWidget* lit, bool inverted) {
    m_indicator = lit;
    m_inverted = inverted;
    // The filter lets eventFilter see the lit picture shown or hidden; lit must not be null.
    lit->installEventFilter(this);
}

bool CommandLabel::isOn() const {
    // Not inverted, it is on while lit is shown; inverted, while lit is hidden; with no indicator,
    // never.
    return m_indicator && m_indicator->isHidden() == m_inverted;
}

bool CommandLabel::eventFilter(QObject* watched, QEvent* event) {
    // Only the lit picture's own show or hide is taken, not its window's; the event marks just the
    // checked state as changed, and tools then read the new state from the label.
    if (watched == m_indicator &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent switched(this, changed);
        QAccessible::updateAccessibility(&switched);
    }
    // The filter never swallows an event.
    return Label::eventFilter(watched, event);
}

namespace {

// The light frame of a control under the pointer or with the focus; darker while pressed.
void paintOutline(QWidget& control, bool pressed) {
    QPainter painter(&control);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel antialiased pen on whole pixels inside the control.
    const QRectF area = QRectF(control.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QColor(123, 163, 227, pressed ? 220 : 150));
    painter.setBrush(pressed ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 40));
    painter.drawRoundedRect(area, 3, 3);
}

} // namespace

void CommandLabel::paintEvent(QPaintEvent* event) {
    // The label's own text or picture is painted first, so the outline lies on top.
    Label::paintEvent(event);
    if (m_hovered || m_pressed)
        paintOutline(*this, m_pressed);
}

void CommandLabel::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    Label::enterEvent(event);
}

void CommandLabel::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    Label::leaveEvent(event);
}

void CommandLabel::mousePressEvent(QMouseEvent* event) {
    // Only the left button darkens it, as only the left button clicks.
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    Label::mousePressEvent(event);
}

void CommandLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        update();
    }
    Label::mouseReleaseEvent(event);
}

void CommandLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad modifier is dropped so the keypad's Enter counts; any other modifier leaves the
    // key to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // A held key gives one command; its repeats are still taken here, so they do nothing.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    Label::keyPressEvent(event);
}

SliderControl::SliderControl(int maximum, int pageStep, const QString& unit, QWidget* parent)
    : QWidget(parent), m_maximum(maximum), m_pageStep(pageStep), m_unit(unit) {
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SliderControl::setValue(int value) {
    // Tools are told only of a real change.
    if (value == m_value)
        return;
    m_value = value;
    QAccessibleValueChangeEvent changed(this, value);
    QAccessible::updateAccessibility(&changed);
}

void SliderControl::requestValue(int value) {
    // The value is not stored here; the window moves the knob and calls setValue. With maximum
    // 100, page 10 and value 95, Page Down asks 105, is clamped to 100, and emits 100; at 0, Up
    // asks -1, clamps to 0, and emits nothing.
    value = std::clamp(value, 0, m_maximum);
    if (value != m_value)
        emit valueRequested(value);
}

void SliderControl::keyPressEvent(QKeyEvent* event) {
    // A key with any modifier other than the keypad one is not the slider's.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        requestValue(m_value - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        requestValue(m_value + 1);
        break;
    case Qt::Key_PageUp:
        requestValue(m_value - m_pageStep);
        break;
    case Qt::Key_PageDown:
        requestValue(m_value + m_pageStep);
        break;
    case Qt::Key_Home:
        requestValue(0);
        break;
    case Qt::Key_End:
        requestValue(m_maximum);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    // The black window colour fills the box before its children draw.
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

RetainedPicture::RetainedPicture(QSize size, QWidget* parent)
    : QWidget(parent), m_image(size, QImage::Format_RGB32) {
    m_image.fill(Qt::black);
    // Qt skips erasing the background, as the image is painted over it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RetainedPicture::clear() {
    m_image.fill(Qt::black);
    update();
}

void RetainedPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // On a high-density screen the picture is enlarged: smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(0, 0, m_image);
}

namespace {
QPointF toTwips(QPointF pixels) {
    // A position of (10, 2.5) pixels becomes (150, 37.5) twips; fractions are kept.
    return pixels * RetainedPicture::kTwipsPerPixel;
}
} // namespace

// Double clicks are not overridden, and QWidget's default sends them here, so the second press
// also reports mouseDown.
void RetainedPicture::mousePressEvent(QMouseEvent* event) {
    emit mouseDown(event->button(), event->buttons(), toTwips(event->position()));
}

void RetainedPicture::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMove(event->buttons(), toTwips(event->position()));
}

void RetainedPicture::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseUp(event->button(), event->buttons(), toTwips(event->position()));
}

// Parented to the window, it is deleted with it.
CommandKeys::CommandKeys(QWidget& window) : QObject(&window), m_window(window) {}

void CommandKeys::watch(QWidget& field) {
    field.installEventFilter(this);
}

// The toolkit asks the field whether it wants a key before it looks for a shortcut; a field that says
// no (the event ignored) lets the window's shortcut run.
bool CommandKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Dropping the keypad modifier lets Ctrl with the keypad's 1 match Ctrl+1. Shift stays part of
    // the key, so Ctrl+Shift+M matches as it is.
    const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    for (const QShortcut* shortcut : m_window.findChildren<QShortcut*>()) {
        if (shortcut->isEnabled() && shortcut->key() == pressed) {
            // An ignored override with the event consumed keeps it from the field, so the toolkit
            // goes on to the window's shortcut; any other key falls through and the field answers
            // as usual.
            event->ignore();
            return true;
        }
    }
    return false;
}

void fitTextToWidth(QLineEdit& field, double points, double smallestPoints) {
    // A line edit keeps two pixels free on each side and one for the caret; a text wider than the rest
    // is scrolled.
    const QMargins margins = field.textMargins();
    // A field 100 pixels wide with no text margins leaves 95 for the text.
    const int room = field.width() - margins.left() - margins.right() - 2 * 2 - 1;
    QFont font = field.font();
    // Sizes fall by a quarter point. From 10 to 8, a text that first fits at 9.5 gets 9.5; one
    // that never fits keeps 8, the last size tried. When points is below smallestPoints, the
    // field's font stays as it was.
    for (double size = points; size >= smallestPoints; size -= 0.25) {
        font.setPointSizeF(size);
        // A fractional width is rounded up, so a text half a pixel too wide does not count as
        // fitting.
        if (std::ceil(QFontMetricsF(font).horizontalAdvance(field.text())) <= room)
            break;
    }
    field.setFont(font);
}

FocusRing::FocusRing(QWidget& window) : QWidget(&window), m_window(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The signal comes for every window; follow keeps only focus inside this one.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* focused) {
    if (m_target)
        m_target->removeEventFilter(this);
    // Focus on the window itself or in another window leaves no target, and place hides the ring.
    m_target = focused && focused != &m_window && focused->window() == &m_window ? focused : nullptr;
    if (m_target)
        m_target->installEventFilter(this);
    place();
}

void FocusRing::place() {
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    // The control's rectangle in window coordinates.
    const QRect c(m_target->mapTo(&m_window, QPoint(0, 0)), m_target->size());
    const auto out = [this](const QRect& band) { return crowded(band) ? 0 : kWidth; };
    const int top = out(QRect(c.left(), c.top() - kWidth, c.width(), kWidth));
    const int bottom = out(QRect(c.left(), c.bottom() + 1, c.width(), kWidth));
    const int left = out(QRect(c.left() - kWidth, c.top(), kWidth, c.height()));
    const int right = out(QRect(c.right() + 1, c.top(), kWidth, c.height()));
    // A 50×20 control at (10, 10) with no crowded side gives an outer rectangle of 58×28 at (6, 6)
    // and a hole of 50×20 at (4, 4). With the top crowded, the outer top is 10, and the top band
    // covers the control's top four pixels.
    const QRect outer = c.adjusted(-left, -top, right, bottom);
    setGeometry(outer);
    m_hole = rect().adjusted(kWidth, kWidth, -kWidth, -kWidth);
    // Only the ring is this widget's: what the control draws inside never repaints it.
    setMask(QRegion(rect()) - QRegion(m_hole));
    // Raised on each placement, so it stays above its siblings.
    raise();
    show();
    update();
}

// The rectangles are joined into a region, so overlapping text counts once. On a 50×4 band of 200
// pixels, 101 covered pixels make it crowded, 100 do not.
bool FocusRing::crowded(const QRect& area) const {
    QRegion text;
    for (QWidget* w : m_window.findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(w);
        const bool showsText = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                               (label && !label->text().isEmpty());
        // Labels showing only a picture have empty text and do not count; neither does the ringed
        // control.
        if (w != m_target && showsText && w->isVisible())
            text += QRect(w->mapTo(&m_window, QPoint(0, 0)), w->size()) & area;
    }
    qsizetype covered = 0;
    for (const QRect& r : text)
        covered += qsizetype(r.width()) * r.height();
    return 2 * covered > qsizetype(area.width()) * area.height();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    // The ring follows the target's moves, resizes, showing and hiding.
    if (watched == m_target && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                event->type() == QEvent::Show || event->type() == QEvent::Hide))
        place();
    return QWidget::eventFilter(watched, event);
}

// The mask leaves only the ring: black, white inside it, black inside that.
void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // With kEdge 1 and kWidth 4, the ring reads, from outside in: one black, two white, one black
    // pixel.
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect().adjusted(kEdge, kEdge, -kEdge, -kEdge), Qt::white);
    painter.fillRect(m_hole.adjusted(-kEdge, -kEdge, kEdge, kEdge), Qt::black);
}

Outline::Outline(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Outline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    // The one-pixel pen draws one pixel past the rectangle, so it is shrunk to keep the right and
    // bottom lines inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace tellux
