#pragma once

#include "platform/Winsock.h"

#include <QObject>

namespace tellux {

class Terminal;

// The file link (base port + 1): offering, accepting and receiving files.
class Form4 : public QObject {
    Q_OBJECT

public:
    explicit Form4(Terminal& terminal);
    ~Form4() override;

    // Listens on base port + 1; false when that fails.
    bool Listen();
    // Chooses a file and offers it to the peer.
    void Connect();
    // Tears a transfer down on this side, closes the file link and listens again.
    void CancelSession();

    Winsock Winsock1;

private:
    Terminal& m_terminal;
};

} // namespace tellux
