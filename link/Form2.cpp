#include "link/Form2.h"

#include "capture/CaptureController.h"
#include "capture/CaptureStatus.h"
#include "link/ChatSession.h"
#include "link/FrameStream.h"
#include "link/Logging.h"
#include "link/SessionCalls.h"
#include "platform/DesktopWindow.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "transfer/Form4.h"
#include "voice/VoiceLink.h"
#include "voice/VoiceSession.h"
#include "whiteboard/Form3.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QStyle>

namespace tellux {

namespace {

// The four ports must all be valid ones.
bool basePortInRange(qint64 base) {
    return base >= 1 && base + 3 <= 65535;
}

// Why a call never connected, in the words people know from other programs; the socket's own description
// follows on the next line.
QString callFailure(int number, const QString& description) {
    switch (number) {
    case 10061:
        return QStringLiteral("Connection refused");
    case 10065:
        return QStringLiteral("No route to host");
    case 10060:
        return QStringLiteral("No answer");
    case 11001:
        return QStringLiteral("Unknown host");
    default:
        return description;
    }
}

} // namespace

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

// The chat socket and display as the chat session sees them.
class Form2::Chat final : public ChatLink, public ChatView {
public:
    explicit Chat(Form2& f2) : m_f2(f2) {}
    bool connected() const override { return m_f2.Winsock3.State() == Winsock::sckConnected; }
    void send(QByteArrayView bytes) override { m_f2.Winsock3.SendData(bytes); }
    void write(const QString& line) override { m_f2.WriteChat(line); }
    void writeFromPeer(const QString& line) override {
        Form1& f1 = m_f2.m_terminal.form1();
        f1.Alert();
        m_f2.WriteChat(line);
        f1.requestAttention();
    }

private:
    Form2& m_f2;
};

// The backdrop never takes the focus and always stays below the main window.
Form2::Form2(Terminal& terminal)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_terminal(terminal), m_chat(*terminal.form1().ChatScreen) {
    setWindowTitle(Terminal::applicationTitle());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);

    Winsock1.setBindAddress(terminal.listenAddress());
    Winsock3.setBindAddress(terminal.listenAddress());
    connect(&Winsock1, &Winsock::ConnectionRequest, this, &Form2::Winsock1_ConnectionRequest);
    connect(&Winsock3, &Winsock::ConnectionRequest, this, &Form2::Winsock3_ConnectionRequest);
    connect(&Winsock3, &Winsock::DataArrival, this, &Form2::Winsock3_DataArrival);
    connect(&Winsock1, &Winsock::CloseEvent, this, &Form2::Disconnect);
    connect(&Winsock3, &Winsock::CloseEvent, this, &Form2::Disconnect);
    // A link whose call never connected is in the error state until it is closed.
    connect(&Winsock1, &Winsock::Error, this, [this](int number, const QString& d) {
        warn(u"video link", QStringLiteral("The video link failed: %1").arg(d));
        Winsock_Error(number, d, Winsock1.State() == Winsock::sckError);
    });
    connect(&Winsock3, &Winsock::Error, this, [this](int number, const QString& d) {
        warn(u"chat link", QStringLiteral("The chat link failed: %1").arg(d));
        Winsock_Error(number, d, Winsock3.State() == Winsock::sckError);
    });

    Form1& f1 = terminal.form1();
    m_screen = std::make_unique<Screen>(f1);
    m_chatPorts = std::make_unique<Chat>(*this);
    m_chatSession = std::make_unique<ChatSession>(*m_chatPorts, *m_chatPorts);
    m_capture = std::make_unique<CaptureController>(terminal.capture(), terminal.dialogs(), f1,
                                                    Terminal::applicationTitle(), terminal.folders().data);
    connect(m_capture.get(), &CaptureController::driverNamed, &f1, &Form1::setDriverName);
    connect(m_capture.get(), &CaptureController::status, this, &Form2::CaptureStatusCallback);
    connect(m_capture.get(), &CaptureController::captureFailed, &f1, &Form1::captureFailed);
    // Where the recording really is, as the frame count's tooltip.
    connect(m_capture.get(), &CaptureController::recordingFile, &f1, &Form1::setRecordingPath);
    m_stream =
        std::make_unique<FrameStream>(Winsock1, *m_screen, *m_capture, terminal.clock(), terminal.dialogs());
    m_calls = std::make_unique<SessionCalls>(
        terminal.clock(),
        [this] { return Winsock1.State() == Winsock::sckConnected ? Winsock1.RemoteHostIP() : QString(); },
        [this](const QString& line) { WriteChat(line); });
    m_voicePort = std::make_unique<VoiceLink>(terminal.listenAddress());
    m_voice = std::make_unique<VoiceSession>(terminal.voice(), *m_voicePort, terminal.clock(),
                                             [this](const QString& line) { WriteChat(line); });
    // Voice starts once the call is up: on the calling side when its chat link has connected, on the called
    // side when it accepts the chat link. The video link alone is no call.
    connect(&Winsock3, &Winsock::ConnectEvent, this, &Form2::beginVoice);
    connect(m_voice.get(), &VoiceSession::levels, &f1, &Form1::setVoiceLevels);
}

Form2::~Form2() {
    m_voice.reset();
    // The stream reads the capture window: it goes first.
    m_stream.reset();
    m_capture.reset();
}

void Form2::Listen() {
    if (m_terminated)
        return;
    Form1& f1 = m_terminal.form1();
    const qint64 base = f1.basePort();
    m_calls->dropAll();
    // A base port out of range listens nowhere until a valid one is typed.
    if (!basePortInRange(base)) {
        closeAllLinks();
        f1.setPortWarning(true);
        warn(u"listen",
             QStringLiteral("Not listening: the base port %1 is out of range (1-65532).").arg(base));
        return;
    }
    const auto listened = [&](bool ok, const char* link, qint64 port, const Winsock& socket) {
        if (!ok)
            warn(u"listen", QStringLiteral("Cannot listen for the %1 link on port %2 of %3: %4")
                                .arg(QLatin1StringView(link))
                                .arg(port)
                                .arg(socket.bindAddress().toString(), socket.lastErrorText()));
        return ok;
    };
    // Each step runs only when the ones before it succeeded; the links not reached stay as they were.
    Form3& f3 = m_terminal.form3();
    Form4& f4 = m_terminal.form4();
    const bool ok = listened(Winsock1.ListenOn(base), "video", base, Winsock1) &&
                    listened(Winsock3.ListenOn(base + 2), "chat", base + 2, Winsock3) &&
                    listened(f4.Listen(), "file", base + 1, f4.Winsock1) &&
                    listened(f3.Listen(), "whiteboard", base + 3, f3.Winsock1);
    f1.setPortWarning(!ok);
    if (ok)
        m_terminal.listeningOn(static_cast<quint16>(base));
}

void Form2::Connect(const QString& ip) {
    Form1& f1 = m_terminal.form1();
    const qint64 base = f1.basePort();
    if (!basePortInRange(base)) {
        WriteChat(QStringLiteral("Cannot connect: the base port %1 is out of range (1-65532).").arg(base));
        return;
    }
    // An empty field (erased by mistake, say) calls nobody.
    if (ip.trimmed().isEmpty()) {
        WriteChat(QStringLiteral("Cannot connect: No address given"));
        return;
    }
    // A call to an address where nobody answers can take seconds to fail: the user sees it is under way.
    WriteChat(QStringLiteral("Calling %1...").arg(ip));
    for (Winsock* socket : {&Winsock1, &Winsock3}) {
        if (socket->State() != Winsock::sckClosed)
            socket->Close();
    }
    // This side calls: its chat and whiteboard ports take no call now.
    m_calls->dropAll();
    m_stream->restart();
    const auto call = [&](Winsock& socket, qint64 port) {
        socket.setLocalPort(0);
        socket.setRemotePort(static_cast<qint32>(port));
        socket.setRemoteHost(ip);
        if (socket.Connect())
            return true;
        WriteChat(socket.lastErrorText());
        warn(u"connect", QStringLiteral("Cannot call %1 on port %2: %3")
                             .arg(ip, QString::number(port), socket.lastErrorText()));
        return false;
    };
    const bool videoCalled = call(Winsock1, base);
    const bool chatCalled = call(Winsock3, base + 2);
    m_terminal.form3().Connect();
    f1.Connected = true;
    // A call that cannot even start fails like one the peer refuses.
    if (!videoCalled || !chatCalled)
        Disconnect();
}

void Form2::Disconnect() {
    Form1& f1 = m_terminal.form1();
    // The close that ends the session can be handled before chat bytes that arrived first: those are
    // shown before the links close.
    if (const qsizetype waiting = Winsock3.collectWaiting(); waiting > 0)
        Winsock3_DataArrival(static_cast<qint32>(waiting));
    m_terminal.form4().sessionEnded();
    m_voice->end();
    closeAllLinks();
    // An answer still waiting, or half a frame, belongs to the session that ended.
    m_stream->restart();
    Listen();
    if (f1.WhiteBoard)
        f1.press(Command::BoardScreen);
    WriteChat(QStringLiteral("Disconnected!"));
    f1.Connected = false;
    f1.setIncomingCover(true);
}

// The four links, in the order a session ends them.
void Form2::closeAllLinks() {
    for (Winsock* socket :
         {&Winsock1, &Winsock3, &m_terminal.form3().Winsock1, &m_terminal.form4().Winsock1}) {
        if (socket->State() != Winsock::sckClosed)
            socket->Close();
    }
}

void Form2::TerminateService() {
    m_terminated = true;
    m_voice->end();
    StopCapture();
    m_terminal.form4().shutDown();
    m_calls->dropAll();
    closeAllLinks();
    hide();
    m_terminal.form3().Timer1.stop();
}

void Form2::Winsock1_ConnectionRequest(qint32 requestID) {
    if (!admitCaller(requestID))
        return;
    if (Winsock1.State() != Winsock::sckClosed)
        Winsock1.Close();
    m_stream->restart();
    if (!Winsock1.Accept(requestID))
        return;
    WriteChat(QStringLiteral("Connecting video port..."));
    // The chat and whiteboard calls that came first are answered now, and only those of this peer.
    m_calls->videoUp(Winsock1.RemoteHostIP());
    if (m_terminal.form1().SendVideo)
        SendPic();
}

bool Form2::admitCaller(qint32 requestID) {
    const QString caller = Winsock1.requestAddress(requestID);
    if (!m_terminal.asksCaller(caller))
        return true;
    // The request must outlive this handler's own turn: the question lets events run.
    Winsock1.holdRequest(requestID);
    m_terminal.form1().requestAttention();
    if (m_terminal.dialogs().question(
            QStringLiteral("A call from %1, outside your local network - Accept?").arg(caller),
            Terminal::applicationTitle()))
        return true;
    Winsock1.refuseRequest(requestID);
    WriteChat(QStringLiteral("Refused a call from %1").arg(caller));
    return false;
}

void Form2::beginVoice() {
    m_voice->begin(Winsock3.RemoteHostIP(), m_terminal.form1().basePort());
}

void Form2::Winsock3_ConnectionRequest(qint32 requestID) {
    m_calls->request(SessionCalls::Link::Chat, Winsock3, requestID, [this](qint32 id) { acceptChat(id); });
}

void Form2::acceptChat(qint32 requestID) {
    if (Winsock3.State() != Winsock::sckClosed)
        Winsock3.Close();
    if (!Winsock3.Accept(requestID))
        return;
    WriteChat(QStringLiteral("Connecting chat port..."));
    WriteChat(QStringLiteral("Connection established!"));
    Form1& f1 = m_terminal.form1();
    m_chatSession->greet(f1.userName());
    f1.Connected = true;
    f1.setIncomingCover(false);
    beginVoice();
    f1.requestAttention();
}

// A call that fails, or a link that fails during a session (a peer gone without a close, found by
// keep-alive), ends the session as a disconnect does; the error line stays above "Disconnected!". A call
// that never connected first says why, in plain words.
void Form2::Winsock_Error(int Number, const QString& Description, bool callFailed) {
    if (callFailed)
        WriteChat(QStringLiteral("The call to %1 failed: %2")
                      .arg(Winsock1.RemoteHost(), callFailure(Number, Description)));
    WriteChat(Description);
    if (m_terminal.form1().Connected)
        Disconnect();
}

void Form2::SendChat(const QString& txt) {
    m_chatSession->say(m_terminal.form1().userName(), txt);
}

void Form2::warn(QStringView cause, const QString& text) {
    m_warnings.warn(lcLink, cause, text, m_terminal.clock().milliseconds());
}

void Form2::WriteChat(const QString& txt) {
    // What the user reads, for a trace of a session from outside.
    qCDebug(lcLink) << "chat:" << txt;
    m_chat.addLine(txt);
}

void Form2::Winsock3_DataArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    m_chatSession->receive(Winsock3.GetData());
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
}

void Form2::SendPic() {
    m_stream->SendPic();
}

void Form2::ResumeVideo() {
    m_stream->resume(m_terminal.form1().SendVideo);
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
    m_capture->StartFileCapture(m_terminal.form1().WithAudio);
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
