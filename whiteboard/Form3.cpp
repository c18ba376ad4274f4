#include "whiteboard/Form3.h"

#include "call/Call.h"
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "whiteboard/BoardPainter.h"
#include "whiteboard/Logging.h"

namespace tellux {

Form3::Form3(Terminal& terminal)
    : QObject(nullptr), Winsock1(terminal.call().socket(Link::Whiteboard)), m_terminal(terminal),
      m_session(*this, *this, terminal.clock()) {
    Timer1.setInterval(333);
    connect(&Timer1, &QTimer::timeout, this, [this] { m_session.tick(); });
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
    m_terminal.call().callLink(Link::Whiteboard, m_terminal.form1().remoteIP());
}

void Form3::SendClsCommand() {
    m_session.clearBoth();
}

bool Form3::Listen() {
    return m_terminal.call().listenOn(Link::Whiteboard);
}

void Form3::PicMouseDown() {
    m_session.penDown();
}

void Form3::PicMouseMove(qint16 Button, float X, float Y) {
    if (Button < 1)
        return;
    m_session.penMove(X, Y);
}

void Form3::linkUp() {
    m_session.linkUp();
    Timer1.start();
}

void Form3::Winsock1_DataArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    m_session.receive(Winsock1.GetData());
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
