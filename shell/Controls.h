#pragma once

#include "codec/DrawingSurface.h"
#include "platform/Throttle.h"

#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace tellux {

// A label or image of the main window: shows text or a picture and reports clicks and pointer events,
// as the command labels, drag strips and slider knobs need.
class Label : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Free text kept with the control (the colour swatch holds a knob's grab offset here).
    QString tag;

signals:
    void clicked();
    // button: the button that changed; buttons: all buttons held; pos: in the label's pixels.
    void mouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos);
    void mouseMove(Qt::MouseButtons buttons, QPointF pos);
    void mouseUp(Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The second press of a double click makes no second click.
    bool m_doubleClicked = false;
};

// A command label: transparent over its painted button, lit while the pointer is over it and darkened
// while it is pressed, so the painted button seems to react (the window's focus ring shows the keyboard
// focus). Tab reaches it after the fields; Space or Enter gives its command, as its shortcut does from
// anywhere in the window. A click never takes the focus from the field the user is typing in.
class CommandLabel : public Label {
    Q_OBJECT

public:
    explicit CommandLabel(QWidget* parent = nullptr);

    // Gives the command, as a click does.
    void click();
    // The key that gives the command while the window is active, named in the tooltip after tip.
    void setCommand(const QString& tip, const QKeySequence& key);
    QKeySequence key() const { return m_key; }
    // A toggle: it is on while lit, the picture over its painted button, is shown (or, inverted, while
    // lit is hidden). Accessibility tools are told when it switches.
    void setIndicator(QWidget* lit, bool inverted = false);
    bool isToggle() const { return m_indicator != nullptr; }
    bool isOn() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_hovered = false;
    bool m_pressed = false;
    QKeySequence m_key;
    QWidget* m_indicator = nullptr;
    bool m_inverted = false;
};

// The keyboard's and accessibility tools' side of a painted slider, lying over its track: Tab reaches it
// (the window's focus ring goes around the track), and keys ask for another value: Up and Down move the
// knob up and down (the value grows downwards), Left and Right by one less and one more, Page Up and Page
// Down by a page, Home and End to the ends. The pointer passes through to the knob and what lies below.
// The window moves the knob and reports back the value it shows.
class SliderControl : public QWidget {
    Q_OBJECT

public:
    SliderControl(int maximum, int pageStep, const QString& unit, QWidget* parent = nullptr);

    int value() const { return m_value; }
    int maximum() const { return m_maximum; }
    // The value as its caption shows it, such as "80%".
    QString valueText() const { return QString::number(m_value) + m_unit; }
    // The value the knob shows now; accessibility tools are told when it changes.
    void setValue(int value);
    // Asks for the knob at value, limited to the range, as the keys do; nothing when it is there already.
    void requestValue(int value);

signals:
    void valueRequested(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_maximum;
    int m_pageStep;
    QString m_unit;
    int m_value = 0;
};

// A fixed picture without a window of its own (emblems, knobs, lit indicators).
class Image : public Label {
    Q_OBJECT

public:
    using Label::Label;
};

// A black picture box that holds other controls (the covers over the two video areas).
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);
};

// A picture box that keeps everything drawn on it in a retained image, which survives being covered.
// Pointer positions are reported in twips (15 per pixel).
class RetainedPicture : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTwipsPerPixel = 15;

    explicit RetainedPicture(QSize size, QWidget* parent = nullptr);

    QImage& image() { return m_image; }
    const QImage& image() const { return m_image; }
    // The retained image as a surface that pictures are copied to and from; copies show at once, at most
    // about as often as a screen refreshes.
    DrawingSurface* hDC() { return &m_surface; }
    // Erases the whole surface to black and shows it.
    void clear();

signals:
    void mouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, QPointF twips);
    void mouseMove(Qt::MouseButtons buttons, QPointF twips);
    void mouseUp(Qt::MouseButton button, Qt::MouseButtons buttons, QPointF twips);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    Throttle m_repaint{std::chrono::milliseconds(16), [this] { update(); }};
    ImageSurface m_surface{m_image, [this] { m_repaint.request(); }};
};

// The keyboard focus made visible at a glance: a ring drawn just outside whichever control of the window
// has the focus (a field, the chat display, a command, a slider), above everything else: a white line
// two pixels wide between two black ones, so wherever the ring lies, on dark or light artwork or beside a
// lit button, two pixels across it stand out. It shows while the focus is in the window and never takes
// the pointer. A side whose outside is mostly another field's or label's text (the layout lets some
// fields overlap) lies just inside the control instead, over its margin, so the ring never hides the
// neighbour's text.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    static constexpr int kEdge = 1; // black, on each side of the white
    static constexpr int kBand = 2; // white
    static constexpr int kWidth = kEdge + kBand + kEdge;

    explicit FocusRing(QWidget& window);
    // The control it surrounds, or none.
    QWidget* target() const { return m_target; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focused);
    void place();
    // True when most of an area of the window is covered by fields or labels that show text.
    bool crowded(const QRect& area) const;

    QWidget& m_window;
    QPointer<QWidget> m_target;
    // Inside the ring, in the ring's own pixels.
    QRect m_hole;
};

// A one-pixel rectangle drawn over its whole area; it never takes the pointer.
class Outline : public QWidget {
    Q_OBJECT

public:
    Outline(QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// Gives the window's command keys precedence over the editing keys of the fields it watches. Where the
// desktop's key scheme says so, a field takes Ctrl+U (erase the line) or Ctrl+E (go to its end) for
// itself, and the command with that key would never run from it. Only keys that a shortcut of the window
// holds are taken; every other key stays the field's.
class CommandKeys : public QObject {
    Q_OBJECT

public:
    explicit CommandKeys(QWidget& window);
    void watch(QWidget& field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
};

// Sizes a single-line field's font so that its whole text shows: the given size when the text fits,
// smaller (down to smallestPoints) when it would not, so the field never scrolls part of it away.
void fitTextToWidth(QLineEdit& field, double points, double smallestPoints);

} // namespace tellux
