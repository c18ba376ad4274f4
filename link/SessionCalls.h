#pragma once

#include "platform/RefusalLines.h"
#include "platform/Services.h"
#include "platform/WarningGate.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tellux {

class Winsock;

// Every link of a session belongs to the peer of the video link. The chat and whiteboard calls may come
// before the video call (a lost packet delays one call more than the others), so a call on those ports
// that comes while the video link is down is held, unanswered, for up to kHoldMs while the port keeps
// listening. When the video link comes up, the held calls from its peer are taken and all others turned
// away; while it is up, a call from any other address is turned away at once. Every call turned away is
// told in the chat display, through one RefusalLines per link.
class SessionCalls {
public:
    enum class Link { Chat, Whiteboard };

    static constexpr qint64 kHoldMs = 10'000;
    // One held call per address and link (a newer call replaces it), and at most this many in all.
    static constexpr qsizetype kHeldLimit = 16;

    // videoPeer: the address of the video link's peer, empty while that link is down. write: a chat line.
    SessionCalls(Clock& clock, std::function<QString()> videoPeer, std::function<void(const QString&)> write);
    ~SessionCalls();

    // A call came to the port of link, on which socket listens; accept runs the link's own accepting steps.
    void request(Link link, Winsock& socket, qint32 requestID, std::function<void(qint32)> accept);
    // The video link came up with peer.
    void videoUp(const QString& peer);
    // The ports listen anew, call out or close: calls still held are dropped.
    void dropAll();

    qsizetype held() const { return static_cast<qsizetype>(m_held.size()); }

private:
    struct Held {
        Link link;
        Winsock* socket;
        qint32 requestID;
        QString address;
        qint64 until;
        std::function<void(qint32)> accept;
    };
    void turnAway(const Held& call);
    void refused(Link link, const QString& address);
    void expire();
    void schedule();

    Clock& m_clock;
    std::function<QString()> m_videoPeer;
    RefusalLines m_chatLines;
    RefusalLines m_boardLines;
    std::vector<Held> m_held; // oldest first
    std::unique_ptr<Alarm> m_alarm;
    WarningGate m_warnings;
};

} // namespace tellux
