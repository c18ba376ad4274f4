/*
 * Puts each new chat line at the top of a plain text display, breaks its long runs, trims it and
 * then the whole display to line and character limits, and after enough added text rebuilds the
 * document from its raw text while keeping the scroll position.
 */
#include "link/ChatDisplay.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tellux {

namespace {

// A break goes before the character that would make the run longer than kLongestLine, and each
// newline restarts the count: with a limit of 3, "abcdefg" becomes "abc\ndef\ng".
QString breakLongLines(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / ChatDisplay::kLongestLine);
    qsizetype column = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            column = 0;
        } else if (column == ChatDisplay::kLongestLine) {
            out += u'\n';
            column = 1;
        } else {
            ++column;
        }
        out += c;
    }
    return out;
}

// The text up to and with its count-th line break: everything after it would leave the display at once.
QString firstLines(QString text, int count) {
    qsizetype from = 0;
    for (int i = 0; i < count; ++i) {
        from = text.indexOf(u'\n', from);
        if (from < 0)
            return text;
        ++from;
    }
    text.truncate(from);
    return text;
}

} // namespace

ChatDisplay::ChatDisplay(QPlainTextEdit& screen) : m_screen(screen) {}

void ChatDisplay::addLine(const QString& text) {
    QString line = text.left(kCharacterLimit);
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove(u'\r');
    // Cutting to kCharacterLimit again is needed because the inserted breaks add characters; the
    // trailing newline keeps the new text apart from the older line under it.
    line = firstLines(breakLongLines(line) + u'\n', kLineLimit).left(kCharacterLimit);

    QTextDocument* document = m_screen.document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line);
    // The oldest lines, at the bottom, give way.
    if (document->blockCount() > kLineLimit) {
        const QTextBlock last = document->findBlockByNumber(kLineLimit - 1);
        // A block's length includes its separator, so minus one lands at the end of its text, and
        // the removal leaves exactly kLineLimit blocks.
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (document->characterCount() > kCharacterLimit) {
        cursor.setPosition(kCharacterLimit);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }

    m_addedSinceRebuild += line.size();
    // The scroll value is saved and set again because setPlainText replaces the whole document.
    if (m_addedSinceRebuild > kRebuildAfter) {
        m_addedSinceRebuild = 0;
        QScrollBar* scroll = m_screen.verticalScrollBar();
        const int at = scroll->value();
        document->setPlainText(document->toRawText()); // toPlainText would turn no-break spaces into spaces
        scroll->setValue(at);
    }
}

} // namespace tellux
