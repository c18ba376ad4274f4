#pragma once

#include <QStringView>

namespace tellux::reach {

// Whether a caller's address (as the socket gives it: dotted IPv4, IPv6, or IPv4 mapped into IPv6) lies
// outside the local networks: not loopback, not link-local, not a private range (10/8, 172.16/12,
// 192.168/16, fc00::/7). While the router forwards the ports, such a call waits for the user's Accept.
// Text that is no address counts as outside: when in doubt, ask.
bool isOutside(QStringView address);

} // namespace tellux::reach
