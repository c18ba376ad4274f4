/*
 * Turns the three termination signals into the Qt signal requested on the event loop. It does this
 * through a socket pair: the handler writes one byte to one end, and a notifier on the other end
 * reads it and emits requested. Only one instance at a time installs the handlers, because the
 * descriptors are global.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tellux {

namespace {

// A signal handler may only write to a descriptor; this one is process plumbing, not program state.
int g_signalFds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // write is one of the few calls allowed in a signal handler; a failed write is ignored.
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // A second instance, created while the first lives, leaves m_notifier null and so does nothing
    // on destruction.
    if (g_signalFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        // Reading drains the byte, so the notifier does not fire again for the same signal.
        [[maybe_unused]] const ssize_t got = ::read(g_signalFds[1], &byte, 1);
        emit requested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::signal(sig, SIG_DFL);
    delete m_notifier;
    ::close(g_signalFds[0]);
    ::close(g_signalFds[1]);
    // Resetting lets a later instance install the handlers again.
    g_signalFds[0] = g_signalFds[1] = -1;
}

} // namespace tellux
