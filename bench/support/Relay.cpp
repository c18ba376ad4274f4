/*
 * Relays TCP links and one UDP voice port between a caller and a callee, delaying and rate-capping
 * TCP data and dropping a seeded share of datagrams. start binds the listeners and voice sockets,
 * then a listening thread accepts calls and gives each its own link thread, which dials the callee
 * and runs two Pipes, each a reader thread and a writer thread sharing a queue. stop sets m_stop,
 * joins the listener and voice threads, shuts down every tracked socket so the pipes' reads end,
 * and joins the link threads before closing descriptors.
 */
#include "bench/support/Relay.h"

#include "bench/support/Processes.h"
#include "bench/support/Sockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>

namespace tellux::bench {

namespace {

// One read, stamped in steady seconds; an empty vector is pushed on end of input or a read error
// and tells the writer to half-close and return.
struct Piece {
    double arrived;
    std::vector<char> bytes; // empty: the end
};

} // namespace

// One direction of one link: a thread reads and stamps, another holds each read until its time and writes
// it at no more than the cap.
struct Relay::Pipe {
    // holdUs becomes seconds (500 gives 0.0005).
    Pipe(int from_, int to_, const RelayPlan& plan)
        : from(from_), to(to_), hold(plan.holdUs / 1e6), cap(plan.capBytesPerSecond) {}
    int from;
    int to;
    double hold;
    double cap;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Piece> pieces;
    // Seconds held by reads that left at their own time, summed and at most; reads counts them.
    double heldTotal = 0, heldMost = 0;
    long reads = 0;

    void readSide() {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            // Blocks with no timeout; it ends only when the peer closes or the socket is shut down
            // by stop or by writeSide.
            const ssize_t got = ::read(from, buffer.data(), buffer.size());
            const double t = steadySeconds();
            std::lock_guard lock(mutex);
            // Stamped before taking the lock, so time spent waiting for the writer's lock counts
            // toward the hold.
            pieces.push_back(
                {t, got > 0 ? std::vector<char>(buffer.data(), buffer.data() + got) : std::vector<char>()});
            wake.notify_one();
            // The end marker is queued before returning, so the writer always gets one and exits.
            if (got <= 0)
                return;
        }
    }
    void writeSide() {
        double free = 0; // when the capped link is free again
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex);
                // The reader's final empty piece guarantees this wait ends.
                wake.wait(lock, [&] { return !pieces.empty(); });
                piece = std::move(pieces.front());
                pieces.pop_front();
            }
            if (piece.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            // A piece leaves at arrival plus hold, or later while the cap still occupies the link:
            // arrival 2.0000 s, hold 0.0005 s and free 2.0010 s give 2.0010 s.
            const double due = std::max(piece.arrived + hold, free);
            // Whole seconds and nanoseconds of an absolute deadline; the sleep is retried when a
            // signal interrupts it.
            const timespec at{time_t(due), long((due - double(time_t(due))) * 1e9)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            const double sent = steadySeconds();
            if (piece.arrived + hold >= free) { // held for its time, not behind the cap
                heldTotal += sent - piece.arrived;
                heldMost = std::max(heldMost, sent - piece.arrived);
                ++reads;
            }
            // The link stays busy for the piece's size over the cap from when it went out: 64 KiB
            // at 12.5 MB/s adds about 5.2 ms.
            free = std::max(due, sent) + (cap > 0 ? double(piece.bytes.size()) / cap : 0);
            if (!writeAll(to, piece.bytes.data(), long(piece.bytes.size()))) {
                ::shutdown(from, SHUT_RD);
                return;
            }
        }
    }
};

// Drops are drawn from a generator seeded by the plan, so one seed gives the same decisions for
// the same order of datagrams.
Relay::Relay(const RelayPlan& plan) : m_plan(plan), m_random(plan.seed) {}

Relay::~Relay() {
    stop();
}

bool Relay::start() {
    // Ports run from base to base + links - 1; on failure the listeners already opened stay in
    // m_listeners for stop to close.
    for (int i = 0; i < m_plan.links; ++i) {
        const int fd = listenOn(m_plan.front, m_plan.base + i);
        if (fd < 0)
            return false;
        m_listeners.push_back(fd);
    }
    if (m_plan.voice) {
        m_front = udpOn(m_plan.front, m_plan.base + 4);
        m_back = udpOn(m_plan.back, m_plan.base + 4);
        if (m_front < 0 || m_back < 0)
            return false;
        m_voice = std::thread([this] { relayVoice(); });
    }
    m_listening = std::thread([this] { listen(); });
    return true;
}

void Relay::stop() {
    // Set first: the listening and voice loops see it within one 50 ms poll, and track shuts down
    // links that begin afterwards.
    m_stop = true;
    if (m_listening.joinable())
        m_listening.join();
    if (m_voice.joinable())
        m_voice.join();
    // Link threads are moved out under the lock but joined after it is released, since each takes
    // the lock itself as it ends.
    std::vector<std::thread> links;
    {
        std::lock_guard lock(m_mutex);
        // A link's reads end once its sockets are shut down.
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
        links.swap(m_linkThreads);
    }
    for (std::thread& t : links)
        t.join();
    for (int fd : m_listeners)
        ::close(fd);
    for (int fd : {m_front, m_back})
        if (fd >= 0)
            ::close(fd);
    m_listeners.clear();
    // Reset so a second stop, as from the destructor after an explicit one, closes nothing twice.
    m_front = m_back = -1;
}

void Relay::track(int fd) {
    std::lock_guard lock(m_mutex);
    // A link tracked after stop's shutdown pass is shut down here, so its pipes end and stop's
    // join returns.
    if (m_stop)
        ::shutdown(fd, SHUT_RDWR);
    m_open.push_back(fd);
}

void Relay::listen() {
    while (!m_stop) {
        std::vector<pollfd> ready;
        for (int fd : m_listeners)
            ready.push_back({fd, POLLIN, 0});
        if (::poll(ready.data(), ready.size(), 50) <= 0)
            continue;
        for (std::size_t i = 0; i < ready.size(); ++i) {
            if (!(ready[i].revents & POLLIN))
                continue;
            // Index i lines up with m_listeners, so the caller dialed port base + i.
            const int caller = ::accept(m_listeners[i], nullptr, nullptr);
            if (caller < 0)
                continue;
            std::lock_guard lock(m_mutex);
            // Added under m_mutex because stop swaps this vector out under it.
            m_linkThreads.emplace_back(
                [this, caller, port = m_plan.base + int(i)] { relayLink(caller, port); });
        }
    }
}

void Relay::relayLink(int caller, int port) {
    // Dials the callee on the same port from the back address, so the callee sees the relay as its
    // peer.
    const int callee = callFrom(m_plan.back, m_plan.callee, port);
    if (callee < 0) {
        ::close(caller);
        return;
    }
    noDelay(caller);
    track(caller);
    track(callee);
    // Both pipes live on this frame; all four threads capture them by reference and are joined
    // before they go out of scope.
    Pipe there{caller, callee, m_plan};
    Pipe back{callee, caller, m_plan};
    std::thread threads[] = {std::thread([&] { there.readSide(); }), std::thread([&] { there.writeSide(); }),
                             std::thread([&] { back.readSide(); }), std::thread([&] { back.writeSide(); })};
    for (std::thread& t : threads)
        t.join();
    {
        std::lock_guard lock(m_mutex);
        // Untracked before closing, so stop never shuts down a descriptor number that may since be
        // reused.
        std::erase(m_open, caller);
        std::erase(m_open, callee);
    }
    ::close(caller);
    ::close(callee);
    const long reads = there.reads + back.reads;
    // heldTotal of 0.06 s over 100 reads gives a mean of 600 us; a link with no counted reads
    // reports nothing.
    if (m_linkEnded && reads > 0)
        m_linkEnded({(there.heldTotal + back.heldTotal) / double(reads) * 1e6,
                     std::max(there.heldMost, back.heldMost) * 1e6, reads});
}

void Relay::relayVoice() {
    std::vector<char> buffer(256 * 1024);
    // The caller's port as the first datagram from it says, which a router may have changed.
    sockaddr_in callerVoice = address(m_plan.caller, m_plan.base + 4);
    const sockaddr_in calleeVoice = address(m_plan.callee, m_plan.base + 4);
    while (!m_stop) {
        pollfd fds[] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0)
            continue;
        // Index 0 is the front socket, facing the caller; 1 is the back, facing the callee.
        for (const bool fromCaller : {true, false}) {
            const pollfd& p = fds[fromCaller ? 0 : 1];
            if (!(p.revents & POLLIN))
                continue;
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            const ssize_t n = ::recvfrom(p.fd, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&sender), &length);
            if (n < 0)
                continue;
            if (fromCaller)
                callerVoice = sender;
            // The draw lies in [0, 1), so a drop of 0 drops nothing; both directions share the one
            // generator.
            if (std::uniform_real_distribution<double>(0, 1)(m_random) < m_plan.drop) {
                ++m_dropped;
                continue;
            }
            // Caller datagrams leave from the back socket toward the callee, callee datagrams from
            // the front toward the caller.
            const sockaddr_in& to = fromCaller ? calleeVoice : callerVoice;
            ::sendto(fromCaller ? m_back : m_front, buffer.data(), std::size_t(n), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ++m_forwarded;
        }
    }
}

} // namespace tellux::bench
