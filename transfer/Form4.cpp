#include "transfer/Form4.h"

#include "shell/Form1.h"
#include "shell/Terminal.h"

namespace tellux {

Form4::Form4(Terminal& terminal) : QObject(nullptr), m_terminal(terminal) {
    Winsock1.setBindAddress(terminal.listenAddress());
}

Form4::~Form4() = default;

bool Form4::Listen() {
    if (Winsock1.State() != Winsock::sckClosed)
        Winsock1.Close();
    const qint64 port = m_terminal.form1().basePort() + 1;
    if (port < 0 || port > 65535)
        return false;
    Winsock1.setLocalPort(static_cast<qint32>(port));
    return Winsock1.Listen();
}

void Form4::Connect() {}

void Form4::CancelSession() {
    Winsock1.Close();
    Listen();
}

} // namespace tellux
