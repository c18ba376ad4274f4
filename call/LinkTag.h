#pragma once

// The tag that opens every sealed link, the first bytes inside its TLS connection to base port + 5:
//
//     "TLXSEAL1"    8 bytes, ASCII
//     link          1 byte: 0 video, 1 file, 2 chat, 3 whiteboard (the place after the base port)
//     session id   16 bytes, random, chosen by the side that calls; every link of a session carries it
//
// 25 bytes in all; the link's own bytes follow at once, exactly as they would on its port in the clear.

#include "call/LinkFactory.h"

#include <QByteArray>
#include <QByteArrayView>

namespace tellux::linktag {

constexpr QByteArrayView kMagic = "TLXSEAL1";
constexpr qsizetype kSessionIdSize = 16;
constexpr qsizetype kSize = 8 + 1 + kSessionIdSize;

QByteArray build(Link link, QByteArrayView sessionId);

struct Read {
    enum Status {
        Incomplete, // every byte so far fits: wait for more
        Bad,        // not a tag: the connection is not one of ours
        Complete,   // the first kSize bytes are a tag
    };
    Status status = Incomplete;
    Link link = Link::Video;
    QByteArray sessionId;
};
// Reads the tag from the first bytes of a connection; bytes beyond kSize are the link's and are left alone.
Read read(QByteArrayView bytes);

} // namespace tellux::linktag
