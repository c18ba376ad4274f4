#include "whiteboard/Form3.h"

#include "link/Form2.h"
#include "link/SessionCalls.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "whiteboard/BatchText.h"
#include "whiteboard/BoardPainter.h"
#include "whiteboard/LZW_Compress.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBoard, "tellux.whiteboard", QtWarningMsg)

namespace tellux {

Form3::Form3(Terminal& terminal) : QObject(nullptr), m_terminal(terminal) {
    Winsock1.setBindAddress(terminal.listenAddress());
    Timer1.setInterval(333);
    connect(&Timer1, &QTimer::timeout, this, &Form3::Timer1_Timer);
    connect(&Winsock1, &Winsock::ConnectionRequest, this, &Form3::Winsock1_ConnectionRequest);
    connect(&Winsock1, &Winsock::ConnectEvent, this, &Form3::Winsock1_Connect);
    connect(&Winsock1, &Winsock::CloseEvent, this, &Form3::Winsock1_Close);
    connect(&Winsock1, &Winsock::DataArrival, this, &Form3::Winsock1_DataArrival);
    ResetSendBuffer();
}

Form3::~Form3() = default;

void Form3::ActivateWhiteboard() {
    Form1& f1 = m_terminal.form1();
    f1.WhiteBoard = true;
    f1.IncomingVideo->clear();
    if (Winsock1.State() == Winsock::sckConnected)
        Winsock1.SendData(board::kActivate);
    ResetSendBuffer();
}

void Form3::DeactivateWhiteboard() {
    Form1& f1 = m_terminal.form1();
    f1.WhiteBoard = false;
    if (Winsock1.State() == Winsock::sckConnected)
        Winsock1.SendData(board::kDeactivate);
    f1.IncomingVideo->show();
    // Points still waiting go out with the next tick. The video exchange starts again from here.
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
        qCDebug(lcBoard) << "cannot call the whiteboard port:" << Winsock1.lastErrorText();
}

void Form3::SendClsCommand() {
    SendBuffer += batch::kClear;
}

bool Form3::Listen() {
    return Winsock1.ListenOn(m_terminal.form1().basePort() + 3);
}

void Form3::PicMouseDown() {
    LastX = LastY = -1;
    SendBuffer += batch::kPenUp;
}

void Form3::PicMouseMove(qint16 Button, float X, float Y) {
    if (Button < 1)
        return;
    Form1& f1 = m_terminal.form1();
    // A batch has one colour: the points drawn after a change of colour go in a batch of their own, so
    // the peer draws them in the colour they have here.
    if (f1.color != m_batchColor) {
        if (m_batchHasPoints)
            m_closed.append(std::exchange(SendBuffer, batch::colorPrefix(f1.color)));
        else
            SendBuffer.replace(0, qMin(SendBuffer.size(), batch::kPrefixLength),
                               batch::colorPrefix(f1.color));
        m_batchColor = f1.color;
    }
    SendBuffer += batch::pointItem(X, Y);
    m_batchHasPoints = true;
    // Drawn from the point as the peer reads it, so both boards get the same pixels.
    const qint16 x = batch::toTwips(X);
    const qint16 y = batch::toTwips(Y);
    {
        BoardPainter painter(f1.IncomingVideo->image(), f1.color);
        if (LastX < 0 || LastY < 0)
            painter.dot(x, y);
        else
            painter.line(LastX, LastY, x, y);
    }
    f1.IncomingVideo->update();
    LastX = x;
    LastY = y;
}

// Drawing not sent yet is dropped, also a batch closed by a change of colour.
void Form3::ResetSendBuffer() {
    m_batchColor = m_terminal.form1().color;
    SendBuffer = batch::colorPrefix(m_batchColor);
    m_batchHasPoints = false;
    m_closed.clear();
}

// At most one batch a tick: the peer tells batches apart only by the time between them, and two in one
// read would decompress as one.
void Form3::Timer1_Timer() {
    QByteArray text;
    if (!m_closed.isEmpty()) {
        text = m_closed.takeFirst();
    } else {
        if (SendBuffer.size() <= batch::kPrefixLength)
            return;
        text = SendBuffer;
        // The next batch starts with the colour current now.
        ResetSendBuffer();
    }
    const QByteArray bytes = Compress(text);
    if (Winsock1.State() == Winsock::sckConnected)
        Winsock1.SendData(bytes);
    else
        qCDebug(lcBoard) << "no link: dropped a batch of" << text.size() << "characters";
}

void Form3::Winsock1_Close() {
    Timer1.stop();
    // A session's end listens again by itself; a stray caller outside a session must not leave the port
    // deaf until then.
    if (!m_terminal.form1().Connected && !Listen()) {
        qCDebug(lcBoard) << "cannot listen again:" << Winsock1.lastErrorText();
        m_terminal.form1().setPortWarning(true);
    }
}

void Form3::Winsock1_Connect() {
    m_peerPen.lift();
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
        qCDebug(lcBoard) << "cannot accept:" << Winsock1.lastErrorText();
        return;
    }
    m_peerPen.lift();
    Timer1.start();
}

void Form3::Winsock1_DataArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    // Each read is one message, except that switch words joined to either end of it are split off.
    const QByteArray read = Winsock1.GetData();
    const board::LinkRead parts = board::splitRead(read);
    for (const board::Switch word : parts.before)
        followSwitch(word);
    if (!parts.batch.isEmpty()) {
        RetainedPicture* picture = m_terminal.form1().IncomingVideo;
        const batch::Batch drawn = drawReceivedBatch(parts.batch, m_peerPen, picture->image());
        if (drawn.cut)
            qCDebug(lcBoard) << "drew" << drawn.points.size() << "points of a batch and left the rest";
        // The clear comes after the batch's points, whatever their place in the text.
        if (drawn.clear)
            picture->clear();
        else
            picture->update();
    }
    for (const board::Switch word : parts.after)
        followSwitch(word);
}

// The peer switched its board on or off; the main window's command then switches the indicator and the
// picture over, and with the flag already set it sends nothing back.
void Form3::followSwitch(board::Switch word) {
    Form1& f1 = m_terminal.form1();
    const bool on = word == board::Switch::On;
    // Asking for the state this side is in changes nothing, so two sides that switch at once converge.
    if (on == f1.WhiteBoard)
        return;
    // Where the command would refuse (no session, a file transfer), the flag stays with the indicator.
    if (!f1.Connected || f1.FileTransfer) {
        qCDebug(lcBoard) << "ignored a switch while the board command is refused";
        return;
    }
    f1.WhiteBoard = on;
    if (on)
        ResetSendBuffer();
    f1.Button_Click(16);
    // The peer starts the video again as it switches off, but its frame travels on the video link and may
    // have come while the board was still on here, and gone unanswered: it is answered now.
    if (!on)
        m_terminal.form2().ResumeVideo();
}

} // namespace tellux
