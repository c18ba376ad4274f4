// Draws the main window's skin and its small pictures into the given folder:
// background.jpg, emblem.png, knob_compression.png, knob_color.png, the six lit indicators and icon.png,
// and each but the icon once more at twice the density (name@2x), drawn afresh at that density for
// high-density screens. Run with QT_QPA_PLATFORM=offscreen; the output is committed, so the normal build
// never runs this.

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// The window's size in window pixels. Every coordinate below is in this space, and main multiplies
// it by the scale, so the @2x background is 2048 by 1536 device pixels.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Palette: dark slate panels, cyan accents, orange for lit buttons.
const QColor kWindowTop(12, 16, 22);
const QColor kWindowBottom(6, 8, 11);
const QColor kPanelTop(31, 40, 51);
const QColor kPanelBottom(18, 24, 31);
// Outline colour shared by panels and button faces. buttonFace keeps it the same when lit, so a
// lit crop meets the unlit frame without a seam.
const QColor kPanelEdge(4, 6, 9);
const QColor kBevelLight(78, 96, 117);
const QColor kBevelDark(22, 29, 37);
const QColor kAccent(80, 200, 255);
const QColor kTitle(104, 206, 255);
const QColor kCaption(140, 160, 184);
const QColor kDimCaption(92, 110, 132);
// Fills every recessed field and video frame. lockPicture also uses it to cut the keyhole and the
// tick out of the lock body.
const QColor kWell(0, 0, 0);
const QColor kButtonText(220, 232, 245);
// Dark text for the orange lit face. Unlit faces use kButtonText over a one-pixel shadow instead.
const QColor kLitText(40, 18, 0);

// Builds every font in the file: a family list where Qt falls back to a later family if an earlier
// one is missing, a bold flag and an optional absolute letter spacing in pixels.
QFont font(qreal pixels, bool bold = false, qreal spacing = 0) {
    QFont f;
    f.setFamilies({QStringLiteral("Play"), QStringLiteral("DejaVu Sans")});
    // setPixelSize takes an int, so fractional sizes are rounded here. qRound rounds halves up, so
    // 9.5 becomes 10 and 11.5 becomes 12; a half step therefore draws the same as the next whole
    // size.
    f.setPixelSize(qRound(pixels));
    f.setBold(bold);
    // Spacing is applied only when non-zero, so callers that pass nothing keep the font's default
    // spacing.
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

// Insets a rectangle by half a pixel on each side. A 1-pixel antialiased pen stroked on it then
// lands on whole pixels inside r rather than straddling its edge.
QRectF half(const QRect& r) {
    return QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
}

// Paints one raised panel in two passes. First a vertical fill with a dark 1-pixel outline on r.
// Then a 1-pixel ring one pixel further in, whose pen gradient makes the bevel.
void panel(QPainter& p, const QRect& r) {
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, kPanelTop);
    fill.setColorAt(1, kPanelBottom);
    p.setPen(QPen(kPanelEdge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(half(r), 5, 5);
    // The bevel pen is light only in the top quarter and darkens below. The ring therefore reads
    // as lit from above and shadowed along the sides and bottom.
    QLinearGradient bevel(r.topLeft(), r.bottomLeft());
    bevel.setColorAt(0, kBevelLight);
    bevel.setColorAt(0.25, kBevelDark);
    bevel.setColorAt(1, kBevelDark.darker(130));
    p.setPen(QPen(QBrush(bevel), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(half(r.adjusted(1, 1, -1, -1)), 4, 4);
}

// A panel title: cyan capitals with a fading accent rule running to `ruleEnd`.
void title(QPainter& p, int x, int y, const QString& text, int ruleEnd = 0, qreal spacing = 1.2) {
    // The text is placed by its top edge: y plus the ascent gives the baseline. The rule sits
    // about halfway down the capitals at mid.
    const QFont f = font(11, true, spacing);
    p.setFont(f);
    p.setPen(kTitle);
    const QFontMetrics fm(f);
    p.drawText(x, y + fm.ascent(), text);
    const int end = x + fm.horizontalAdvance(text);
    const int mid = y + fm.ascent() / 2 + 1;
    // A rule is drawn only with more than 12 pixels between the text's end and ruleEnd. With the
    // default ruleEnd of 0 there is never a rule. When drawn, it starts 8 pixels after the text
    // and fades from alpha 150 to nothing.
    if (ruleEnd > end + 12) {
        QLinearGradient g(end + 8, 0, ruleEnd, 0);
        QColor a = kAccent;
        a.setAlpha(150);
        g.setColorAt(0, a);
        a.setAlpha(0);
        g.setColorAt(1, a);
        p.fillRect(QRect(end + 8, mid, ruleEnd - end - 8, 1), g);
    }
}

void caption(QPainter& p, const QRect& r, const QString& text, Qt::Alignment align,
             const QColor& color = kCaption, qreal pixels = 10) {
    p.setFont(font(pixels, true, 0.8));
    p.setPen(color);
    // Vertical centring is always added, so callers pass only the horizontal alignment.
    p.drawText(r, int(align) | Qt::AlignVCenter, text);
}

// A recessed black field behind a text box or a label: the box itself has no border, so the bevel lies
// outside it.
void well(QPainter& p, const QRect& r, int radius = 2) {
    p.setPen(Qt::NoPen);
    p.setBrush(kWell);
    p.drawRoundedRect(QRectF(r), radius, radius);
    // The border sits half a pixel outside r and is stroked 1 pixel wide, so it covers the ring of
    // pixels just outside r and leaves the black fill's size unchanged.
    const QRectF outer = QRectF(r).adjusted(-0.5, -0.5, 0.5, 0.5);
    QLinearGradient g(outer.topLeft(), outer.bottomLeft());
    // Dark at the top and pale at the bottom: light seems to fall from above into a hollow, the
    // reverse of panel's bevel.
    g.setColorAt(0, QColor(0, 0, 0, 220));
    g.setColorAt(1, QColor(92, 112, 136, 200));
    p.setPen(QPen(QBrush(g), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer, radius + 0.5, radius + 0.5);
}

// What paintButton draws instead of text. Up and Down together make one rocker; Record and Stop
// are drawn as pictures on a normal face.
enum class Symbol { None, Record, Stop, Up, Down };

struct ButtonSpec {
    QRect rect;
    QString text;
    Symbol symbol = Symbol::None;
    // Only toggle buttons are painted lit in the lit background, and only they have crops in kLit.
    bool toggle = false;
    // Zero means the button sizes its caption alone. Every captioned entry below has a non-zero
    // group; the symbol entries keep 0.
    int group = 0; // buttons of one row share one caption size
};

// The command labels' places, each with the caption painted under it, and last the microphone control.
const std::array<ButtonSpec, 20>& buttons() {
    // Built once on first call and returned by reference. buttonFont walks this same list for
    // every button it sizes.
    static const std::array<ButtonSpec, 20> list = {{
        {QRect(822, 642, 118, 19), QStringLiteral("Connect"), Symbol::None, false, 1},
        {QRect(824, 664, 116, 19), QStringLiteral("Disconnect"), Symbol::None, false, 1},
        {QRect(464, 8, 98, 25), QStringLiteral("Send video"), Symbol::None, true, 2},
        {QRect(58, 552, 68, 17), QStringLiteral("Video format"), Symbol::None, false, 3},
        {QRect(124, 552, 70, 17), QStringLiteral("Video compress"), Symbol::None, false, 3},
        {QRect(194, 552, 64, 17), QStringLiteral("Audio format"), Symbol::None, false, 3},
        {QRect(242, 600, 58, 17), QStringLiteral("With audio"), Symbol::None, true, 3},
        {QRect(128, 600, 22, 17), QString(), Symbol::Record},
        {QRect(160, 600, 24, 17), QString(), Symbol::Stop},
        {QRect(138, 10, 62, 23), QStringLiteral("Exit"), Symbol::None, false, 4},
        {QRect(138, 64, 62, 25), QStringLiteral("Minimize"), Symbol::None, false, 4},
        {QRect(136, 94, 110, 23), QStringLiteral("Full screen view"), Symbol::None, false, 4},
        {QRect(260, 552, 50, 17), QStringLiteral("Config."), Symbol::None, false, 3},
        {QRect(294, 570, 16, 9), QString(), Symbol::Up},
        {QRect(294, 578, 16, 9), QString(), Symbol::Down},
        {QRect(530, 492, 112, 19), QStringLiteral("Rescale view"), Symbol::None, true, 5},
        {QRect(464, 64, 98, 25), QStringLiteral("Board screen"), Symbol::None, true, 2},
        {QRect(464, 92, 98, 25), QStringLiteral("File transfer"), Symbol::None, true, 2},
        {QRect(392, 664, 86, 23), QStringLiteral("Clear screen"), Symbol::None, false, 5},
        {QRect(464, 36, 98, 25), QStringLiteral("Microphone"), Symbol::None, true, 2},
    }};
    // Each toggle rect here contains the matching kLit rect. For example, the audio button (242,
    // 600, 58, 17) holds lit_audio's (243, 600, 57, 15).
    return list;
}

struct LitSpec {
    // Output file name. main strips the last four characters and adds the @2x suffix and ".png"
    // again.
    const char* file;
    // In window pixels, like the button it covers; main scales it to device pixels before cropping
    // the lit background.
    QRect rect;
};

// Where the program lays the lit pictures: each over the face of its toggle button.
const std::array<LitSpec, 6> kLit = {{
    {"lit_audio.png", QRect(243, 600, 57, 15)},
    {"lit_whiteboard.png", QRect(466, 66, 95, 22)},
    {"lit_video.png", QRect(466, 10, 95, 22)},
    {"lit_transfer.png", QRect(466, 94, 95, 22)},
    {"lit_rescale.png", QRect(531, 493, 111, 17)},
    {"lit_microphone.png", QRect(466, 38, 95, 22)},
}};

QFont captionFont(qreal pixels) {
    // Larger captions get wider tracking: 0.4 pixels from 11 up, 0.1 below.
    return font(pixels, true, pixels >= 11 ? 0.4 : 0.1);
}

// The largest caption size, up to `limit`, whose text fits the button with a little air either side.
qreal fittedPixels(const QString& text, const QRect& r, qreal limit) {
    qreal px = limit;
    // Shrinks by half a pixel until the text fits within the width minus 6, or the size reaches 7.
    // At 7 it stops even if the text is still too wide. For a 68-pixel button, the text must
    // measure at most 62 pixels.
    while (px > 7 && QFontMetrics(captionFont(px)).horizontalAdvance(text) > r.width() - 6)
        px -= 0.5;
    return px;
}

qreal captionLimit(const QRect& r) {
    // Buttons 22 or more pixels high may use up to 13 pixels; lower ones up to 11.5.
    return r.height() >= 22 ? 13 : 11.5;
}

// Buttons of one group share the size that fits the longest of their captions.
QFont buttonFont(const ButtonSpec& b) {
    qreal px = fittedPixels(b.text, b.rect, captionLimit(b.rect));
    // For a grouped button, takes the minimum fitted size over every member of its group, itself
    // included. All captions in one row then share the size of the tightest one.
    if (b.group != 0)
        for (const ButtonSpec& other : buttons())
            if (other.group == b.group)
                px = std::min(px, fittedPixels(other.text, other.rect, captionLimit(other.rect)));
    return captionFont(px);
}

// Paints a button's rounded body with its 1-pixel outline, then a highlight row along the inside
// top and a translucent black row along the inside bottom. Both rows are inset one more pixel at
// each end so they stay clear of the rounded corners.
void buttonFace(QPainter& p, const QRect& r, bool lit, qreal radius) {
    // Outline and bottom shadow stay the same lit or not, so the lit picture joins the painted frame
    // seamlessly.
    p.setPen(QPen(kPanelEdge, 1));
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (lit) {
        g.setColorAt(0, QColor(255, 212, 140));
        g.setColorAt(0.45, QColor(255, 158, 40));
        g.setColorAt(1, QColor(214, 96, 0));
    } else {
        g.setColorAt(0, QColor(66, 81, 99));
        g.setColorAt(0.45, QColor(44, 55, 68));
        g.setColorAt(1, QColor(28, 35, 44));
    }
    p.setBrush(g);
    p.drawRoundedRect(half(r), radius, radius);
    // Top highlight of the bevel.
    const QRect inner = r.adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    // The highlight turns warm on a lit face and cool on an unlit one; the bottom shadow row below
    // is the same in both states.
    p.fillRect(QRect(inner.left() + 1, inner.top(), inner.width() - 2, 1),
               lit ? QColor(255, 236, 200, 200) : QColor(120, 142, 168, 150));
    p.fillRect(QRect(inner.left() + 1, inner.bottom(), inner.width() - 2, 1), QColor(0, 0, 0, 110));
}

// Fills an isosceles triangle of width w and height h centred on centre. The apex points up when
// up is true, otherwise down.
void triangle(QPainter& p, QPointF centre, qreal w, qreal h, bool up, const QColor& color) {
    QPainterPath path;
    if (up) {
        path.moveTo(centre.x() - w / 2, centre.y() + h / 2);
        path.lineTo(centre.x() + w / 2, centre.y() + h / 2);
        path.lineTo(centre.x(), centre.y() - h / 2);
    } else {
        path.moveTo(centre.x() - w / 2, centre.y() - h / 2);
        path.lineTo(centre.x() + w / 2, centre.y() - h / 2);
        path.lineTo(centre.x(), centre.y() + h / 2);
    }
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

void paintButton(QPainter& p, const ButtonSpec& b, bool lit) {
    const QRect& r = b.rect;
    if (b.symbol == Symbol::Up || b.symbol == Symbol::Down) {
        // The two arrows share one small rocker beside the source field.
        if (b.symbol == Symbol::Up) {
            // Only the Up entry paints the face, 17 pixels high. That spans both arrow rects: Up
            // starts at 570, Down at 578 and ends at 587. Down therefore adds only its arrow.
            buttonFace(p, QRect(r.left(), r.top(), r.width(), 17), false, 2);
            // A dark line at top + 8, that is at y 578, the top of the Down rect, splitting the
            // rocker into two halves.
            p.fillRect(QRect(r.left() + 2, r.top() + 8, r.width() - 4, 1), QColor(0, 0, 0, 160));
        }
        // Each arrow centres 4.5 pixels below its own rect's top: 574.5 for Up and 582.5 for Down.
        const QPointF c(r.left() + r.width() / 2.0, r.top() + (b.symbol == Symbol::Up ? 4.5 : 4.5));
        triangle(p, c, 8, 4.5, b.symbol == Symbol::Up, QColor(150, 220, 255));
        return;
    }
    // Tall buttons (22 pixels and up) get a corner radius of 4, others 3. Symbol buttons still
    // receive a face before their picture.
    buttonFace(p, r, lit, r.height() >= 22 ? 4 : 3);
    const QPointF centre = QRectF(r).center();
    switch (b.symbol) {
    case Symbol::Record: {
        // The gradient's centre is shifted up and to the left of the dot, so the bright spot sits
        // off-centre like a reflection.
        QRadialGradient g(centre + QPointF(-1.5, -1.5), 6);
        g.setColorAt(0, QColor(255, 150, 140));
        g.setColorAt(1, QColor(220, 24, 24));
        p.setPen(QPen(QColor(60, 0, 0), 0.8));
        p.setBrush(g);
        p.drawEllipse(centre, 4.8, 4.8);
        return;
    }
    case Symbol::Stop: {
        QLinearGradient g(centre - QPointF(0, 4), centre + QPointF(0, 4));
        g.setColorAt(0, QColor(240, 246, 252));
        g.setColorAt(1, QColor(160, 176, 194));
        p.setPen(QPen(QColor(10, 14, 20), 0.8));
        p.setBrush(g);
        p.drawRect(QRectF(centre.x() - 4.5, centre.y() - 4.5, 9, 9));
        return;
    }
    default:
        break;
    }
    p.setFont(buttonFont(b));
    // The text box loses its bottom row, so centred text sits half a pixel higher than in the full
    // rect.
    const QRect textRect = r.adjusted(0, 0, 0, -1);
    if (!lit) {
        p.setPen(QColor(0, 0, 0, 150));
        // Unlit captions get a translucent black copy one pixel lower first; lit ones skip it, so
        // their dark text stays crisp on the orange.
        p.drawText(textRect.translated(0, 1), Qt::AlignCenter, b.text);
    }
    p.setPen(lit ? kLitText : kButtonText);
    p.drawText(textRect, Qt::AlignCenter, b.text);
}

// The camera lens with signal arcs: the picture's motif, used for the emblem, the icon and the top panel.
void lens(QPainter& p, QPointF c, qreal r, bool arcs) {
    p.save();
    if (arcs) {
        for (int i = 0; i < 3; ++i) {
            // The three arcs sit at 1.28, 1.55 and 1.82 times r and fade from alpha 220 to 100.
            // For r = 34 in the brand panel, that gives radii of about 43.5, 52.7 and 61.9.
            const qreal ar = r * (1.28 + 0.27 * i);
            QColor col = kAccent;
            col.setAlpha(220 - 60 * i);
            // The pen width scales with r but never drops below one pixel, so the small icon lens
            // still shows its arcs.
            p.setPen(QPen(col, qMax<qreal>(1.0, r * 0.11), Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QRectF box(c.x() - ar, c.y() - ar, 2 * ar, 2 * ar);
            // Qt angles count in sixteenths of a degree, counter-clockwise from three o'clock.
            // Each arc spans 76 degrees: one from −38 to +38 on the right, one from 142 to 218 on
            // the left.
            p.drawArc(box, -38 * 16, 76 * 16);
            p.drawArc(box, 142 * 16, 76 * 16);
        }
    }
    QLinearGradient rim(c.x(), c.y() - r, c.x(), c.y() + r);
    rim.setColorAt(0, QColor(190, 206, 222));
    rim.setColorAt(0.5, QColor(90, 106, 124));
    rim.setColorAt(1, QColor(40, 50, 62));
    // The lens is built from stacked discs: metal rim at r, dark ring at 0.80, glass at 0.68,
    // black pupil at 0.26, then a small white glint up and to the left.
    p.setPen(QPen(QColor(3, 5, 8), qMax<qreal>(0.8, r * 0.04)));
    p.setBrush(rim);
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(10, 14, 20));
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, r * 0.80, r * 0.80);
    QRadialGradient glass(c + QPointF(-r * 0.2, -r * 0.2), r * 0.72);
    glass.setColorAt(0, QColor(120, 225, 255));
    glass.setColorAt(0.35, QColor(30, 140, 210));
    glass.setColorAt(0.8, QColor(8, 40, 80));
    glass.setColorAt(1, QColor(4, 14, 30));
    p.setBrush(glass);
    p.drawEllipse(c, r * 0.68, r * 0.68);
    p.setBrush(QColor(2, 8, 16));
    p.drawEllipse(c, r * 0.26, r * 0.26);
    p.setBrush(QColor(255, 255, 255, 190));
    p.drawEllipse(c + QPointF(-r * 0.30, -r * 0.30), r * 0.12, r * 0.09);
    p.restore();
}

// Draws the name centred in box with a pen gradient running from near white at the top of the box
// to cyan at its bottom.
void wordmark(QPainter& p, const QRectF& box, qreal pixels, qreal spacing) {
    const QFont f = font(pixels, true, spacing);
    p.setFont(f);
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, QColor(235, 248, 255));
    g.setColorAt(1, QColor(80, 190, 250));
    p.setPen(QPen(QBrush(g), 1));
    p.drawText(box, Qt::AlignCenter, QStringLiteral("TELLUX"));
}

// Small line glyphs that hint at what a row of buttons does.
void glyphPower(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // A 300-degree arc starting at 120 degrees leaves a 60-degree gap centred at the top. The
    // vertical stroke drops through that gap to just above the centre.
    p.drawArc(QRectF(c.x() - 6, c.y() - 6, 12, 12), 120 * 16, 300 * 16);
    p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() - 1));
}

void glyphMinimize(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 7.5, c.y() - 6.5, 15, 12), 1.5, 1.5);
    p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - 3.5, c.y() + 2), QPointF(c.x() + 3.5, c.y() + 2));
}

void glyphCamera(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 8, c.y() - 5, 11, 10), 1.5, 1.5);
    QPainterPath cone;
    cone.moveTo(c.x() + 3.5, c.y() - 1.5);
    cone.lineTo(c.x() + 8, c.y() - 4.5);
    cone.lineTo(c.x() + 8, c.y() + 4.5);
    cone.lineTo(c.x() + 3.5, c.y() + 1.5);
    p.drawPath(cone);
}

void glyphPen(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath pen;
    pen.moveTo(c.x() - 6, c.y() + 6);
    pen.lineTo(c.x() - 5, c.y() + 2);
    pen.lineTo(c.x() + 4, c.y() - 7);
    pen.lineTo(c.x() + 7, c.y() - 4);
    pen.lineTo(c.x() - 2, c.y() + 5);
    pen.closeSubpath();
    p.drawPath(pen);
    p.drawLine(QPointF(c.x() - 7, c.y() + 8), QPointF(c.x() + 7, c.y() + 8));
}

void glyphMicrophone(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 3, c.y() - 8, 6, 10), 3, 3);
    p.drawArc(QRectF(c.x() - 6, c.y() - 5, 12, 10), 200 * 16, 140 * 16);
    p.drawLine(QPointF(c.x(), c.y() + 5), QPointF(c.x(), c.y() + 8));
    p.drawLine(QPointF(c.x() - 3.5, c.y() + 8), QPointF(c.x() + 3.5, c.y() + 8));
}

// A level indicator's slot: a caption and a recessed track the program lights.
void meterSlot(QPainter& p, int top, const QString& name) {
    // The name and track sit at fixed x positions (599 and 627) inside the mode panel; only the
    // height changes, so MIC at 39 and PEER at 51 stack 12 pixels apart.
    caption(p, QRect(599, top - 3, 24, 12), name, Qt::AlignLeft, kDimCaption, 7.5);
    well(p, QRect(627, top - 1, 52, 8), 2);
}

void glyphFile(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath page;
    page.moveTo(c.x() - 5, c.y() - 7);
    page.lineTo(c.x() + 2, c.y() - 7);
    page.lineTo(c.x() + 5, c.y() - 4);
    page.lineTo(c.x() + 5, c.y() + 7);
    page.lineTo(c.x() - 5, c.y() + 7);
    page.closeSubpath();
    p.drawPath(page);
    p.drawLine(QPointF(c.x(), c.y() - 3), QPointF(c.x(), c.y() + 4));
    p.drawLine(QPointF(c.x() - 2.5, c.y() + 1.5), QPointF(c.x(), c.y() + 4));
    p.drawLine(QPointF(c.x() + 2.5, c.y() + 1.5), QPointF(c.x(), c.y() + 4));
}

void glyphScreens(QPainter& p, QPointF c) {
    p.setPen(QPen(kAccent, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 32, c.y() - 14, 24, 18), 2, 2);
    p.drawRoundedRect(QRectF(c.x() + 8, c.y() - 14, 24, 18), 2, 2);
    p.drawLine(QPointF(c.x() - 24, c.y() + 8), QPointF(c.x() - 16, c.y() + 8));
    p.drawLine(QPointF(c.x() + 16, c.y() + 8), QPointF(c.x() + 24, c.y() + 8));
    QPen dash(kAccent, 1.3, Qt::DotLine);
    p.setPen(dash);
    p.drawLine(QPointF(c.x() - 6, c.y() - 5), QPointF(c.x() + 6, c.y() - 5));
}

// Six studs in two columns of three, 5 pixels apart. Each is a dark 2-by-2 square with a lighter
// one offset one pixel up and left, so it reads as raised.
void grip(QPainter& p, int x, int y) {
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 2; ++col) {
            const QPoint at(x + col * 5, y + row * 5);
            p.fillRect(QRect(at, QSize(2, 2)), QColor(0, 0, 0, 200));
            p.fillRect(QRect(at - QPoint(1, 1), QSize(2, 2)), QColor(110, 130, 152, 160));
        }
}

// A finely hatched inset plate: the part of a panel the window is dragged by.
void gripPlate(QPainter& p, const QRect& r) {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r), 4, 4);
    // The hatching is clipped to the rounded plate so no diagonal crosses its corners.
    p.setClipPath(clip);
    p.fillRect(r, QColor(8, 12, 17, 140));
    p.setPen(QPen(QColor(90, 120, 150, 38), 1));
    // Lines rise at 45 degrees from the bottom edge, every 4 pixels. Starting d at minus the
    // height lets the first lines enter from the left side, so the lower-left corner is hatched
    // too.
    for (int d = -r.height(); d < r.width(); d += 4)
        p.drawLine(QPointF(r.left() + d, r.bottom() + 1), QPointF(r.left() + d + r.height() + 1, r.top()));
    // The clip is dropped before the outline, so the border is stroked whole rather than cut in
    // half by the clip edge.
    p.restore();
    p.setPen(QPen(QColor(50, 66, 84), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(half(r), 4, 4);
}

// A channel chip of the communication panel: name and the port it uses.
void chip(QPainter& p, const QRect& r, const QString& name, const QString& port) {
    p.setPen(QPen(QColor(60, 80, 100), 1));
    p.setBrush(QColor(10, 16, 22, 200));
    p.drawRoundedRect(half(r), 3, 3);
    // A 2-pixel accent bar down the chip's left edge, inset 4 pixels at the top and bottom.
    p.fillRect(QRect(r.left() + 1, r.top() + 4, 2, r.height() - 8), kAccent);
    caption(p, r.adjusted(9, 0, 0, 0), name, Qt::AlignLeft, QColor(200, 216, 232), 10);
    caption(p, r.adjusted(0, 0, -8, 0), port, Qt::AlignRight, kAccent, 10);
}

void videoFrame(QPainter& p, const QRect& area) {
    p.fillRect(area, kWell);
    p.setPen(QPen(QColor(64, 84, 106), 1));
    p.setBrush(Qt::NoBrush);
    // The thin border sits just outside the black area, so the program's picture can cover the
    // whole area without hiding it.
    p.drawRect(area.adjusted(-1, -1, 0, 0));
    // Corner brackets in the accent colour, like a viewfinder.
    p.setPen(QPen(kAccent, 2));
    // Brackets are drawn on a rectangle grown by two pixels at the top left and one at the bottom
    // right. They clear the border, and each leg is 10 pixels long.
    const QRect o = area.adjusted(-2, -2, 1, 1);
    const int k = 10;
    p.drawLine(o.topLeft(), o.topLeft() + QPoint(k, 0));
    p.drawLine(o.topLeft(), o.topLeft() + QPoint(0, k));
    p.drawLine(o.topRight(), o.topRight() - QPoint(k, 0));
    p.drawLine(o.topRight(), o.topRight() + QPoint(0, k));
    p.drawLine(o.bottomLeft(), o.bottomLeft() + QPoint(k, 0));
    p.drawLine(o.bottomLeft(), o.bottomLeft() - QPoint(0, k));
    p.drawLine(o.bottomRight(), o.bottomRight() - QPoint(k, 0));
    p.drawLine(o.bottomRight(), o.bottomRight() - QPoint(0, k));
}

// The vertical groove of the compression slider, knob tops 250..485 at left 337, with tick marks.
void compressionTrack(QPainter& p) {
    const QRect groove(342, 248, 6, 245);
    well(p, groove, 2);
    for (int v = 0; v <= 95; v += 5) {
        // Maps the tick values 0 to 95 onto knob tops 250 to 485, then adds 2. For example, v = 0
        // gives 252, v = 50 gives qRound(373.68) + 2 = 376, and v = 95 gives 487.
        const int y = qRound(250 + v * 235.0 / 95.0) + 2;
        // Major ticks at 0, 25, 50, 75 and the end value 95 are brighter. The left one starts at
        // 332 and the right one at 354, both 4 pixels long; minor ticks are 2 long.
        const bool major = v % 25 == 0 || v == 95;
        const QColor c = major ? QColor(110, 190, 240) : QColor(70, 92, 116);
        p.fillRect(QRect(major ? 332 : 334, y, major ? 4 : 2, 1), c);
        p.fillRect(QRect(354, y, major ? 4 : 2, 1), c);
    }
    // Quality runs from the top (fine) to the bottom (coarse): a faint ramp in the groove.
    QLinearGradient g(0, 250, 0, 490);
    g.setColorAt(0, QColor(60, 200, 255, 150));
    g.setColorAt(1, QColor(255, 140, 40, 150));
    // A 2-pixel strip down the groove's middle carries the blue-to-orange ramp from top to bottom.
    p.fillRect(QRect(344, 252, 2, 236), g);
}

// One colour slider slot: 19 wide at `left`, knob tops 563..643 (22 high), with the channel's ramp.
void colourTrack(QPainter& p, int left, const QColor& full, const QString& letter) {
    const QRect slot(left, 561, 19, 106);
    well(p, slot, 3);
    QLinearGradient g(0, 565, 0, 663);
    g.setColorAt(0, QColor(0, 0, 0));
    g.setColorAt(1, full);
    // A 3-pixel ramp down the slot's centre, from black at the top to the channel's full colour at
    // the bottom.
    p.fillRect(QRect(left + 8, 566, 3, 96), g);
    for (int v = 0; v <= 4; ++v) {
        // Five ticks, each at a knob top plus 11, half the knob's 22-pixel height: y = 574, 594,
        // 614, 634 and 654, on both sides of the slot.
        const int y = 563 + v * 20 + 11;
        p.fillRect(QRect(left - 5, y, 3, 1), QColor(80, 104, 130));
        p.fillRect(QRect(left + 21, y, 3, 1), QColor(80, 104, 130));
    }
    caption(p, QRect(left - 4, 670, 27, 14), letter, Qt::AlignHCenter, full.lighter(120), 10);
}

struct Panels {
    // Each panel's rectangle in window pixels. They are laid out with 4-pixel gaps: for example,
    // window ends at 254 and brand starts at 258. Banner and bottom span the full width from 4 to
    // 1020.
    static inline const QRect window{4, 4, 250, 118};
    static inline const QRect brand{258, 4, 190, 118};
    static inline const QRect mode{452, 4, 236, 118};
    static inline const QRect comm{692, 4, 328, 118};
    static inline const QRect banner{4, 126, 1016, 62};
    static inline const QRect video{4, 192, 680, 324};
    static inline const QRect chat{688, 192, 332, 400};
    static inline const QRect capture{4, 520, 330, 184};
    static inline const QRect colour{338, 520, 172, 184};
    static inline const QRect board{514, 520, 170, 184};
    static inline const QRect connection{688, 596, 332, 108};
    static inline const QRect bottom{4, 708, 1016, 56};
};

// Paints the whole window skin in window pixels. The only thing lit changes is the face of toggle
// buttons, so a crop of the lit render fits exactly over the same spot of the plain one.
void paintBackground(QPainter& p, bool lit) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QLinearGradient bg(0, 0, 0, kHeight);
    bg.setColorAt(0, kWindowTop);
    bg.setColorAt(1, kWindowBottom);
    p.fillRect(QRect(0, 0, kWidth, kHeight), bg);

    // All panels are painted before any content so later titles, wells and glyphs sit on top of
    // them.
    for (const QRect& r :
         {Panels::window, Panels::brand, Panels::mode, Panels::comm, Panels::banner, Panels::video,
          Panels::chat, Panels::capture, Panels::colour, Panels::board, Panels::connection, Panels::bottom})
        panel(p, r);

    // Window control: title over the drag strip, glyphs beside exit and minimise.
    title(p, 18, 13, QStringLiteral("WINDOW CONTROL"), 0, 0.4);
    {
        const QRect screen(26, 42, 90, 60);
        p.setPen(QPen(QColor(70, 96, 124), 1.2));
        p.setBrush(QColor(8, 12, 18));
        p.drawRoundedRect(QRectF(screen), 4, 4);
        p.setPen(QPen(QColor(70, 96, 124), 1));
        p.drawLine(QPointF(60, 103.5), QPointF(82, 103.5));
        p.drawLine(QPointF(52, 109.5), QPointF(90, 109.5));
        p.setPen(QPen(kAccent, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(40, 52, 62, 40), 2, 2);
        p.fillRect(QRect(41, 53, 61, 6), QColor(80, 200, 255, 90));
        p.fillRect(QRect(92, 54, 3, 3), kAccent);
        p.fillRect(QRect(86, 54, 3, 3), QColor(80, 200, 255, 160));
    }
    glyphPower(p, QPointF(224, 22));
    glyphMinimize(p, QPointF(224, 77));

    // Brand panel: the lens motif.
    {
        QRadialGradient glow(QPointF(353, 58), 70);
        glow.setColorAt(0, QColor(60, 170, 240, 60));
        glow.setColorAt(1, QColor(60, 170, 240, 0));
        p.fillRect(Panels::brand.adjusted(2, 2, -2, -2), glow);
        // The glow fills the panel's inner area, two pixels inside its outline, and is centred on
        // the same point as the lens.
        lens(p, QPointF(353, 58), 34, true);
    }

    // Mode select: title over the drag strip, a glyph beside each mode.
    title(p, 598, 13, QStringLiteral("MODE SELECT"), 0, 0.4);
    glyphCamera(p, QPointF(578, 21));
    glyphMicrophone(p, QPointF(578, 49));
    glyphPen(p, QPointF(578, 76));
    glyphFile(p, QPointF(578, 104));
    // The voice levels, yours and the peer's, beside the microphone; the rest of the plate drags the window.
    meterSlot(p, 39, QStringLiteral("MIC"));
    meterSlot(p, 51, QStringLiteral("PEER"));
    // The hatched plate fills the mode panel's lower right, below the two meters, as its drag
    // area.
    gripPlate(p, QRect(598, 64, 82, 50));

    // Communication: the four channels and their ports.
    title(p, 706, 13, QStringLiteral("COMMUNICATION"), 1008);
    chip(p, QRect(704, 38, 150, 32), QStringLiteral("VIDEO"), QStringLiteral("PORT"));
    chip(p, QRect(860, 38, 150, 32), QStringLiteral("FILES"), QStringLiteral("PORT+1"));
    chip(p, QRect(704, 78, 150, 32), QStringLiteral("CHAT"), QStringLiteral("PORT+2"));
    chip(p, QRect(860, 78, 150, 32), QStringLiteral("BOARD"), QStringLiteral("PORT+3"));

    // Banner: the name of the terminal.
    {
        const QRect b = Panels::banner;
        QLinearGradient sheen(b.left(), 0, b.right(), 0);
        sheen.setColorAt(0, QColor(60, 170, 240, 40));
        sheen.setColorAt(0.5, QColor(60, 170, 240, 0));
        sheen.setColorAt(1, QColor(60, 170, 240, 25));
        p.fillRect(b.adjusted(2, 2, -2, -2), sheen);
        lens(p, QPointF(40, 157), 15, true);
        // Large letters with 6 pixels of extra spacing, centred in a box that starts after the
        // small lens at x 40.
        wordmark(p, QRectF(74, 130, 190, 54), 40, 6);
        p.setFont(font(15, false, 3));
        p.setPen(QColor(170, 196, 222));
        p.drawText(QRect(272, 130, 360, 54), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("COMMUNICATION TERMINAL"));
        caption(p, QRect(600, 130, 405, 54),
                QStringLiteral("VIDEO  \u00b7  CHAT  \u00b7  WHITEBOARD  \u00b7  FILE TRANSFER"),
                Qt::AlignRight, kDimCaption, 11);
    }

    // Video panel: the two frames, the compression slider between them, the compression row beneath.
    title(p, 18, 199, QStringLiteral("OUTGOING VIDEO"), 326);
    title(p, 368, 199, QStringLiteral("INCOMING VIDEO  +  WHITEBOARD"), 676);
    videoFrame(p, QRect(10, 249, 320, 240));
    videoFrame(p, QRect(359, 249, 320, 240));
    compressionTrack(p);
    title(p, 18, 497, QStringLiteral("JPEG COMPRESSION"));
    caption(p, QRect(160, 493, 200, 18), QStringLiteral("ALGORITHM: BASELINE DCT"), Qt::AlignLeft,
            kDimCaption, 10);
    caption(p, QRect(380, 493, 74, 18), QStringLiteral("LEVEL"), Qt::AlignRight, kCaption, 10);
    well(p, QRect(459, 492, 32, 19));

    // Chat: display, name and text fields.
    title(p, 702, 199, QStringLiteral("CHAT"), 1008);
    well(p, QRect(730, 212, 285, 276));
    caption(p, QRect(693, 507, 36, 24), QStringLiteral("NAME"), Qt::AlignLeft, kCaption, 9.5);
    caption(p, QRect(693, 536, 36, 24), QStringLiteral("TEXT"), Qt::AlignLeft, kCaption, 9.5);
    well(p, QRect(730, 505, 287, 83));
    p.fillRect(QRect(731, 532, 285, 1), QColor(40, 52, 66));

    // Connection device: port range and address, connect and disconnect.
    title(p, 702, 602, QStringLiteral("CONNECTION DEVICE"), 1008);
    caption(p, QRect(692, 639, 35, 22), QStringLiteral("PORTS"), Qt::AlignLeft, kCaption, 8.5);
    caption(p, QRect(693, 661, 36, 24), QStringLiteral("IP"), Qt::AlignLeft, kCaption, 9.5);
    well(p, QRect(728, 636, 92, 52));
    p.fillRect(QRect(731, 661, 87, 1), QColor(40, 52, 66));
    p.fillRect(QRect(772, 650, 3, 1), QColor(140, 160, 184));
    glyphScreens(p, QPointF(980, 665));

    // Capture: settings row, source with its arrows, recording row, recording status.
    title(p, 18, 527, QStringLiteral("CAPTURE"), 322);
    caption(p, QRect(12, 552, 44, 17), QStringLiteral("SETUP"), Qt::AlignLeft, kDimCaption, 9.5);
    caption(p, QRect(12, 568, 50, 22), QStringLiteral("SOURCE"), Qt::AlignLeft, kCaption, 9.5);
    well(p, QRect(63, 567, 228, 25));
    caption(p, QRect(12, 600, 114, 17), QStringLiteral("VIDEO CAPTURE"), Qt::AlignLeft, kCaption, 9.5);
    well(p, QRect(192, 599, 44, 15));
    well(p, QRect(59, 615, 259, 75), 3);

    // Colour: the swatch and the red, green and blue rows.
    title(p, 352, 527, QStringLiteral("COLOUR"));
    p.setPen(QPen(QColor(96, 120, 146), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(469.5, 521.5, 30, 27), 2, 2);
    const std::array<std::pair<QString, QColor>, 3> rows = {{
        {QStringLiteral("RED"), QColor(255, 80, 80)},
        {QStringLiteral("GREEN"), QColor(80, 230, 110)},
        {QStringLiteral("BLUE"), QColor(90, 150, 255)},
    }};
    const std::array<QRect, 3> rowPlaces = {QRect(474, 577, 21, 25), QRect(474, 605, 21, 23),
                                            QRect(474, 633, 21, 25)};
    for (int i = 0; i < 3; ++i) {
        const QRect place = rowPlaces[i];
        const QRect row(348, place.top() + 1, 118, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(rows[i].second);
        p.drawEllipse(QPointF(356, row.center().y() + 0.5), 3.5, 3.5);
        caption(p, row.adjusted(16, 0, -4, 0), rows[i].first, Qt::AlignLeft, kCaption, 10);
        well(p, QRect(470, place.top() + 1, 29, 23));
    }

    // Board screen: three vertical colour tracks.
    title(p, 528, 527, QStringLiteral("BOARD SCREEN"), 676);
    colourTrack(p, 527, QColor(255, 60, 60), QStringLiteral("R"));
    colourTrack(p, 579, QColor(60, 230, 90), QStringLiteral("G"));
    colourTrack(p, 631, QColor(70, 140, 255), QStringLiteral("B"));

    // Bottom bar: a drag handle.
    grip(p, 20, 730);
    grip(p, 996, 730);
    caption(p, Panels::bottom.adjusted(40, 0, -40, 0),
            QStringLiteral(
                "TELLUX COMMUNICATION TERMINAL 1.0  \u00b7  PEER-TO-PEER VIDEO, CHAT, WHITEBOARD AND FILES"),
            Qt::AlignHCenter, kDimCaption, 10);

    // Buttons come last so every face covers the panel beneath it. In the lit render, lit reaches
    // only the toggle buttons.
    for (const ButtonSpec& b : buttons())
        paintButton(p, b, lit && b.toggle);
}

// A transparent picture of the given size in window pixels, with scale device pixels to each of them;
// painters draw on it in window pixels.
QImage canvas(QSize size, int scale) {
    // The image holds size × scale device pixels. With the ratio set, a QPainter on it still takes
    // window-pixel coordinates; for example, the 120-by-93 emblem becomes 240 by 186 at scale 2.
    QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    return img;
}

QImage emblem(int scale) {
    // At r = 25 the outermost arc has a radius of 45.5, so it spans x from 14.5 to 105.5 and stays
    // inside the 120-pixel width.
    QImage img = canvas(QSize(120, 93), scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    lens(p, QPointF(60, 33), 25, true);
    wordmark(p, QRectF(0, 63, 120, 28), 22, 3);
    return img;
}

QImage icon() {
    // Drawn at one density only, and main writes it once, outside the scale loop.
    QImage img = canvas(QSize(32, 32), 1);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 32);
    g.setColorAt(0, QColor(40, 52, 66));
    g.setColorAt(1, QColor(14, 19, 26));
    p.setPen(QPen(QColor(80, 200, 255), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    lens(p, QPointF(16, 16), 8.5, true);
    return img;
}

QImage compressionKnob(int scale) {
    // A 15-by-5 bar. Placed at left 337, it spans 337 to 352 and covers the groove at 342 to 348.
    QImage img = canvas(QSize(15, 5), scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 5);
    g.setColorAt(0, QColor(250, 253, 255));
    g.setColorAt(0.5, QColor(170, 230, 255));
    g.setColorAt(1, QColor(40, 150, 210));
    p.setPen(QPen(QColor(2, 20, 34), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 14, 4), 1.5, 1.5);
    return img;
}

QImage colourKnob(int scale) {
    // The same width as the colour slot (19) and 22 high, matching the knob height the tracks use.
    QImage img = canvas(QSize(19, 22), scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 22);
    g.setColorAt(0, QColor(226, 234, 242));
    g.setColorAt(0.5, QColor(150, 164, 180));
    g.setColorAt(1, QColor(80, 92, 108));
    p.setPen(QPen(QColor(6, 10, 16), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 18, 21), 3, 3);
    // Antialiasing is turned off so the grip lines and the centre line fall on whole pixel rows.
    // Each grip is a dark row over a light one, which reads as engraved.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y : {7, 14}) {
        p.fillRect(QRect(4, y, 11, 1), QColor(50, 60, 74));
        p.fillRect(QRect(4, y + 1, 11, 1), QColor(240, 246, 252));
    }
    // The 2-pixel accent line at rows 10 and 11 sits at the middle of the 22-pixel knob.
    p.fillRect(QRect(3, 10, 13, 2), QColor(40, 170, 240));
    return img;
}

bool save(const QImage& image, const QString& path) {
    QImageWriter writer(path);
    // The format follows the extension: ".jpg" writes progressive, optimised JPEG at quality 90;
    // anything else is written as PNG.
    if (path.endsWith(QLatin1String(".jpg"))) {
        writer.setFormat("jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(true);
        writer.setOptimizedWrite(true);
    } else {
        writer.setFormat("png");
    }
    // On failure the path and the writer's reason go to standard error and false is returned; the
    // caller carries on with the remaining pictures.
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

// The call's lock, at the end of the connection panel's title rule, in three states: open (in the clear),
// closed (sealed) and closed with a tick (sealed, the peer verified). Each is drawn on the background it
// covers, in a well of its own so the rule does not run through it.
const QRect kLockRect(986, 597, 22, 19);
enum class Lock { Open, Sealed, Verified };

QImage lockPicture(const QImage& plain, int scale, Lock state) {
    // Cuts the lock's area out of the unlit background in device pixels, so at scale 2 the
    // 22-by-19 rect becomes 44 by 38. The ratio is set again so painting below uses window pixels.
    QImage image = plain.copy(QRect(kLockRect.topLeft() * scale, kLockRect.size() * scale));
    image.setDevicePixelRatio(scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The lock's own well is inset one pixel from the crop's edge, and its border is painted half
    // a pixel outside that.
    well(p, QRect(1, 1, kLockRect.width() - 2, kLockRect.height() - 2), 3);
    // Open is orange, Sealed uses the accent cyan, and Verified is green.
    const QColor colour = state == Lock::Open     ? QColor(236, 164, 64)
                          : state == Lock::Sealed ? kAccent
                                                  : QColor(96, 222, 128);
    // The body spans x from 6.5 to 15.5 and y from 8.5 to 15.5. Both shackle shapes below start at
    // its top edge, y = 8.5.
    const QRectF body(6.5, 8.5, 9, 7);
    QPainterPath shackle;
    if (state == Lock::Open) {
        // Swung up and over to the right: the left leg is free of the body.
        shackle.moveTo(13.5, 8.5);
        shackle.lineTo(13.5, 5.5);
        shackle.arcTo(QRectF(13.5, 2.5, 5, 6), 180, -180);
        shackle.lineTo(18.5, 6.5);
    } else {
        // Closed, both legs stand on the body at x 8.5 and 13.5, joined by a half-circle arc over
        // the top.
        shackle.moveTo(8.5, 8.5);
        shackle.lineTo(8.5, 6);
        shackle.arcTo(QRectF(8.5, 3, 5, 6), 180, -180);
        shackle.lineTo(13.5, 8.5);
    }
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(body, 1.5, 1.5);
    // The keyhole and the tick are drawn in the well colour, so they look cut through the body to
    // the well behind.
    p.setBrush(kWell);
    p.setPen(QPen(kWell, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (state == Lock::Verified) {
        p.setBrush(Qt::NoBrush);
        // A three-point tick replaces the keyhole in the Verified state only.
        p.drawPolyline(QPolygonF({QPointF(8.8, 12), QPointF(10.5, 13.7), QPointF(13.4, 10.2)}));
    } else {
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(11, 11.3), 1.2, 1.2);
        p.drawRect(QRectF(10.5, 11.5, 1, 2.5));
    }
    return image;
}

} // namespace

int main(int argc, char* argv[]) {
    // The application must exist before any font or painter is used. QGuiApplication also removes
    // the options it understands from argc and argv, so the count below sees only the remaining
    // arguments.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        // Exit status 2 means wrong usage; status 1 means the folder could not be made or a
        // picture could not be written.
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // An existing folder is used as it is; otherwise the full path is created, and the run stops
    // if that fails.
    if (!out.exists() && !QDir().mkpath(out.path()))
        return 1;

    bool ok = save(icon(), out.filePath(QStringLiteral("icon.png")));
    for (const int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        const auto path = [&](const QString& name, const char* extension) {
            return out.filePath(name + suffix + QLatin1String(extension));
        };
        // Both renders are opaque RGB32 at device size. The plain one gives the JPEG background
        // and the lock crops; the lit one gives only the lit crops.
        QImage plain(kWidth * scale, kHeight * scale, QImage::Format_RGB32);
        QImage lit(plain.size(), QImage::Format_RGB32);
        for (QImage* image : {&plain, &lit}) {
            image->setDevicePixelRatio(scale);
            QPainter p(image);
            // Each image is painted afresh at its own ratio rather than scaled from the 1×
            // picture, so lines and text stay sharp at scale 2.
            paintBackground(p, image == &lit);
        }
        // save is called before the && with ok, so one failure does not skip the later writes.
        // Each picture is still attempted, and ok stays false once any write fails.
        ok = save(plain, path(QStringLiteral("background"), ".jpg")) && ok;
        for (const LitSpec& l : kLit) {
            // Window-pixel rect times scale: at 2×, lit_audio's (243, 600, 57, 15) becomes (486,
            // 1200, 114, 30).
            const QRect pixels(l.rect.topLeft() * scale, l.rect.size() * scale);
            // chopped(4) drops ".png", so the @2x suffix can go before the extension that path()
            // adds back.
            const QString name = QString::fromLatin1(l.file).chopped(4);
            ok = save(lit.copy(pixels), path(name, ".png")) && ok;
        }
        ok = save(emblem(scale), path(QStringLiteral("emblem"), ".png")) && ok;
        ok = save(compressionKnob(scale), path(QStringLiteral("knob_compression"), ".png")) && ok;
        ok = save(colourKnob(scale), path(QStringLiteral("knob_color"), ".png")) && ok;
        // All three lock states are cut from the plain render, so each covers the unlit rule end
        // it sits on.
        ok = save(lockPicture(plain, scale, Lock::Open), path(QStringLiteral("lock_open"), ".png")) && ok;
        ok = save(lockPicture(plain, scale, Lock::Sealed), path(QStringLiteral("lock_sealed"), ".png")) && ok;
        ok = save(lockPicture(plain, scale, Lock::Verified), path(QStringLiteral("lock_verified"), ".png")) &&
             ok;
    }
    // Status 0 only if every write succeeded.
    return ok ? 0 : 1;
}
