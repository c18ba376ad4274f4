#pragma once

// Plain sockets for the benchmarks' references and relays, where Qt would be part of what is measured.

#include <netinet/in.h>

namespace tellux::bench {

sockaddr_in address(const char* ip, int port);
// Sends Nagle's algorithm away, so that small writes leave at once.
void noDelay(int fd);
// A listening TCP socket on ip and port; -1 when it cannot be had.
int listenOn(const char* ip, int port);
// A TCP connection from localIp to ip and port, with noDelay; -1 when refused.
int callFrom(const char* localIp, const char* ip, int port);
// A UDP socket bound to ip and port; -1 when it cannot be had.
int udpOn(const char* ip, int port);
// Reads exactly length bytes; false at the end or on an error first.
bool readExactly(int fd, char* buffer, long length);
// Writes all of buffer; false when the connection went first.
bool writeAll(int fd, const char* buffer, long length);

} // namespace tellux::bench
