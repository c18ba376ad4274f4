#include "shell/ChatEntry.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <utility>

namespace tellux {

namespace {
// Characters a text takes once its line breaks are carriage return and line feed.
int wireLength(const QString& text) {
    return static_cast<int>(text.size() + text.count(u'\n'));
}
} // namespace

ChatEntry::ChatEntry(int maxLength, QWidget* parent) : QPlainTextEdit(parent), m_maxLength(maxLength) {
    document()->setUndoRedoEnabled(false);
}

int ChatEntry::room() const {
    int selected = wireLength(textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'));
    return m_maxLength - wireLength(toPlainText()) + selected;
}

void ChatEntry::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The repeats of a key held since it answered a message box are that key's.
        if (event->isAutoRepeat() && !m_enterDown)
            return;
        // A break left by a press whose release went elsewhere is the user's own by now.
        if (!event->isAutoRepeat())
            m_typedBreak = -1;
        m_enterDown = true;
        if (room() >= 2) {
            QTextCursor cursor = textCursor();
            cursor.insertText(QStringLiteral("\n"));
            m_typedBreak = cursor.position() - 1;
        }
        return;
    }
    if (!text.isEmpty() && text.at(0).isPrint() && wireLength(text) > room())
        return;
    QPlainTextEdit::keyPressEvent(event);
}

void ChatEntry::keyReleaseEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
        std::exchange(m_enterDown, false)) {
        QString typed = toPlainText();
        if (m_typedBreak >= 0 && m_typedBreak < typed.size() && typed[m_typedBreak] == u'\n')
            typed.remove(m_typedBreak, 1);
        m_typedBreak = -1;
        emit enterReleased(typed.replace(u'\n', QStringLiteral("\r\n")) + u'\r');
        return;
    }
    QPlainTextEdit::keyReleaseEvent(event);
}

// Tabbing in selects the text, so typing replaces it. The focus that comes back after a dialog, a click
// or the window's activation leaves a half-typed line and its caret alone.
void ChatEntry::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    const bool tabbed = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (tabbed && !toPlainText().isEmpty())
        selectAll();
}

// A key held down here is let go elsewhere; the next release that comes here belongs to another press.
void ChatEntry::focusOutEvent(QFocusEvent* event) {
    m_enterDown = false;
    QPlainTextEdit::focusOutEvent(event);
}

void ChatEntry::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText())
        return;
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Cut what does not fit, never splitting a line break.
    while (!text.isEmpty() && wireLength(text) > room())
        text.chop(1);
    textCursor().insertText(text);
}

} // namespace tellux
