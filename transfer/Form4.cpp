#include "transfer/Form4.h"

#include "shell/Form1.h"
#include "shell/Terminal.h"

namespace tellux {

Form4::Form4(Terminal& terminal) : QObject(nullptr), m_terminal(terminal) {
    Winsock1.setBindAddress(terminal.listenAddress());
}

Form4::~Form4() = default;

bool Form4::Listen() {
    return Winsock1.ListenOn(m_terminal.form1().basePort() + 1);
}

void Form4::Connect() {}

void Form4::CancelSession() {
    Winsock1.Close();
    Listen();
}

} // namespace tellux
