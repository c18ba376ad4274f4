#include "whiteboard/Form3.h"

#include "link/Form2.h"
#include "link/SessionCalls.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "whiteboard/BoardPainter.h"
#include "whiteboard/Logging.h"

namespace tellux {

Form3::Form3(Terminal& terminal)
    : QObject(nullptr), m_terminal(terminal), m_session(*this, *this, terminal.clock()) {
    Winsock1.setBindAddress(terminal.listenAddress());
    Timer1.setInterval(333);
    connect(&Timer1, &QTimer::timeout, this, [this] { m_session.tick(); });
    connect(&Winsock1, &Winsock::ConnectionRequest, this, &Form3::Winsock1_ConnectionRequest);
    connect(&Winsock1, &Winsock::ConnectEvent, this, &Form3::Winsock1_Connect);
    connect(&Winsock1, &Winsock::CloseEvent, this, &Form3::Winsock1_Close);
    connect(&Winsock1, &Winsock::DataArrival, this, &Form3::Winsock1_DataArrival);
}

Form3::~Form3() = default;

void Form3::ActivateWhiteboard() {
    Form1& f1 = m_terminal.form1();
    f1.WhiteBoard = true;
    f1.IncomingVideo->clear();
    m_session.switchedOn();
}

void Form3::DeactivateWhiteboard() {
    Form1& f1 = m_terminal.form1();
    f1.WhiteBoard = false;
    m_session.switchedOff();
    f1.IncomingVideo->show();
    // The video exchange starts again from here.
    m_terminal.form2().ResumeVideo();
}

void Form3::Connect() {
    if (Winsock1.State() != Winsock::sckClosed)
        Winsock1.Close();
    const Form1& f1 = m_terminal.form1();
    Winsock1.setLocalPort(0);
    Winsock1.setRemoteHost(f1.remoteIP());
    Winsock1.setRemotePort(static_cast<qint32>(f1.basePort() + 3));
    if (!Winsock1.Connect())
        warn(u"connect",
             QStringLiteral("Cannot call %1 on the whiteboard port %2: %3")
                 .arg(f1.remoteIP(), QString::number(f1.basePort() + 3), Winsock1.lastErrorText()));
}

void Form3::SendClsCommand() {
    m_session.clearBoth();
}

bool Form3::Listen() {
    return Winsock1.ListenOn(m_terminal.form1().basePort() + 3);
}

void Form3::PicMouseDown() {
    m_session.penDown();
}

void Form3::PicMouseMove(qint16 Button, float X, float Y) {
    if (Button < 1)
        return;
    m_session.penMove(X, Y);
}

void Form3::Winsock1_Close() {
    Timer1.stop();
    // A session's end listens again by itself; a stray caller outside a session must not leave the port
    // deaf until then.
    if (!m_terminal.form1().Connected && !Listen()) {
        warn(u"listen",
             QStringLiteral("Cannot listen on the whiteboard port again: %1").arg(Winsock1.lastErrorText()));
        m_terminal.form1().setPortWarning(true);
    }
}

void Form3::Winsock1_Connect() {
    m_session.linkUp();
    Timer1.start();
}

// Only the peer of the video link may call; its call can come before the video call.
void Form3::Winsock1_ConnectionRequest(qint32 requestID) {
    m_terminal.form2().sessionCalls().request(SessionCalls::Link::Whiteboard, Winsock1, requestID,
                                              [this](qint32 id) { acceptCall(id); });
}

void Form3::acceptCall(qint32 requestID) {
    if (Winsock1.State() != Winsock::sckClosed)
        Winsock1.Close();
    if (!Winsock1.Accept(requestID)) {
        warn(u"accept", QStringLiteral("Cannot take the whiteboard call: %1").arg(Winsock1.lastErrorText()));
        return;
    }
    m_session.linkUp();
    Timer1.start();
}

void Form3::Winsock1_DataArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    m_session.receive(Winsock1.GetData());
}

void Form3::warn(QStringView cause, const QString& text) {
    m_warnings.warn(lcBoard, cause, text, m_terminal.clock().milliseconds());
}

bool Form3::connected() const {
    return Winsock1.State() == Winsock::sckConnected;
}

void Form3::send(QByteArrayView bytes) {
    Winsock1.SendData(bytes);
}

qint32 Form3::penColor() const {
    return m_terminal.form1().color;
}

void Form3::draw(qint32 color, const std::vector<BoardLine>& lines) {
    BoardPainter(m_terminal.form1().IncomingVideo->image(), color).draw(lines);
}

void Form3::show() {
    m_terminal.form1().IncomingVideo->update();
}

void Form3::clear() {
    m_terminal.form1().IncomingVideo->clear();
}

bool Form3::boardOn() const {
    return m_terminal.form1().WhiteBoard;
}

bool Form3::canSwitch() const {
    const Form1& f1 = m_terminal.form1();
    return f1.Connected && !f1.FileTransfer;
}

// The main window's command switches the indicator and the picture over; with the flag already set it
// sends nothing back.
void Form3::switchBoard(bool on) {
    Form1& f1 = m_terminal.form1();
    f1.WhiteBoard = on;
    f1.press(Command::BoardScreen);
    // The peer starts the video again as it switches off, but its frame travels on the video link and may
    // have come while the board was still on here, and gone unanswered: it is answered now.
    if (!on)
        m_terminal.form2().ResumeVideo();
}

} // namespace tellux
