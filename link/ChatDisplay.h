#pragma once

#include <QString>

class QPlainTextEdit;

namespace tellux {

// The rules of the chat display: every line goes on top, and what the display keeps is bounded in
// characters and in lines, whatever a peer sends. The display is never trimmed below these bounds.
class ChatDisplay {
public:
    explicit ChatDisplay(QPlainTextEdit& screen);

    // Puts text, then a line break, on top. A carriage return and line feed in the text is a line break;
    // a lone carriage return shows as nothing.
    void addLine(const QString& text);

    static constexpr qsizetype kCharacterLimit = 200'000;
    static constexpr int kLineLimit = 5'000;
    // Laying out one very long wrapped line takes time that grows with its square, so a peer could freeze
    // the window with a single read. No line the chat entry makes comes near this length.
    static constexpr qsizetype kLongestLine = 2'000;

private:
    QPlainTextEdit& m_screen;
    // The text document never gives back the memory of a removed line break, so a stream of empty lines
    // would grow it without end: after this much text the display is built anew from what it shows.
    static constexpr qsizetype kRebuildAfter = 4 * kCharacterLimit;
    qsizetype m_addedSinceRebuild = 0;
};

} // namespace tellux
