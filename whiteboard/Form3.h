#pragma once

#include "platform/Winsock.h"

#include <QObject>
#include <QTimer>

namespace tellux {

class Terminal;

// The whiteboard link (base port + 3) and the drawing shared over the incoming video.
class Form3 : public QObject {
    Q_OBJECT

public:
    explicit Form3(Terminal& terminal);
    ~Form3() override;

    // Listens on base port + 3; false when that fails.
    bool Listen();
    // Calls the peer's whiteboard port, at the address typed in the main window.
    void Connect();
    void ActivateWhiteboard();
    void DeactivateWhiteboard();
    void SendClsCommand();
    // Pointer on the incoming video: a button went down (the pen lifts), or the pointer moved with the
    // button mask Button (1 left, 2 right, 4 middle) to X, Y in twips.
    void PicMouseDown();
    void PicMouseMove(qint16 Button, float X, float Y);

    Winsock Winsock1;
    QTimer Timer1;

private:
    void Winsock1_ConnectionRequest(qint32 requestID);
    void Winsock1_Close();

    Terminal& m_terminal;
};

} // namespace tellux
