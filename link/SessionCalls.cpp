/*
 * Holds chat and whiteboard calls that arrive before the video link is up, and settles them later.
 * request() answers a call at once when a video peer is known; otherwise it queues a Held entry at
 * the back and re-arms the one alarm. That alarm points at the front entry's deadline, which is
 * the earliest, since every entry is held for the same kHoldMs from when it is added. Held calls
 * leave the list through videoUp(), expire() or dropAll(). turnAway() and refused() log under one
 * warning key and add a line for the call's link.
 */
#include "link/SessionCalls.h"

#include "link/Logging.h"
#include "platform/Winsock.h"

#include <algorithm>

namespace tellux {

namespace {

QString linkName(SessionCalls::Link link) {
    return link == SessionCalls::Link::Chat ? QStringLiteral("Chat") : QStringLiteral("Whiteboard");
}

} // namespace

SessionCalls::SessionCalls(Clock& clock, std::function<QString()> videoPeer,
                           std::function<void(const QString&)> write)
    : m_clock(clock), m_videoPeer(std::move(videoPeer)), m_chatLines(clock, write),
      m_boardLines(clock, write), m_alarm(clock.alarm([this] { expire(); })) {}

// Calls still held go with their sockets, which own them.
SessionCalls::~SessionCalls() = default;

void SessionCalls::request(Link link, Winsock& socket, qint32 requestID, std::function<void(qint32)> accept) {
    const QString address = socket.requestAddress(requestID);
    const QString peer = m_videoPeer();
    if (!peer.isEmpty()) {
        if (address == peer)
            accept(requestID);
        else
            refused(link, address); // the request goes unanswered: the socket turns it away
        return;
    }
    // The same caller calling again replaces its earlier call; beyond the limit the oldest goes.
    const auto same = std::find_if(m_held.begin(), m_held.end(), [&](const Held& call) {
        return call.link == link && call.address == address;
    });
    if (same != m_held.end()) {
        same->socket->refuseRequest(same->requestID);
        m_held.erase(same);
    } else if (held() >= kHeldLimit) {
        // Copied before the erase, because turnAway() still needs the call after it leaves the
        // list.
        const Held oldest = m_held.front();
        m_held.erase(m_held.begin());
        turnAway(oldest);
    }
    socket.holdRequest(requestID);
    m_held.push_back(
        {link, &socket, requestID, address, m_clock.milliseconds() + kHoldMs, std::move(accept)});
    qCDebug(lcLink) << linkName(link) << "call from" << address << "held until the video link is up";
    schedule();
}

void SessionCalls::videoUp(const QString& peer) {
    // The list is taken out before any accept runs, so the loop works on its own copy whatever the
    // callbacks do. With an empty peer, every held call is refused.
    const std::vector<Held> calls = std::exchange(m_held, {});
    m_alarm->cancel();
    for (const Held& call : calls) {
        if (!peer.isEmpty() && call.address == peer) {
            call.accept(call.requestID);
        } else {
            call.socket->refuseRequest(call.requestID);
            refused(call.link, call.address);
        }
    }
}

void SessionCalls::dropAll() {
    // Unlike turnAway(), this refuses without a warning or a chat line.
    for (const Held& call : std::exchange(m_held, {}))
        call.socket->refuseRequest(call.requestID);
    m_alarm->cancel();
}

void SessionCalls::turnAway(const Held& call) {
    call.socket->refuseRequest(call.requestID);
    const QString line = QStringLiteral("%1 call from %2 turned away: no video call came from it.")
                             .arg(linkName(call.link), call.address);
    // turnAway() and refused() share the key "stranger", so their warnings pass through the same
    // gate entry.
    m_warnings.warn(lcLink, u"stranger", line, m_clock.milliseconds());
    (call.link == Link::Chat ? m_chatLines : m_boardLines).add(line);
}

void SessionCalls::refused(Link link, const QString& address) {
    const QString line = QStringLiteral("%1 call refused: it came from %2, which is not the connected peer.")
                             .arg(linkName(link), address);
    m_warnings.warn(lcLink, u"stranger", line, m_clock.milliseconds());
    (link == Link::Chat ? m_chatLines : m_boardLines).add(line);
}

void SessionCalls::expire() {
    const qint64 now = m_clock.milliseconds();
    std::vector<Held> expired;
    // For example, calls held at 0 and 3000 ms expire at 10000 and 13000. The alarm at 10000 takes
    // only the first, and schedule() re-arms for 13000.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->until <= now) {
            expired.push_back(std::move(*it));
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    // The turning away runs only after the list is settled, so the chat lines follow the removals.
    for (const Held& call : expired)
        turnAway(call);
    schedule();
}

void SessionCalls::schedule() {
    if (m_held.empty())
        m_alarm->cancel();
    else
        m_alarm->setAt(m_held.front().until); // the oldest is held the shortest
}

} // namespace tellux
