#pragma once

#include <QPlainTextEdit>

namespace tellux {

// The multi-line chat entry. Line breaks count as carriage return and line feed, as on the wire, and
// the text never grows past maxLength characters counted that way.
class ChatEntry : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ChatEntry(int maxLength, QWidget* parent = nullptr);

    // The text with carriage return and line feed for every line break.
    QString text() const;

signals:
    // Enter was pressed. lineText is the text as it stands once Enter has typed its line break at the
    // caret (or unchanged when the entry is too full to take one).
    void enterPressed(const QString& lineText);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int room() const;

    int m_maxLength;
};

} // namespace tellux
