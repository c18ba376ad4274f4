#pragma once

// The chat link (base port + 2): lines of Windows-1252 text with nothing around them. A side that accepts
// the call greets with "<name> connected..." and a CR LF; every line after that is "<name>: <text>"
// without an end of its own. A read is shown as one line, as it came.

#include <QByteArrayView>
#include <QString>

namespace tellux {

// The chat link as the session sees it.
class ChatLink {
public:
    virtual ~ChatLink() = default;
    virtual bool connected() const = 0;
    virtual void send(QByteArrayView bytes) = 0;
};

// The chat display and the user's attention.
class ChatView {
public:
    virtual ~ChatView() = default;
    // A line of this side's.
    virtual void write(const QString& line) = 0;
    // A line of the peer's: the user's attention is called to it too.
    virtual void writeFromPeer(const QString& line) = 0;
};

class ChatSession {
public:
    ChatSession(ChatLink& link, ChatView& view) : m_link(link), m_view(view) {}

    // This side accepted the peer's call.
    void greet(const QString& userName);
    // The user typed text. The display shows what goes on the wire: a character without a byte there
    // shows as "?". Empty text sends and shows nothing.
    void say(const QString& userName, const QString& text);
    // Bytes of one read from the peer.
    void receive(QByteArrayView bytes);

private:
    ChatLink& m_link;
    ChatView& m_view;
};

} // namespace tellux
