#pragma once

#include <QPlainTextEdit>

namespace tellux {

// The multi-line chat entry. Line breaks count as carriage return and line feed, as on the wire, and
// the text never grows past maxLength characters counted that way.
class ChatEntry : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ChatEntry(int maxLength, QWidget* parent = nullptr);

signals:
    // Enter was released: message is what to send. Enter typed a line break at the caret when it went
    // down (unless the entry was too full to take one), once for each repeat of a held key; the last of
    // these is taken out again, wherever it was typed, and the message is the rest followed by one
    // carriage return. Only a key that went down here counts: the release of a key that answered a
    // message box comes here once the box has closed.
    void enterReleased(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int room() const;

    int m_maxLength;
    // Enter went down here and has not been let go, nor has the focus left meanwhile.
    bool m_enterDown = false;
    // Where the last line break typed by Enter stands, while Enter is down.
    int m_typedBreak = -1;
};

} // namespace tellux
