#pragma once

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QtGlobal>

class QTcpSocket;

namespace tellux {

// Direct delivery for the socket control, for a handler that never runs an event loop or a modal box of
// its own and answers every read at once (a stop-and-wait data phase; a debug build stops when an event
// loop runs inside the handler): DataArrival is raised straight from the socket's readiness instead of
// through the event loop, and sends are written to the system at once. After the handler has answered,
// the peer's next bytes are waited for on this connection alone, up to kWaitMs, and delivered the same
// way, for up to kVisitMs before the event loop gets its turn again. A wait in vain (a slow peer, or one
// on this very event loop) stops the waiting for kRestMs. Off by default.
//
// Stop and wait: the handler's answer is followed by the peer's next message within a fraction of a
// millisecond. Waiting for it in a read of this one descriptor costs a fraction of a turn of the event
// loop over every descriptor of the program, and the turn still comes after a few milliseconds.
class DirectDelivery {
public:
    static constexpr int kVisitMs = 4;
    static constexpr int kWaitMs = 2;
    static constexpr int kRestMs = 50;

    // The socket control served: its connection, its inbox and its events.
    class Served {
    public:
        virtual ~Served() = default;
        // The connection; null without one.
        virtual QTcpSocket* connection() const = 0;
        virtual bool connected() const = 0;
        // Takes bytes read from the system into the inbox.
        virtual void keep(QByteArrayView bytes) = 0;
        virtual bool inboxEmpty() const = 0;
        // Raises DataArrival for the bytes in the inbox: true when there may be more to raise it for.
        virtual bool deliver() = 0;
        // A read failed with the system's error (errno): raise it as the socket would have.
        virtual void readFailed(int error) = 0;
    };

    explicit DirectDelivery(Served& served) : m_served(served) {}
    DirectDelivery(const DirectDelivery&) = delete;
    DirectDelivery& operator=(const DirectDelivery&) = delete;

    void setOn(bool on) { m_on = on; }
    bool isOn() const { return m_on; }
    // True while arrivals are being served: the serving loop delivers what comes.
    bool serving() const { return m_serving; }
    // A new connection: no rest carried over.
    void restart() { m_rest = QDeadlineTimer(); }

    // Delivers the inbox, and then what the peer sends next while it comes quickly. True when bytes may
    // be left for the event loop to deliver.
    bool serve();
    // Writes to the system at once, without the socket's own buffer: each pass through it switches the
    // write notifier on and off, and each switch wakes the event loop once more. Returns the bytes taken;
    // the socket's own path sends the rest and reports any failure.
    qsizetype sendNow(QTcpSocket& socket, QByteArrayView data);
    // The connection's reads back to never blocking, before the socket reads, writes or closes itself.
    void unblockReads();

private:
    bool receiveNow();
    bool blockReads(int fd);

    Served& m_served;
    bool m_on = false;
    bool m_serving = false;
    // The descriptor whose reads block (with a timeout) while it is served; -1 for none.
    int m_blockingDescriptor = -1;
    QDeadlineTimer m_rest;
};

} // namespace tellux
