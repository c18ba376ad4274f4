#pragma once

// A relay between two terminals on loopback, standing in for a network: this machine has no kernel delay
// queue. It meets the caller on one address and calls the callee from another (or the same), so each side
// sees the relay as its peer. Each TCP link can be held and capped each way; the voice port's datagrams can
// be dropped, a seeded share of them each way.

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tellux::bench {

struct RelayPlan {
    const char* front = nullptr;  // where the caller reaches the relay
    const char* back = nullptr;   // where the relay calls the callee from
    const char* caller = nullptr; // the caller's address, for the voice port
    const char* callee = nullptr;
    int base = 0;                 // the first TCP port relayed
    int links = 4;                // TCP ports relayed from base on
    bool voice = false;           // the voice port (base + 4) too
    int holdUs = 0;               // each read of a link is passed on this long after it came, each way
    double capBytesPerSecond = 0; // each link's rate each way; 0 for none
    double drop = 0;              // the share of the voice port's datagrams dropped, each way
    unsigned seed = 1;            // of the drops
};

// How long one link's reads were held, both ways, counting reads that were not also behind the cap.
struct RelayHold {
    double meanUs = 0;
    double mostUs = 0;
    long reads = 0;
};

class Relay {
public:
    explicit Relay(const RelayPlan& plan);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Told on a thread of the relay when a link has ended both ways.
    void onLinkEnded(std::function<void(const RelayHold&)> told) { m_linkEnded = std::move(told); }

    // Listens and begins to relay; false when an address or port cannot be had.
    bool start();
    // Ends every link and stops; the relay can be destroyed at once.
    void stop();

    quint64 forwarded() const { return m_forwarded; }
    quint64 dropped() const { return m_dropped; }

private:
    struct Pipe;
    void listen();
    void relayLink(int caller, int port);
    void relayVoice();
    void track(int fd);

    RelayPlan m_plan;
    std::function<void(const RelayHold&)> m_linkEnded;
    std::vector<int> m_listeners;
    int m_front = -1, m_back = -1;
    std::mt19937 m_random;
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_forwarded{0}, m_dropped{0};
    std::mutex m_mutex; // guards the two below
    std::vector<int> m_open;
    std::vector<std::thread> m_linkThreads;
    std::thread m_listening, m_voice;
};

} // namespace tellux::bench
