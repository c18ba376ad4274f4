#include "call/LinkFactory.h"

#include "platform/Winsock.h"

#include <algorithm>

namespace tellux {

const char* linkName(Link link) {
    switch (link) {
    case Link::Video:
        return "video";
    case Link::File:
        return "file";
    case Link::Chat:
        return "chat";
    case Link::Whiteboard:
        return "whiteboard";
    }
    return "";
}

bool ClearLinks::listen(Winsock& socket, Link link, qint64 base) {
    return socket.ListenOn(linkPort(link, base));
}

bool ClearLinks::call(Winsock& socket, Link link, const QString& host, qint64 base) {
    socket.setLocalPort(0);
    // A port out of range stays out of range, so that the socket says so.
    socket.setRemotePort(static_cast<qint32>(std::clamp<qint64>(linkPort(link, base), -1, 65536)));
    socket.setRemoteHost(host);
    return socket.Connect();
}

} // namespace tellux
