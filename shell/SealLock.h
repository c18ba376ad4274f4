#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QRect>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tellux {

class CommandLabel;
class SealedLinks;

// Who is at the other end of a sealed call: the safety number, the peer's key and this side's, a name,
// "Mark verified" and "Forget". It follows the call while it is open.
class IdentityDialog : public QDialog {
    Q_OBJECT

public:
    IdentityDialog(SealedLinks& links, QWidget* parent);

    QLabel* state = nullptr;
    QLabel* safetyNumber = nullptr;
    QLabel* peerKey = nullptr;
    QLabel* ownKey = nullptr;
    QLineEdit* name = nullptr;
    QPushButton* markVerified = nullptr;
    QPushButton* forget = nullptr;
    QCheckBox* onlyEncrypted = nullptr;

private:
    void refresh();

    SealedLinks& m_links;
};

// The lock in the connection panel's title row: what kind of call is up (not sealed, sealed, sealed and
// the peer verified), in its picture, tooltip and accessible name. Clicking it, or its key, opens the
// identity dialog.
class SealLock : public QObject {
    Q_OBJECT

public:
    SealLock(SealedLinks& links, QWidget& window);

    // What the lock says now.
    QString text() const;
    void open();
    IdentityDialog* dialog() const { return m_dialog; }

    static constexpr QRect kPlace{986, 597, 22, 19};
    static QKeySequence key() { return QKeySequence(Qt::CTRL | Qt::Key_6); }

    CommandLabel* button = nullptr;
    QLabel* picture = nullptr;

private:
    void refresh();

    SealedLinks& m_links;
    QWidget& m_window;
    QPointer<IdentityDialog> m_dialog;
};

} // namespace tellux
