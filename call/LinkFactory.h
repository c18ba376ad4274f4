#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace tellux {

class Winsock;

// The four links of a call, by their place after the base port.
enum class Link { Video = 0, File = 1, Chat = 2, Whiteboard = 3 };

// The link's name in lines and logs: "video", "file", "chat", "whiteboard".
const char* linkName(Link link);

inline qint64 linkPort(Link link, qint64 base) {
    return base + static_cast<qint64>(link);
}

// How the links of a call are made: the four ports in the clear (ClearLinks), another way between two copies
// of this program, or a fake in tests. The call decides when; a factory decides how. A factory that takes
// connections somewhere else (a port of its own) hands each to the link's socket with
// Winsock::offerConnection, as if it had come to the link's port; one that makes a call another way hands
// the connection, once up, to the socket with Winsock::carry.
class LinkFactory {
public:
    virtual ~LinkFactory() = default;
    // socket (closed or listening) listens for link; false with the reason in socket.lastErrorText().
    virtual bool listen(Winsock& socket, Link link, qint64 base) = 0;
    // socket (closed) calls link of host; false with the reason in socket.lastErrorText(). A call that
    // fails later raises socket's Error event.
    virtual bool call(Winsock& socket, Link link, const QString& host, qint64 base) = 0;
    // Whether the connection request requestID that came to link's socket may be taken; one turned away is
    // refused. A factory that hands on connections of its own may turn away those of the port in the clear.
    virtual bool admits(Winsock& socket, Link link, qint32 requestID) {
        Q_UNUSED(socket);
        Q_UNUSED(link);
        Q_UNUSED(requestID);
        return true;
    }
    // The session has ended and its links are closed: what the factory kept for it goes.
    virtual void sessionEnded() {}
    // The lines that say, as a session starts with peer, what kind of call it is; none by default.
    virtual QStringList sessionLines(const QString& peer) {
        Q_UNUSED(peer);
        return {};
    }
    // Where the factory's lines for the chat display go.
    virtual void setLineSink(std::function<void(const QString&)> sink) { Q_UNUSED(sink); }
};

// Each link on its own port, in the clear.
class ClearLinks final : public LinkFactory {
public:
    bool listen(Winsock& socket, Link link, qint64 base) override;
    bool call(Winsock& socket, Link link, const QString& host, qint64 base) override;
};

} // namespace tellux
