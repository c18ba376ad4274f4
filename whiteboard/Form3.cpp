#include "whiteboard/Form3.h"

#include "shell/Form1.h"
#include "shell/Terminal.h"

namespace tellux {

Form3::Form3(Terminal& terminal) : QObject(nullptr), m_terminal(terminal) {
    Winsock1.setBindAddress(terminal.listenAddress());
    Timer1.setInterval(333);
    connect(&Winsock1, &Winsock::ConnectionRequest, this, &Form3::Winsock1_ConnectionRequest);
    connect(&Winsock1, &Winsock::CloseEvent, this, &Form3::Winsock1_Close);
}

Form3::~Form3() = default;

bool Form3::Listen() {
    return Winsock1.ListenOn(m_terminal.form1().basePort() + 3);
}

void Form3::Connect() {
    if (Winsock1.State() != Winsock::sckClosed)
        Winsock1.Close();
    const Form1& f1 = m_terminal.form1();
    Winsock1.setLocalPort(0);
    Winsock1.setRemoteHost(f1.RemoteIP->text());
    Winsock1.setRemotePort(static_cast<qint32>(f1.basePort() + 3));
    (void)Winsock1.Connect();
}

void Form3::Winsock1_ConnectionRequest(qint32 requestID) {
    if (Winsock1.State() != Winsock::sckClosed)
        Winsock1.Close();
    (void)Winsock1.Accept(requestID);
}

void Form3::Winsock1_Close() {
    Timer1.stop();
    // A session's end listens again by itself; a stray caller outside a session must not leave the port
    // deaf until then.
    if (!m_terminal.form1().Connected && !Listen())
        m_terminal.form1().lblPort[1]->show();
}

void Form3::ActivateWhiteboard() {}
void Form3::DeactivateWhiteboard() {}
void Form3::SendClsCommand() {}
void Form3::PicMouseDown() {}
void Form3::PicMouseMove(qint16, float, float) {}

} // namespace tellux
