/*
 * Builds and runs the terminal's main window: a frameless, fixed-size skin of labels, pictures,
 * sliders and command labels at fixed pixel positions. Clicks, keys and slider moves end in
 * Button_Click or the knob handlers, which act on the connection, capture and backdrop object
 * (form2), the whiteboard (form3), file transfer (form4) and the voice call, all reached through
 * the Terminal. Indicator pictures double as toggle state: their visibility is read back to decide
 * which way a command turns, next to member flags such as SendVideo and WhiteBoard that start from
 * the call's flags. The incoming picture's cover during a transfer is tracked by two booleans and
 * reported to screen readers whenever its description changes. Form_Load reads the settings before
 * the window shows, and closing writes them back.
 */
#include "shell/Form1.h"

#include "call/Call.h"
#include "link/Form2.h"
#include "platform/Numbers.h"
#include "shell/Accessibility.h"
#include "shell/Installation.h"
#include "shell/LevelMeter.h"
#include "shell/Logging.h"
#include "shell/Settings.h"
#include "shell/Terminal.h"
#include "transfer/Form4.h"
#include "voice/Logging.h"
#include "voice/SoundDeviceDialog.h"
#include "voice/VoiceSession.h"
#include "voice/VoiceSettings.h"
#include "whiteboard/Form3.h"

#include <QAccessible>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QWindow>

namespace tellux {

namespace {

// Skin colours; setTextColors puts one as text over a black ground unless another background is
// given.
const QColor kBlueText(123, 163, 227);
const QColor kGreyText(192, 192, 192);
const QColor kSwatchGrey(143, 143, 143);
const QColor kWarningRed(255, 0, 0);
const QColor kFrameGrey(128, 128, 128);

// The two text sizes: the large one for captions and fields, the small one for status lines, the
// chat log and the port warning.
constexpr double kLargePt = 14.25;
constexpr double kSmallPt = 9.75;

// The window's display font, with a sans fallback where it is not installed.
QFont displayFont(double points) {
    QFont font;
    // Qt tries the families in order and uses the first one installed; the generic sans family is
    // the last resort.
    font.setFamilies({QStringLiteral("Halden Monitors"), QStringLiteral("Play"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    // The fields were laid out for a narrow monitor font; a condensed face keeps "192.168.0.1" and "143"
    // inside their boxes.
    font.setStretch(QFont::ExtraCondensed);
    return font;
}

// Sets both the label roles (WindowText, Window) and the editor roles (Text, Base), so the one
// helper colours labels and input fields alike.
void setTextColors(QWidget* widget, const QColor& text, const QColor& background = Qt::black) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Base, background);
    // A selection is bright only in the control with the focus; elsewhere it is dim, so a field that kept
    // its selection does not look focused.
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(52, 58, 70));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    widget->setPalette(p);
}

// Mouse button mask of the classic controls: 1 left, 2 right, 4 middle.
qint16 buttonMask(Qt::MouseButtons buttons) {
    // Each button adds its own bit, so left and right held together give 3 and no button gives 0.
    qint16 mask = 0;
    if (buttons & Qt::LeftButton)
        mask |= 1;
    if (buttons & Qt::RightButton)
        mask |= 2;
    if (buttons & Qt::MiddleButton)
        mask |= 4;
    return mask;
}

} // namespace

Form1::Form1(Terminal& terminal)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), WithAudio(terminal.call().flags.withAudio),
      WhiteBoard(terminal.call().flags.whiteBoard), FileTransfer(terminal.call().flags.fileTransfer),
      SendVideo(terminal.call().flags.sendVideo), ResizeVideo(terminal.call().flags.resizeVideo),
      Connected(terminal.call().flags.connected), m_terminal(terminal) {
    setWindowTitle(QStringLiteral("TELLUX Communication Terminal 1.0"));
    setWindowIcon(QIcon(QStringLiteral(":/tellux/icon.png")));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(displayFont(kLargePt));
    installAccessibility();
    // The order matters: describeControls, showArtwork and placeKnobs all use widgets that
    // buildControls creates, and showArtwork loads a pixmap for each picture that buildControls
    // recorded.
    buildControls();
    describeControls();
    showArtwork();
    // Moves each knob picture to its kept top and brings the sliders' values into line with it.
    placeKnobs();
    // The pen draws in the colour the swatch shows, from the first stroke on.
    updateSwatch();
}

Form1::~Form1() = default;

void Form1::buildControls() {
    // A child label with the given place, size, colour and alignment; text sits top-left unless
    // told otherwise.
    const auto label = [](QWidget* parent, QRect place, const QString& text, const QColor& color,
                          double points = kLargePt, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
        auto* l = new Label(text, parent);
        l->setGeometry(place);
        l->setFont(displayFont(points));
        l->setAlignment(align);
        setTextColors(l, color);
        return l;
    };
    // Only records the picture with its resource; showArtwork loads the pixmap later at the
    // window's pixel density, and again after a move to another screen.
    const auto image = [this](QWidget* parent, QRect place, const QString& resource) {
        auto* l = new Image(parent);
        l->setGeometry(place);
        l->setScaledContents(true);
        m_pictures.push_back({l, resource});
        return l;
    };
    // Labels are see-through unless they fill their background; this fills it, so the given colour
    // covers whatever lies behind.
    const auto opaque = [](Label* l, const QColor& background) {
        QPalette p = l->palette();
        p.setColor(QPalette::Window, background);
        l->setPalette(p);
        l->setAutoFillBackground(true);
    };
    // A frameless field on the window itself; maxLength caps what typing can enter.
    const auto lineEdit = [this](QRect place, const QString& text, const QColor& color, int maxLength,
                                 Qt::Alignment align) {
        auto* e = new QLineEdit(this);
        e->setGeometry(place);
        e->setFrame(false);
        e->setMaxLength(maxLength);
        e->setAlignment(align);
        e->setText(text);
        setTextColors(e, color);
        return e;
    };
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignTop;

    // Created bottom first: a later control lies above an earlier one.
    IncomingVideo = new RetainedPicture(QSize(320, 240), this);
    IncomingVideo->setGeometry(359, 249, 320, 240);
    connect(IncomingVideo, &RetainedPicture::mouseDown, this, [this] { IncomingVideo_MouseDown(); });
    connect(IncomingVideo, &RetainedPicture::mouseMove, this,
            [this](Qt::MouseButtons buttons, QPointF twips) { IncomingVideo_MouseMove(buttons, twips); });

    // Picture1[1] has the same rectangle as IncomingVideo and is made after it, so it lies on top:
    // showing it covers the incoming picture and hiding it reveals it. Picture1[0] covers the
    // outgoing area in the same way, and each cover carries an emblem in Image3.
    for (int i = 0; i < 2; ++i) {
        Picture1[i] = new PictureBox(this);
        Picture1[i]->setGeometry(i == 0 ? QRect(10, 249, 320, 240) : QRect(359, 249, 320, 240));
        Image3[i] = image(Picture1[i], QRect(98, 38, 120, 93), QStringLiteral(":/tellux/emblem.png"));
    }
    // Label1 is indexed out of order: [0] and [1] sit on the outgoing cover, [3] (caption) and [2]
    // (status) on the incoming one, and transfers rewrite [3] and [2].
    Label1[0] = label(Picture1[0], QRect(4, 146, 313, 23), QStringLiteral("Outgoing Video Port"), kBlueText,
                      kLargePt, centred);
    Label1[1] = label(Picture1[0], QRect(4, 172, 313, 23), QStringLiteral("Status: Inactive"), kBlueText,
                      kSmallPt, centred);
    Label1[3] = label(Picture1[1], QRect(4, 146, 313, 23), QStringLiteral("Incoming Video Port + Whiteboard"),
                      kBlueText, kLargePt, centred);
    Label1[2] = label(Picture1[1], QRect(4, 172, 313, 23), QStringLiteral("Status: Inactive"), kBlueText,
                      kSmallPt, centred);
    // Only this status line fills its own background, so it stays black even when
    // showCoverForTransfer makes the cover see-through.
    opaque(Label1[2], Qt::black);

    lblCapture[3] = label(this, QRect(30, 223, 297, 25), QStringLiteral("Outgoing datastream:"), kGreyText);
    lblCapture[6] = label(this, QRect(364, 223, 295, 23), QStringLiteral("Incoming datastream:"), kGreyText);
    // The sliders lie below their knobs; each outlines its whole track.
    compressionSlider =
        new SliderControl(static_cast<int>(sliders::kCompressionMax), 10, QStringLiteral("%"), this);
    // The track fills the gap between the two pictures, which end at x 330 and start at x 359.
    compressionSlider->setGeometry(335, 248, 19, 244);
    // The compression knob; placeKnobs changes only its vertical position.
    Image1 = image(this, QRect(337, 450, 15, 5), QStringLiteral(":/tellux/knob_compression.png"));
    // The compression caption; compressionCaption and SaveSettings read the value back from this
    // text.
    lblCapture[4] = label(this, QRect(462, 487, 25, 23), QStringLiteral("80%"), kBlueText);
    // Its top rows, above its text, lie under the incoming picture, as a caption lies under a picture box
    // there; above it, every frame painted would lay out its text again.
    lblCapture[4]->stackUnder(IncomingVideo);
    lblCapture[5] = label(this, QRect(66, 566, 219, 27), QStringLiteral("Capture Driver"), kBlueText);
    lblCapture[1] =
        label(this, QRect(196, 598, 37, 15), QStringLiteral("0:00:00"), kGreyText, kSmallPt, centred);
    lblCapture[0] = label(this, QRect(62, 618, 249, 15), QStringLiteral("Frames: 0"), kGreyText, kSmallPt);
    lblCapture[2] = label(this, QRect(62, 638, 253, 49),
                          QStringLiteral("Press the 'send video' and the 'record' button to start video "
                                         "capturing (-> avi file)."),
                          kGreyText, kSmallPt);
    lblCapture[2]->setWordWrap(true);

    // lblColor[3] is the swatch; lblColor[0] to [2] hold red, green and blue as text, and
    // updateSwatch and SaveSettings read the colour from those texts.
    lblColor[3] = label(this, QRect(472, 524, 25, 22), QString(), kBlueText);
    opaque(lblColor[3], kSwatchGrey);
    lblColor[0] = label(this, QRect(474, 577, 21, 25), QStringLiteral("143"), kBlueText, kLargePt, centred);
    lblColor[1] = label(this, QRect(474, 605, 21, 23), QStringLiteral("143"), kBlueText, kLargePt, centred);
    lblColor[2] = label(this, QRect(474, 633, 21, 25), QStringLiteral("143"), kBlueText, kLargePt, centred);
    // Three tracks 52 px apart, at x 525, 577 and 629; each knob sits 2 px inside its track.
    for (int i = 0; i < 3; ++i) {
        colorSlider[i] = new SliderControl(static_cast<int>(sliders::kColorMax), 16, QString(), this);
        colorSlider[i]->setGeometry(525 + 52 * i, 561, 23, 106);
        colAdjust[i] =
            image(this, QRect(527 + 52 * i, 608, 19, 22), QStringLiteral(":/tellux/knob_color.png"));
    }

    ChatScreen = new QPlainTextEdit(this);
    ChatScreen->setGeometry(732, 214, 281, 272);
    ChatScreen->setFrameShape(QFrame::NoFrame);
    ChatScreen->setReadOnly(true);
    ChatScreen->setTabChangesFocus(true);
    // The log is read-only, so an undo history would only grow with each line.
    ChatScreen->document()->setUndoRedoEnabled(false);
    ChatScreen->setFont(displayFont(kSmallPt));
    setTextColors(ChatScreen, kGreyText);
    // Dark scroll bars in the skin's colours: a grey handle that turns blue under the pointer, no arrows.
    const QString darkScrollBar = QStringLiteral(
        "QScrollBar { background: black; border: none; margin: 0; }"
        "QScrollBar:vertical { width: 9px; } QScrollBar:horizontal { height: 9px; }"
        "QScrollBar::handle { background: rgb(80, 80, 80); border-radius: 3px; margin: 1px; }"
        "QScrollBar::handle:vertical { min-height: 20px; } QScrollBar::handle:horizontal { min-width: 20px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgb(123, 163, 227); }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    ChatScreen->verticalScrollBar()->setStyleSheet(darkScrollBar);
    ChatScreen->horizontalScrollBar()->setStyleSheet(darkScrollBar);
    ChatUser = lineEdit(QRect(732, 507, 283, 27), QStringLiteral("Username"), kGreyText, 50, Qt::AlignLeft);
    txtChat = new ChatEntry(950, this);
    txtChat->setGeometry(732, 530, 283, 56);
    txtChat->setFrameShape(QFrame::NoFrame);
    txtChat->setTabChangesFocus(true);
    setTextColors(txtChat, kBlueText);
    // ChatEntry hands over the typed message; txtChat_Enter sends it and clears the field.
    connect(txtChat, &ChatEntry::enterReleased, this, &Form1::txtChat_Enter);

    lblPort[1] = label(this, QRect(728, 622, 279, 15),
                       QStringLiteral("One of the ports is already in use! Select another one."), kWarningRed,
                       kSmallPt);
    // Hidden until setPortWarning(true).
    lblPort[1]->hide();
    // At most four characters, so the base port has at most four digits.
    RemotePort = lineEdit(QRect(730, 637, 41, 27), QStringLiteral("2000"), kBlueText, 4, Qt::AlignHCenter);
    connect(RemotePort, &QLineEdit::textChanged, this, &Form1::RemotePort_Change);
    // The last of the four ports, kept equal to the base plus 3 by RemotePort_Change: 2000 gives
    // 2003.
    lblPort[0] = label(this, QRect(776, 637, 43, 25), QStringLiteral("2003"), kGreyText, kLargePt, centred);
    RemoteIP =
        lineEdit(QRect(730, 659, 89, 27), QStringLiteral("192.168.0.1"), kBlueText, 15, Qt::AlignHCenter);
    // The field was laid out for a narrow monitor face: an address of up to 15 characters must still show
    // whole.
    const auto fitAddress = [this] { fitTextToWidth(*RemoteIP, kLargePt, 6.0); };
    connect(RemoteIP, &QLineEdit::textChanged, this, fitAddress);
    // Run once now, so the default address is fitted before any edit.
    fitAddress();
    // Enter in the address calls it, as Connect does while no session is up.
    connect(RemoteIP, &QLineEdit::returnPressed, this, [this] {
        if (!Connected)
            button(Command::Connect)->click();
    });

    // The order sets Image2's indexes: 0 audio, 1 whiteboard, 2 video, 3 transfer, 4 rescale.
    // describeControls ties them to their commands, and Button_Click and incomingDescription read
    // their visibility as state.
    const std::array<std::pair<QRect, const char*>, 5> indicators = {{
        {QRect(243, 600, 57, 15), ":/tellux/lit_audio.png"},
        {QRect(466, 66, 95, 22), ":/tellux/lit_whiteboard.png"},
        {QRect(466, 10, 95, 22), ":/tellux/lit_video.png"},
        {QRect(466, 94, 95, 22), ":/tellux/lit_transfer.png"},
        {QRect(531, 493, 111, 17), ":/tellux/lit_rescale.png"},
    }};
    for (std::size_t i = 0; i < indicators.size(); ++i) {
        Image2[i] = image(this, indicators[i].first, QString::fromLatin1(indicators[i].second));
        // Every toggle starts off.
        Image2[i]->hide();
    }

    // Three strips along the top and one along the bottom: dragging any of them moves the window.
    const std::array<QRect, 4> strips = {QRect(14, 10, 115, 107), QRect(572, 10, 111, 107),
                                         QRect(694, 10, 319, 107), QRect(10, 710, 1009, 55)};
    for (int i = 0; i < 4; ++i) {
        Label2[i] = new Label(this);
        Label2[i]->setGeometry(strips[i]);
        connect(Label2[i], &Label::mouseDown, this,
                [this, i](Qt::MouseButton button, Qt::MouseButtons, QPointF pos) {
                    Label2_MouseDown(i, button, pos);
                });
        connect(Label2[i], &Label::mouseMove, this,
                [this, i](Qt::MouseButtons buttons, QPointF pos) { Label2_MouseMove(i, buttons, pos); });
        // Releasing the button ends a drag that the strip carries out itself.
        connect(Label2[i], &Label::mouseUp, this, [this] { m_dragGrab.reset(); });
    }

    // Each index here is also the command's index in kCommands and the Command value that
    // Button_Click switches on, so all three must keep the same order.
    const std::array<QRect, kCommandCount> places = {
        QRect(822, 642, 118, 19), QRect(824, 664, 116, 19), QRect(464, 8, 98, 25),   QRect(58, 552, 68, 17),
        QRect(124, 552, 70, 17),  QRect(194, 552, 64, 17),  QRect(242, 600, 58, 17), QRect(128, 600, 22, 17),
        QRect(160, 600, 24, 17),  QRect(138, 10, 62, 23),   QRect(138, 64, 62, 25),  QRect(136, 94, 110, 23),
        QRect(260, 552, 50, 17),  QRect(294, 570, 16, 9),   QRect(294, 578, 16, 9),  QRect(530, 492, 112, 19),
        QRect(464, 64, 98, 25),   QRect(464, 92, 98, 25),   QRect(392, 664, 86, 23),
    };
    for (int i = 0; i < kCommandCount; ++i) {
        const CommandInfo& c = kCommands[static_cast<std::size_t>(i)];
        Button[i] = new CommandLabel(this);
        Button[i]->setGeometry(places[i]);
        Button[i]->setCommand(QString::fromLatin1(c.tip), QKeySequence(c.key));
        Button[i]->setAccessibleName(QString::fromLatin1(c.name));
        connect(Button[i], &Label::clicked, this, [this, i] { Button_Click(i); });
    }

    // The microphone sits in the mode-select panel, in the row free between "Send video" and "Board
    // screen"; its indicators lie over the panel's drag strip and let drags through.
    micLit = image(this, QRect(466, 38, 95, 22), QStringLiteral(":/tellux/lit_microphone.png"));
    micLit->hide();
    micButton = new CommandLabel(this);
    micButton->setGeometry(464, 36, 98, 25);
    micButton->setCommand(QStringLiteral("Microphone on/off"), QKeySequence(Qt::CTRL | Qt::Key_M));
    micButton->setAccessibleName(QStringLiteral("Microphone"));
    connect(micButton, &Label::clicked, this, &Form1::toggleMicrophone);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_5), this), &QShortcut::activated, this,
            &Form1::chooseSoundDevices);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this), &QShortcut::activated, this,
            &Form1::copyReachableAddress);
    // Two level meters, one for the sent voice and one for the played voice, fed by
    // setVoiceLevels.
    micLevel = new LevelMeter(this);
    micLevel->setGeometry(628, 39, 50, 6);
    micLevel->setToolTip(QStringLiteral("Your voice"));
    micLevel->setAccessibleName(QStringLiteral("Your voice"));
    peerLevel = new LevelMeter(this);
    peerLevel->setGeometry(628, 51, 50, 6);
    peerLevel->setToolTip(QStringLiteral("The peer's voice"));
    peerLevel->setAccessibleName(QStringLiteral("The peer's voice"));

    // An outline of the whole window, made near the end so it lies above almost everything; the
    // FullScreen command hides it while the backdrop shows.
    Shape1 = new Outline(kFrameGrey, this);
    Shape1->setGeometry(0, 0, kWidth, kHeight);
    focusRing = new FocusRing(*this);

    // The fields first, then the commands in their order, the microphone last. The compression slider
    // follows the video's last command, the colour sliders the whiteboard's.
    QWidget* previous = txtChat;
    // Chains each widget after the one before it, starting from the chat entry field.
    const auto follow = [this, &previous](QWidget* next) {
        setTabOrder(previous, next);
        previous = next;
    };
    for (QWidget* next : std::initializer_list<QWidget*>{ChatUser, RemotePort, RemoteIP, ChatScreen})
        follow(next);
    for (CommandLabel* command : Button) {
        follow(command);
        // The compression slider is put into the chain right after the RescaleView command.
        if (command == button(Command::RescaleView))
            follow(compressionSlider);
    }
    for (SliderControl* slider : colorSlider)
        follow(slider);
    follow(micButton);

    // The command keys work in every field without editing it.
    auto* keys = new CommandKeys(*this);
    for (QWidget* field :
         std::initializer_list<QWidget*>{txtChat, ChatUser, RemotePort, RemoteIP, ChatScreen})
        keys->watch(*field);

    // Slider knobs. Our labels report pointer positions in their own pixels, so the offsets need no
    // conversion from twips. Moves without a button must reach the colour knobs too: they keep `color`
    // equal to the swatch.
    connect(Image1, &Label::mouseMove, this,
            [this](Qt::MouseButtons buttons, QPointF pos) { Image1_MouseMove(buttons, pos); });
    // Keys and accessibility tools put a knob where a drag to the value would leave it, with the same
    // results.
    connect(compressionSlider, &SliderControl::valueRequested, this, [this](int value) {
        // The value becomes a knob top; showCompression then places the knobs, so the slider's
        // value is taken back from the knob, and rewrites the caption.
        m_knobs.setCompressionTop(sliders::topFromCompression(value));
        showCompression();
    });
    for (int i = 0; i < 3; ++i) {
        connect(colorSlider[i], &SliderControl::valueRequested, this, [this, i](int value) {
            m_knobs.setColorTop(i, sliders::topFromColor(value));
            showColor(i);
        });
        colAdjust[i]->setMouseTracking(true);
        // Pressing a colour knob stores where it was grabbed; the moves that follow measure from
        // there.
        connect(colAdjust[i], &Label::mouseDown, this,
                [this, i](Qt::MouseButton, Qt::MouseButtons, QPointF pos) { colAdjust_MouseDown(i, pos); });
        connect(colAdjust[i], &Label::mouseMove, this,
                [this, i](Qt::MouseButtons buttons, QPointF pos) { colAdjust_MouseMove(i, buttons, pos); });
    }
}

// What a screen reader says of the fields and pictures; the commands are named where they are made.
void Form1::describeControls() {
    // Sets the name and the description together for a field or a picture.
    const auto describe = [](QWidget* w, const QString& name, const QString& description) {
        w->setAccessibleName(name);
        w->setAccessibleDescription(description);
    };
    describe(txtChat, QStringLiteral("Chat message"), QStringLiteral("Enter sends the message"));
    describe(ChatUser, QStringLiteral("Your name"), QStringLiteral("Shown before each of your chat lines"));
    describe(RemotePort, QStringLiteral("Base port"),
             QStringLiteral("The first of four ports: video, file transfer, chat and whiteboard"));
    describe(RemoteIP, QStringLiteral("Peer address"), QStringLiteral("The computer Connect calls"));
    describe(ChatScreen, QStringLiteral("Chat"), QStringLiteral("The newest line comes first"));
    describe(Picture1[0], QStringLiteral("Outgoing video"),
             QStringLiteral("Off. Send video shows your camera's picture here and sends it"));
    // One picture for the tools, whatever lies over it: its description says what shows (see
    // incomingDescription). The cover and its lines are part of it.
    IncomingVideo->setAccessibleName(QStringLiteral("Incoming video"));
    // The cover has no name of its own; IncomingVideo's description reports whether the cover
    // shows.
    setDecorative(*Picture1[1]);
    describe(
        compressionSlider, QStringLiteral("Compression"),
        QStringLiteral("How strongly the sent video is compressed: more gives smaller, coarser pictures"));
    const std::array<const char*, 3> colors = {"Red", "Green", "Blue"};
    for (int i = 0; i < 3; ++i)
        describe(colorSlider[i], QString::fromLatin1(colors[i]),
                 QStringLiteral("How much %1 the whiteboard pen draws with")
                     .arg(QString::fromLatin1(colors[i]).toLower()));
    describe(lblColor[3], QStringLiteral("Pen colour"), QStringLiteral("The whiteboard pen's colour"));
    // The labels that show a value say what the value is.
    const auto value = [](Label* l, const QString& what, const QString& description) {
        setValueName(*l, what);
        l->setAccessibleDescription(description);
    };
    for (int i = 0; i < 3; ++i)
        value(lblColor[i], QString::fromLatin1(colors[i]),
              QStringLiteral("The %1 part of the pen's colour, 0 to 255")
                  .arg(QString::fromLatin1(colors[i]).toLower()));
    value(lblCapture[4], QStringLiteral("Compression"),
          QStringLiteral("How strongly the sent video is compressed"));
    value(lblPort[0], QStringLiteral("Last port"),
          QStringLiteral("The links use the four ports from the base port to this one"));
    value(lblCapture[1], QStringLiteral("Recording time"), QStringLiteral("How long the recording has run"));
    value(lblCapture[5], QStringLiteral("Video source"),
          QStringLiteral("The camera whose picture is sent; the arrows beside it choose another"));

    // Pictures that only decorate: the sliders, commands and covers speak for them.
    for (QWidget* picture : std::initializer_list<QWidget*>{Image1, micLit, Shape1, focusRing})
        setDecorative(*picture);
    for (QWidget* picture : colAdjust)
        setDecorative(*picture);
    for (QWidget* picture : Image2)
        setDecorative(*picture);
    for (QWidget* picture : Image3)
        setDecorative(*picture);
    for (QWidget* strip : Label2)
        setDecorative(*strip);

    // The lit toggles and what lights them.
    button(Command::SendVideo)->setIndicator(Image2[2]);
    button(Command::WithAudio)->setIndicator(Image2[0]);
    button(Command::RescaleView)->setIndicator(Image2[4]);
    button(Command::BoardScreen)->setIndicator(Image2[1]);
    button(Command::FileTransfer)->setIndicator(Image2[3]);
    micButton->setIndicator(micLit);
    // The frame around the window hides while the full-screen backdrop is shown.
    button(Command::FullScreen)->setIndicator(Shape1, true);
}

qint64 Form1::basePort() const {
    // The base port as a whole number, taken from the number at the start of the field's text.
    return roundHalfEven(leadingNumber(RemotePort->text()));
}

QString Form1::compressionCaption() const {
    return lblCapture[4]->text();
}

// Shows or hides the red line saying that a port is taken.
void Form1::setPortWarning(bool shown) {
    lblPort[1]->setVisible(shown);
}

// During a transfer, shown means there is no picture, so m_pictureUnderCover becomes false; the
// cover itself stays up and only its see-through state changes. Outside a transfer, the flag shows
// or hides the cover directly.
void Form1::setIncomingCover(bool shown) {
    // A transfer keeps the cover with its lines; the video going on beside it shows through.
    if (FileTransfer) {
        m_pictureUnderCover = !shown;
        showCoverForTransfer();
        return;
    }
    Picture1[1]->setVisible(shown);
    tellIncomingDescription();
}

// The cases are checked in order: the transfer indicator first, then the plain cover, then
// whiteboard against video. For example, a transfer with the video going on beside it, a picture
// present and no whiteboard gives "The peer's video, under the file transfer's progress." followed
// by both cover lines.
QString Form1::incomingDescription() const {
    if (!Image2[3]->isHidden()) {
        // A transfer shows its progress on the cover, over the video when it goes on beside it.
        const QString lines = Label1[3]->text() + u' ' + Label1[2]->text();
        if (!m_videoBesideTransfer)
            return QStringLiteral("Video paused for the file transfer. ") + lines;
        if (m_pictureUnderCover && !WhiteBoard)
            return QStringLiteral("The peer's video, under the file transfer's progress. ") + lines;
        return QStringLiteral("No picture from the peer. ") + lines;
    }
    if (!Picture1[1]->isHidden())
        return QStringLiteral("No picture from the peer");
    return WhiteBoard ? QStringLiteral("The shared whiteboard: the pointer draws on it")
                      : QStringLiteral("The peer's video");
}

// The event is sent only when the text has changed, so the many setters that call this do not
// repeat the same description to a screen reader.
void Form1::tellIncomingDescription() {
    const QString now = incomingDescription();
    if (now == m_toldIncoming)
        return;
    m_toldIncoming = now;
    QAccessibleEvent changed(IncomingVideo, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void Form1::setOutgoingCaption(const QString& text) {
    lblCapture[3]->setText(text);
}

void Form1::setIncomingCaption(const QString& text) {
    lblCapture[6]->setText(text);
}

void Form1::setDriverName(const QString& name) {
    lblCapture[5]->setText(name);
}

void Form1::setCaptureProgress(const QString& frames, const QString& time) {
    lblCapture[0]->setText(frames);
    lblCapture[1]->setText(time);
}

void Form1::setCaptureStatus(const QString& text) {
    lblCapture[2]->setText(text);
}

// The full path goes into the frame counter's tooltip, written with the platform's separators.
void Form1::setRecordingPath(const QString& path) {
    lblCapture[0]->setToolTip(QDir::toNativeSeparators(path));
}

// The cover was hidden if a picture showed, and that is noted before the cover is raised for the
// transfer's lines.
void Form1::showTransfer(const QString& status, bool videoBeside) {
    m_pictureUnderCover = Picture1[1]->isHidden();
    Picture1[1]->show();
    Label1[3]->setText(QStringLiteral("File transfer in progress..."));
    Label1[2]->setText(status);
    Image2[3]->show();
    // The video went on until now.
    m_videoBesideTransfer = true;
    setVideoBesideTransfer(videoBeside);
}

// A pause writes the paused caption, and a resume after a pause restores the plain caption so the
// next frame rate can fill it; a resume that was never paused changes nothing.
void Form1::setVideoBesideTransfer(bool beside) {
    // The frame rate of a paused video would be a stale figure; once it goes on, the next one shows.
    if (!beside)
        setIncomingCaption(QStringLiteral("Incoming datastream: paused for the file transfer"));
    else if (!m_videoBesideTransfer)
        setIncomingCaption(QStringLiteral("Incoming datastream:"));
    m_videoBesideTransfer = beside;
    showCoverForTransfer();
}

// The cover of a transfer is see-through while the video goes on beside it and a picture is there:
// the picture moves under the transfer's lines. The whiteboard stands still, and stays covered.
void Form1::showCoverForTransfer() {
    // Turning the fill off and hiding the emblem lets IncomingVideo, which lies under the cover,
    // show through the cover's lines.
    const bool seeThrough = m_videoBesideTransfer && m_pictureUnderCover && !WhiteBoard;
    Picture1[1]->setAutoFillBackground(!seeThrough);
    Image3[1]->setVisible(!seeThrough);
    Picture1[1]->update();
    tellIncomingDescription();
}

void Form1::setTransferStatus(const QString& status) {
    Label1[2]->setText(status);
    tellIncomingDescription();
}

// The whiteboard draws on the incoming picture: with the board on, the cover stays off.
// A picture that went on beside the transfer stays in view.
void Form1::endTransfer() {
    // The cover goes away when the board is on or a picture went on beside the transfer; otherwise
    // it stays up, as it was before the transfer began.
    if (WhiteBoard || (m_videoBesideTransfer && m_pictureUnderCover))
        Picture1[1]->hide();
    Label1[3]->setText(QStringLiteral("Incoming Video Port + Whiteboard"));
    Label1[2]->setText(QStringLiteral("Status: inactive"));
    Image2[3]->hide();
    if (!m_videoBesideTransfer)
        setIncomingCaption(QStringLiteral("Incoming datastream:"));
    // Both transfer flags and the cover's fill and emblem are reset, so the next transfer starts
    // from a plain cover.
    m_videoBesideTransfer = false;
    m_pictureUnderCover = false;
    Picture1[1]->setAutoFillBackground(true);
    Image3[1]->show();
    tellIncomingDescription();
}

// Returns false without showing anything when the screen is smaller than kWidth by kHeight.
bool Form1::Form_Load() {
    const QSize screen = m_terminal.screen().size();
    if (screen.width() < kWidth || screen.height() < kHeight) {
        m_terminal.dialogs().message(
            QStringLiteral("The screen resolution is too low. The program needs a resolution of at least "
                           "1024x768 to be shown correctly."),
            Terminal::applicationTitle(), MessageIcon::Exclamation);
        return false;
    }
    // The folders are prepared first because both settings files are read from the config folder.
    prepareFolders(m_terminal.folders(), m_terminal.dialogs());
    LoadSettings();
    loadVoiceSettings();
    m_terminal.form2().Listen();
    // Centres the window using integer division, so an odd leftover pixel goes to the right or
    // bottom.
    move((screen.width() - kWidth) / 2, (screen.height() - kHeight) / 2);
    show();
    // Moved to a screen of another density, the window shows the artwork drawn for it.
    connect(windowHandle(), &QWindow::screenChanged, this, &Form1::showArtwork);
    activateWindow();
    txtChat->setFocus();
    return true;
}

// The close is always accepted; the hasEnded guard stops a close that arrives after the terminal
// has ended from saving and shutting down a second time.
void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!m_terminal.hasEnded())
        Form_QueryUnload();
}

void Form1::Form_QueryUnload() {
    // The settings are saved before the service is terminated and the terminal is ended.
    SaveSettings();
    m_terminal.form2().TerminateService();
    m_terminal.end();
}

void Form1::changeEvent(QEvent* event) {
    // The base handler runs first, so the window state has already changed when Form_Resize reads
    // isMinimized.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

// The minimise command hides the backdrop with the window; it comes back, maximised, with the window.
void Form1::Form_Resize() {
    Form2& backdrop = m_terminal.form2();
    // This fires only on a restore that follows the Minimize command, which minimised the
    // backdrop; raise() keeps the window above the backdrop that just came back.
    if (!isMinimized() && backdrop.backdropMinimised() && !m_terminal.hasEnded()) {
        backdrop.showBackdrop();
        raise();
    }
}

// The artwork comes drawn at two densities; a high-density screen gets the finer drawing, brought to its
// exact density, instead of the ordinary one enlarged.
QPixmap Form1::artwork(const QString& resource, QSize size, qreal ratio) {
    QString file = resource;
    if (ratio > 1)
        file.insert(file.lastIndexOf(u'.'), QStringLiteral("@2x"));
    QImage image(file);
    if (image.isNull())
        image.load(resource);
    // For a 15×5 picture at ratio 2 this is 30×10 pixels; an image already that size is not
    // scaled, and any other size is stretched without keeping its aspect ratio.
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (!image.isNull() && image.size() != pixels)
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    // The ratio makes the pixmap draw at the picture's logical size; a missing image gives a null
    // pixmap.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void Form1::showArtwork() {
    // Called at construction and after each screen change, so every recorded picture is reloaded
    // at the current density.
    const qreal ratio = devicePixelRatioF();
    for (const auto& [picture, resource] : m_pictures)
        picture->setPixmap(artwork(resource, picture->size(), ratio));
}

void Form1::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // The background is rebuilt only when it is missing or the density has changed, not for every
    // paint.
    if (m_background.isNull() || m_background.devicePixelRatio() != ratio)
        m_background = artwork(QStringLiteral(":/tellux/background.jpg"), size(), ratio);
    QPainter painter(this);
    // WA_OpaquePaintEvent promises that every pixel is painted, so a missing background is filled
    // with black.
    if (m_background.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawPixmap(0, 0, m_background);
}

void Form1::Label2_MouseDown(int Index, Qt::MouseButton button, QPointF pos) {
    // Only the left button starts a drag; other buttons on a strip do nothing.
    if (button != Qt::LeftButton)
        return;
    // The window manager moves the window as if by its title bar; where it will not, the strip does.
    QWindow* window = windowHandle();
    if (window && window->startSystemMove())
        return;
    // Stores the grab point in window coordinates.
    m_dragGrab = Label2[Index]->mapTo(this, pos.toPoint());
}

void Form1::Label2_MouseMove(int Index, Qt::MouseButtons buttons, QPointF pos) {
    if (!m_dragGrab || !(buttons & Qt::LeftButton))
        return;
    // Moves the window so the grab point stays under the pointer: a grab at (20, 5) with the
    // pointer at screen point (300, 200) puts the window's corner at (280, 195).
    move(Label2[Index]->mapToGlobal(pos.toPoint()) - *m_dragGrab);
}

void Form1::playCue(const QString& cue) {
    // The cue name becomes a .wav file in the sounds folder: "Tick" plays Tick.wav from there.
    m_terminal.sounds().play(m_terminal.folders().sounds + u'/' + cue + QStringLiteral(".wav"));
}

void Form1::Alert() {
    playCue(QStringLiteral("Tick"));
}

void Form1::requestAttention() {
    // The request is made only while the window is not active.
    if (!isActiveWindow())
        m_terminal.dialogs().requestAttention(*this);
}

void Form1::clearIncomingVideo() {
    IncomingVideo->clear();
}

void Form1::Button_Click(int Index) {
    Form2& f2 = m_terminal.form2();
    Form3& f3 = m_terminal.form3();
    const QString beep = QStringLiteral("Beep");
    const QString button = QStringLiteral("Button");
    const QString tick = QStringLiteral("Tick");
    const QString unavail = QStringLiteral("Unavail");
    // The range check comes before the cast, so an index outside the commands never becomes a
    // Command value.
    if (Index < 0 || Index >= kCommandCount)
        return;
    switch (static_cast<Command>(Index)) {
    case Command::Connect:
        playCue(beep);
        if (!Connected)
            f2.Connect(RemoteIP->text());
        break;
    case Command::Disconnect:
        playCue(beep);
        if (Connected)
            f2.Disconnect();
        break;
    case Command::SendVideo:
        // The lit indicator means capturing. Starting hides the outgoing cover so the camera's
        // picture shows; stopping shows the cover again.
        if (Image2[2]->isVisible()) {
            playCue(button);
            Image2[2]->hide();
            Picture1[0]->show();
            SendVideo = false;
            f2.StopCapture();
        } else {
            playCue(beep);
            Image2[2]->show();
            Picture1[0]->hide();
            SendVideo = true;
            f2.StartCapture();
            f2.SendPic();
        }
        break;
    case Command::VideoFormat:
        playCue(beep);
        f2.ShowVideoFormatDlg();
        f2.PosCaptureWindow();
        break;
    case Command::VideoCompress:
        playCue(beep);
        f2.ShowVideoCompressDlg();
        break;
    case Command::AudioFormat:
        playCue(beep);
        f2.ShowAudioFormatDlg();
        break;
    case Command::WithAudio:
        playCue(button);
        // The new state is the opposite of the indicator's visibility, and the indicator then
        // shows it.
        WithAudio = !Image2[0]->isVisible();
        Image2[0]->setVisible(WithAudio);
        break;
    case Command::Record:
        playCue(tick);
        f2.StartFileCapture();
        break;
    case Command::StopRecording:
        playCue(button);
        f2.StopFileCapture();
        break;
    case Command::Exit:
        playCue(QStringLiteral("Chirp"));
        // close() goes through closeEvent, which saves and ends the run.
        close();
        break;
    case Command::Minimize:
        playCue(beep);
        // The backdrop is minimised with the window; Form_Resize brings it back when the window is
        // restored.
        showMinimized();
        f2.minimiseBackdrop();
        break;
    case Command::FullScreen:
        playCue(beep);
        // The FullScreen command toggles the backdrop, and the window outline is shown only while
        // the backdrop is hidden.
        if (f2.isVisible()) {
            f2.hide();
            Shape1->show();
        } else {
            f2.showBackdrop();
            Shape1->hide();
            raise();
            activateWindow();
        }
        break;
    case Command::VideoSource:
        playCue(beep);
        f2.ShowVideoSourceDlg();
        f2.PosCaptureWindow();
        break;
    case Command::PreviousDriver:
        playCue(tick);
        f2.SwitchDriverDown();
        break;
    case Command::NextDriver:
        playCue(tick);
        f2.SwitchDriverUp();
        break;
    case Command::RescaleView:
        playCue(tick);
        // The incoming picture is cleared only without the whiteboard, so a drawing on the board
        // survives a rescale.
        if (!WhiteBoard)
            clearIncomingVideo();
        ResizeVideo = !Image2[4]->isVisible();
        Image2[4]->setVisible(ResizeVideo);
        break;
    case Command::BoardScreen:
        // The board is unavailable without a connection or during a transfer. Its indicator
        // decides the direction, and form3 is asked to change only when the WhiteBoard flag
        // differs from what is wanted. The cover is hidden while the board is on, so the board
        // shows.
        if (!Connected || FileTransfer) {
            playCue(unavail);
        } else if (Image2[1]->isVisible()) {
            playCue(button);
            Image2[1]->hide();
            if (WhiteBoard)
                f3.DeactivateWhiteboard();
            clearIncomingVideo();
            Picture1[1]->show();
        } else {
            playCue(beep);
            Image2[1]->show();
            if (!WhiteBoard)
                f3.ActivateWhiteboard();
            clearIncomingVideo();
            Picture1[1]->hide();
        }
        tellIncomingDescription();
        break;
    case Command::FileTransfer:
        if (!Connected) {
            playCue(unavail);
        } else if (FileTransfer) {
            // A transfer that is running is cancelled only after asking, with no cue played.
            m_terminal.form4().cancelAfterAsking();
        } else {
            playCue(beep);
            m_terminal.form4().Connect();
        }
        break;
    case Command::ClearScreen:
        playCue(beep);
        f3.SendClsCommand();
        clearIncomingVideo();
        break;
    }
}

void Form1::captureFailed() {
    // Does what turning SendVideo off does, without the cue, and nothing when no capture was on.
    if (!SendVideo)
        return;
    Image2[2]->hide();
    Picture1[0]->show();
    SendVideo = false;
    m_terminal.form2().StopCapture();
}

void Form1::setVoiceLevels(float sent, float played) {
    micLevel->setLevel(sent);
    peerLevel->setLevel(played);
}

bool Form1::microphoneOpen() const {
    // The microphone counts as open whenever the call's voice is not muted.
    return !m_terminal.call().voice().muted();
}

void Form1::toggleMicrophone() {
    const bool open = !microphoneOpen();
    // The cues match the other toggles: Beep when turning on, Button when turning off.
    playCue(open ? QStringLiteral("Beep") : QStringLiteral("Button"));
    m_terminal.call().voice().setMuted(!open);
    micLit->setVisible(open);
    saveVoiceSettings();
}

void Form1::setReachable(const QString& tip, const QString& address) {
    RemoteIP->setToolTip(tip.isEmpty() ? QString() : tip + QStringLiteral(" (Ctrl+I copies the address)"));
    m_reachableAddress = address;
}

void Form1::copyReachableAddress() {
    // With no address stored, the chat says why instead of leaving the clipboard unchanged without
    // a word.
    if (m_reachableAddress.isEmpty()) {
        m_terminal.form2().WriteChat(
            QStringLiteral("No address to copy: the router has not forwarded the ports"));
        return;
    }
    QGuiApplication::clipboard()->setText(m_reachableAddress);
    m_terminal.form2().WriteChat(QStringLiteral("Copied %1 to the clipboard").arg(m_reachableAddress));
}

void Form1::chooseSoundDevices() {
    VoiceFacility* voice = m_terminal.voice();
    // Without a voice facility the shortcut does nothing; cancelling the dialog keeps the current
    // devices.
    if (!voice)
        return;
    SoundDeviceDialog dialog(*voice, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    voice->chooseDevices(dialog.microphone(), dialog.output());
    saveVoiceSettings();
}

void Form1::loadVoiceSettings() {
    const QString path = m_terminal.folders().config + u'/' + QLatin1String(voicesettings::kFileName);
    // A missing file gives default Values; the microphone state is applied even when there is no
    // voice facility to choose devices for.
    const voicesettings::Values values = QFileInfo::exists(path)
                                             ? voicesettings::parse(settings::readFile(path).lines)
                                             : voicesettings::Values{};
    m_terminal.call().voice().setMuted(!values.microphoneOpen);
    micLit->setVisible(values.microphoneOpen);
    if (VoiceFacility* voice = m_terminal.voice())
        voice->chooseDevices(values.input, values.output);
}

// Written at each change, so the choice survives however the program ends.
void Form1::saveVoiceSettings() {
    const QString path = m_terminal.folders().config + u'/' + QLatin1String(voicesettings::kFileName);
    // The device fields stay empty when there is no voice facility to ask.
    voicesettings::Values values{microphoneOpen(), {}, {}};
    if (VoiceFacility* voice = m_terminal.voice()) {
        values.input = voice->chosenMicrophone();
        values.output = voice->chosenOutput();
    }
    if (!settings::writeFile(path, voicesettings::build(values)))
        m_warnings.warn(lcVoice, u"settings", QStringLiteral("cannot write %1").arg(path),
                        m_terminal.clock().milliseconds());
}

void Form1::txtChat_Enter(const QString& message) {
    playCue(QStringLiteral("Tick"));
    m_terminal.form2().SendChat(message);
    // The field is cleared only after the message has been handed to form2.
    txtChat->clear();
}

void Form1::RemotePort_Change() {
    // The field is rewritten to the whole number at its start; the signal blocker keeps that
    // setText from calling this method again.
    const QString normal = QString::number(wholePart(leadingNumber(RemotePort->text())));
    if (RemotePort->text() != normal) {
        const QSignalBlocker quiet(RemotePort);
        RemotePort->setText(normal);
    }
    // The last-port label shows the base plus 3, as the four ports run from the base upward.
    lblPort[0]->setText(QString::number(leadingNumber(normal) + 3));
    // The cursor is put after the last digit, since the rewrite replaces the text under it.
    RemotePort->setCursorPosition(static_cast<int>(normal.size()));
    // The call is told of the new base port after the field and label are settled.
    m_terminal.call().basePortChanged();
}

void Form1::IncomingVideo_MouseDown() {
    // Outside whiteboard mode, clicks on the incoming picture do nothing.
    if (WhiteBoard)
        m_terminal.form3().PicMouseDown();
}

void Form1::IncomingVideo_MouseMove(Qt::MouseButtons buttons, QPointF twips) {
    if (WhiteBoard)
        m_terminal.form3().PicMouseMove(buttonMask(buttons), static_cast<float>(twips.x()),
                                        static_cast<float>(twips.y()));
}

void Form1::placeKnobs() {
    // The kept tops have fractions, while the widgets sit on the rounded pixel.
    Image1->move(Image1->x(), static_cast<int>(roundHalfEven(m_knobs.compressionTop())));
    for (int i = 0; i < 3; ++i)
        colAdjust[i]->move(colAdjust[i]->x(), static_cast<int>(roundHalfEven(m_knobs.colorTop(i))));
    // The sliders take their values from the knobs, so keys and accessibility tools see the value
    // the knob shows.
    compressionSlider->setValue(static_cast<int>(m_knobs.compressionValue()));
    for (int i = 0; i < 3; ++i)
        colorSlider[i]->setValue(static_cast<int>(m_knobs.colorValue(i)));
}

// A knob has moved: its caption shows its new value (and a colour's, the swatch and pen).
void Form1::showCompression() {
    placeKnobs();
    // The caption is rebuilt from the knob's value with a percent sign.
    lblCapture[4]->setText(QString::number(m_knobs.compressionValue()) + u'%');
}

void Form1::showColor(int Index) {
    placeKnobs();
    lblColor[Index]->setText(QString::number(m_knobs.colorValue(Index)));
    updateSwatch();
}

void Form1::updateSwatch() {
    // The colour is packed with red in the low byte, green in the next and blue in the third; the
    // swatch unpacks it the same way.
    color = sliders::swatchColor(lblColor[0]->text(), lblColor[1]->text(), lblColor[2]->text());
    QPalette p = lblColor[3]->palette();
    p.setColor(QPalette::Window, QColor(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff));
    lblColor[3]->setPalette(p);
}

// The knob widgets sit on whole pixels while their tops keep fractions, so the pointer's offset is
// measured from the kept top, not from the widget.
void Form1::Image1_MouseMove(Qt::MouseButtons buttons, QPointF pos) {
    // With a kept top of 450.4, the widget sits at 450; a pointer 3 px into it gives an offset of
    // 2.6.
    const double offset = Image1->y() + pos.y() - m_knobs.compressionTop();
    // The caption is redrawn only when moveCompression reports that the knob moved.
    if (m_knobs.moveCompression(buttonMask(buttons), offset))
        showCompression();
}

void Form1::colAdjust_MouseDown(int Index, QPointF pos) {
    // The grab offset is kept as text in the swatch's tag, which all three colour knobs share, so
    // it is the offset from the most recent press.
    lblColor[3]->tag = QString::number(colAdjust[Index]->y() + pos.y() - m_knobs.colorTop(Index));
}

void Form1::colAdjust_MouseMove(int Index, Qt::MouseButtons buttons, QPointF pos) {
    const double offset = colAdjust[Index]->y() + pos.y() - m_knobs.colorTop(Index);
    // The offset stored at the press is read back as a number.
    const double grab = leadingNumber(lblColor[3]->tag);
    if (m_knobs.moveColor(Index, buttonMask(buttons), offset, grab))
        showColor(Index);
    else
        updateSwatch();
}

void Form1::SetCompressionSlider(const QString& value) {
    // The text becomes a compression value, then a knob top; the caption shows only the whole part
    // of the value.
    const double v = sliders::compressionFromText(value);
    m_knobs.setCompressionTop(sliders::topFromCompression(v));
    placeKnobs();
    lblCapture[4]->setText(QString::number(wholePart(v)) + u'%');
}

void Form1::SetColorSliders() {
    // The colour knobs are placed from the label texts, which applySettingsLine fills in before
    // this runs.
    for (int i = 0; i < 3; ++i)
        m_knobs.setColorTop(i, sliders::topFromColor(leadingNumber(lblColor[i]->text())));
    placeKnobs();
    updateSwatch();
}

void Form1::applySettingsLine(int line, const QString& text) {
    // Each line number is one setting: 0 address, 1 base port, 2 user name, 3 compression, 4 to 6
    // red, green and blue, 7 rescale, 8 audio. Any later line is ignored.
    switch (line) {
    case 0:
        RemoteIP->setText(text);
        break;
    // Runs RemotePort_Change when the text differs: the links move to the stored ports.
    case 1:
        RemotePort->setText(text);
        break;
    case 2:
        ChatUser->setText(text);
        break;
    case 3:
        SetCompressionSlider(text);
        break;
    case 4:
    case 5:
    case 6:
        // Only the label text changes here; LoadSettings moves the colour knobs afterwards.
        lblColor[line - 4]->setText(QString::number(sliders::colorFromText(text), 'g', 15));
        break;
    case 7:
        // A non-zero value presses the toggle once, which turns it on from its off state at
        // start-up.
        if (leadingNumber(text) != 0)
            press(Command::RescaleView);
        break;
    case 8:
        if (leadingNumber(text) != 0)
            press(Command::WithAudio);
        break;
    default:
        break;
    }
}

void Form1::LoadSettings() {
    const QString path = settings::find(m_terminal.folders().config);
    // With no settings file, the built-in defaults stay.
    if (path.isEmpty())
        return;
    const settings::Lines read = settings::readFile(path);
    // The lines are applied in file order, so the port line (1) runs RemotePort_Change after the
    // address has been set.
    for (int i = 0; i < read.lines.size(); ++i)
        applySettingsLine(i, read.lines[i]);
    // A load that failed stops at its failing line and leaves the knobs where they were.
    if (!read.failed)
        SetColorSliders();
}

void Form1::SaveSettings() {
    settings::Values values;
    values.remoteIP = RemoteIP->text();
    values.remotePort = RemotePort->text();
    values.chatUser = ChatUser->text();
    // The caption only ever holds a whole percentage.
    values.compression = roundHalfEven(leadingNumber(lblCapture[4]->text()));
    values.red = lblColor[0]->text();
    values.green = lblColor[1]->text();
    values.blue = lblColor[2]->text();
    // The two toggles are saved from their flags, which Button_Click keeps in step with their
    // indicators.
    values.resizeVideo = ResizeVideo;
    values.withAudio = WithAudio;
    // The run ends either way, and the old file is kept whole: the failure goes to the log.
    const QString path = settings::savePath(m_terminal.folders().config);
    QString failure;
    if (!settings::writeFile(path, settings::build(values), &failure))
        m_warnings.warn(lcSettings, u"save",
                        QStringLiteral("Could not save the settings to %1: %2")
                            .arg(QDir::toNativeSeparators(path), failure));
}

} // namespace tellux
