#include "link/Form2.h"

#include "call/Call.h"
#include "capture/CaptureController.h"
#include "capture/CaptureStatus.h"
#include "link/FrameStream.h"
#include "link/Logging.h"
#include "platform/DesktopWindow.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "video/MediaVideo.h"
#include "voice/VoiceSession.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QStyle>

namespace tellux {

// The main window as the video stream sees it.
class Form2::Screen final : public VideoScreen {
public:
    explicit Screen(Form1& f1) : m_f1(f1) {}
    bool whiteBoard() const override { return m_f1.WhiteBoard; }
    bool transferPausesVideo() const override { return m_f1.transferPausesVideo(); }
    bool resizeVideo() const override { return m_f1.ResizeVideo; }
    QString compression() const override { return m_f1.compressionCaption(); }
    DrawingSurface* incomingVideo() override { return m_f1.IncomingVideo->hDC(); }
    void setIncomingCover(bool shown) override { m_f1.setIncomingCover(shown); }
    void setOutgoingCaption(const QString& text) override { m_f1.setOutgoingCaption(text); }
    void setIncomingCaption(const QString& text) override { m_f1.setIncomingCaption(text); }

private:
    Form1& m_f1;
};

// The backdrop never takes the focus and always stays below the main window.
Form2::Form2(Terminal& terminal)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                           Qt::WindowDoesNotAcceptFocus),
      Winsock1(terminal.call().socket(Link::Video)), Winsock3(terminal.call().socket(Link::Chat)),
      m_terminal(terminal), m_call(terminal.call()), m_chat(*terminal.form1().ChatScreen) {
    setWindowTitle(Terminal::applicationTitle());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);

    Form1& f1 = terminal.form1();
    connect(&m_call, &Call::line, this, &Form2::WriteChat);
    connect(&m_call, &Call::peerLine, this, [this, &f1](const QString& line) {
        f1.Alert();
        WriteChat(line);
        f1.requestAttention();
    });
    connect(&m_call, &Call::coverShown, &f1, &Form1::setIncomingCover);
    connect(&m_call, &Call::portWarning, &f1, &Form1::setPortWarning);
    connect(&m_call, &Call::answered, &f1, &Form1::requestAttention);
    connect(&m_call.voice(), &VoiceSession::levels, &f1, &Form1::setVoiceLevels);

    m_screen = std::make_unique<Screen>(f1);
    m_capture = std::make_unique<CaptureController>(terminal.capture(), terminal.dialogs(), f1,
                                                    Terminal::applicationTitle(), terminal.folders().data);
    connect(m_capture.get(), &CaptureController::driverNamed, &f1, &Form1::setDriverName);
    connect(m_capture.get(), &CaptureController::status, this, &Form2::CaptureStatusCallback);
    connect(m_capture.get(), &CaptureController::captureFailed, &f1, &Form1::captureFailed);
    // Where the recording really is, as the frame count's tooltip.
    connect(m_capture.get(), &CaptureController::recordingFile, &f1, &Form1::setRecordingPath);
    m_stream =
        std::make_unique<FrameStream>(Winsock1, *m_screen, *m_capture, terminal.clock(), terminal.dialogs());
    if (terminal.mediaVideo() && MediaVideo::available())
        m_call.voice().setVideoCodecs(voicewire::kH264);
    m_media = std::make_unique<MediaVideo>(
        m_call.voice(), *m_capture, m_stream->session(), *m_screen, terminal.clock(),
        [this] { return m_call.flags.sendVideo; }, [this](const QString& line) { WriteChat(line); });
}

Form2::~Form2() {
    // The streams read the capture window: they go first.
    m_media.reset();
    m_stream.reset();
    m_capture.reset();
}

void Form2::Listen() {
    m_call.listen();
}

void Form2::Connect(const QString& ip) {
    m_call.call(ip);
}

void Form2::Disconnect() {
    m_call.hangUp();
}

void Form2::TerminateService() {
    m_call.shutDown();
    hide();
}

SessionCalls& Form2::sessionCalls() {
    return m_call.sessionCalls();
}

VoiceSession& Form2::voice() {
    return m_call.voice();
}

void Form2::SendChat(const QString& txt) {
    m_call.say(txt);
}

void Form2::WriteChat(const QString& txt) {
    // What the user reads, for a trace of a session from outside.
    qCDebug(lcLink) << "chat:" << txt;
    m_chat.addLine(txt);
}

void Form2::showBackdrop() {
    m_backdropMinimised = false;
    // The state before the window is mapped: a window mapped while minimised would stay iconified.
    setWindowState(Qt::WindowMaximized);
    show();
}

void Form2::minimiseBackdrop() {
    m_backdropMinimised = true;
    hide();
}

bool Form2::backdropMinimised() const {
    return m_backdropMinimised || (isVisible() && isMinimized());
}

void Form2::showEvent(QShowEvent* event) {
    keepOutOfTaskBar(*this);
    QWidget::showEvent(event);
}

// The backdrop has no close button; a close request from the desktop leaves the full-screen view.
void Form2::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (isVisible() && !m_terminal.hasEnded())
        m_terminal.form1().press(Command::FullScreen);
}

void Form2::mousePressEvent(QMouseEvent*) {
    Form_Click();
}

// The backdrop takes the focus as a window: it has nothing inside that could take it.
void Form2::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_GotFocus();
}

// The backdrop never covers the main window: a click on it brings the main window back in front, also
// from the task bar.
void Form2::Form_Click() {
    Form1& f1 = m_terminal.form1();
    if (f1.isMinimized())
        f1.setWindowState(f1.windowState() & ~Qt::WindowMinimized);
    f1.show();
    f1.raise();
    f1.activateWindow();
}

// Only a click brings a minimised main window back: the focus can come to the backdrop just because the
// main window was minimised from the task bar.
void Form2::Form_GotFocus() {
    Form1& f1 = m_terminal.form1();
    if (f1.isMinimized())
        return;
    f1.raise();
    f1.activateWindow();
}

qint32 Form2::capwnd() const {
    return m_capture->capwnd();
}

qint32 Form2::DriverIndex() const {
    return m_capture->DriverIndex();
}

qint32 Form2::DriverCount() const {
    return m_capture->DriverCount();
}

// Nothing reads the four window metrics; they are the desktop style's.
qint32 Form2::MenuHeight() const {
    QMenuBar bar;
    bar.addMenu(QStringLiteral("X"));
    return bar.sizeHint().height();
}

qint32 Form2::CaptionHeight() const {
    return style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

// The main window is drawn three-dimensional: the border is the style's frame rather than a hairline.
qint32 Form2::XBorder() const {
    return style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
}

qint32 Form2::YBorder() const {
    return XBorder();
}

void Form2::StartCapture() {
    m_capture->StartCapture();
}

void Form2::StopCapture() {
    m_capture->StopCapture();
    m_media->sendingChanged();
}

void Form2::SendPic() {
    m_stream->SendPic();
}

void Form2::ResumeVideo() {
    m_stream->resume(m_call.flags.sendVideo);
}

void Form2::PosCaptureWindow() {
    m_capture->PosCaptureWindow();
}

void Form2::SwitchDriverDown() {
    m_capture->SwitchDriverDown();
}

void Form2::SwitchDriverUp() {
    m_capture->SwitchDriverUp();
}

void Form2::ShowVideoFormatDlg() {
    m_capture->ShowVideoFormatDlg();
}

void Form2::ShowVideoCompressDlg() {
    m_capture->ShowVideoCompressDlg();
}

void Form2::ShowAudioFormatDlg() {
    m_capture->ShowAudioFormatDlg();
}

void Form2::ShowVideoSourceDlg() {
    m_capture->ShowVideoSourceDlg();
}

// The recording runs on its own: this returns at once, and the window, the links and the video go on.
void Form2::StartFileCapture() {
    m_capture->StartFileCapture(m_call.flags.withAudio);
}

void Form2::StopFileCapture() {
    m_capture->StopFileCapture();
}

void Form2::CaptureStatusCallback(const QString& text) {
    const CaptureStatusView view = captureStatus(text);
    Form1& f1 = m_terminal.form1();
    switch (view.kind) {
    case CaptureStatusView::Kind::Progress:
        f1.setCaptureProgress(view.frames, view.time);
        break;
    case CaptureStatusView::Kind::Text:
        f1.setCaptureStatus(view.text);
        break;
    case CaptureStatusView::Kind::Nothing:
        break;
    }
}

} // namespace tellux
