#pragma once

// The file link (base port + 1) carries three-letter words and raw file chunks, with nothing that marks
// where one message ends:
//
//   "REQ" + size + path   offer: size as exactly ten decimal digits with leading zeros, then the sender's
//                         full path (Windows-1252, backslashes), up to the end of the message
//   "ACC" / "CAN"         the offer accepted / a refusal or cancel (either way)
//   1..1024 bytes         the next chunk of the file, each answered by
//   "RED"                 the receiver has written it and wants the next
//   "CLO"                 the sender's end of file, after the last "RED"
//
// Stop and wait: one chunk at most is unanswered at any time; the last chunk holds the remaining 1 to
// 1024 bytes, and no chunk is ever empty.
//
// Streaming, between two copies of this program. Our receiver accepts with "ACC" followed at once by
// kStreamMarker, "+stream1": eight bytes with no capital letter, so that a peer which reads a message by
// its first three letters reads "ACC", and no word can be found inside the marker. Our sender that finds
// exactly the marker right after "ACC" streams:
//
//   file bytes            back to back, as fast as the link takes them
//   "CLO"                 after the last byte
//
// The receiver cannot tell which kind of sender it has, so it still answers "RED" for every 1024 bytes
// (all those due after one read in one write); a streaming sender counts them and sends nothing more. A
// word inside the announced size would be data, so a streaming sender cancels by closing the link, and a
// receiver takes a close before the announced size as a cancel. A sender that finds a bare "ACC" (any
// other peer) waits for every "RED", as above.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <initializer_list>

namespace tellux::transfer {

inline constexpr char kRequest[] = "REQ";
inline constexpr char kAccept[] = "ACC";
inline constexpr char kCancel[] = "CAN";
inline constexpr char kReady[] = "RED";
inline constexpr char kClose[] = "CLO";

inline constexpr char kStreamMarker[] = "+stream1";

inline constexpr qsizetype kWordLength = 3;
inline constexpr qsizetype kChunkSize = 1024;
// "REQ" and the ten digits of the size.
inline constexpr qsizetype kRequestHeader = 13;
// The longest request taken: "REQ", ten digits and a long path.
inline constexpr qsizetype kLongestRequest = kRequestHeader + 4096;
// The largest file offered: a peer that counts in 32 bits would end a bigger one broken, silently.
inline constexpr qint64 kLargestOffer = 2147483647;

// Whether a file of this size may be offered; tooLargeLine() says why not.
inline bool offerable(qint64 size) {
    return size <= kLargestOffer;
}
// The chunks of 1024 bytes (the last one shorter) that the first count of size bytes complete.
inline qint64 chunksIn(qint64 count, qint64 size) {
    return count >= size ? (size + kChunkSize - 1) / kChunkSize : count / kChunkSize;
}

// The lines the chat display shows of a transfer that ends otherwise than well, on either side.
// The peer's "CAN", and a receiver's transfer that ended before the file was complete.
QString cancelledLine();
// The sender's, when its file cannot have reached the peer.
QString notArrivedLine();
// The sender's, above the cancel line, when the peer refused the offer before accepting it.
QString refusedLine();
QString refusedEmptyLine();
QString tooLargeLine();

enum class Message { Request, Accept, Cancel, Ready, Close, Data };

// What a message is by its first three bytes, compared case-sensitively; anything else is data.
Message classify(QByteArrayView bytes);
// True when bytes (one or two of them) could be the start of the given words.
bool couldStartWord(QByteArrayView bytes, std::initializer_list<const char*> words);

// "REQ", the size as ten digits (the last ten of a longer number), and the path with its separators
// turned into backslashes, so a peer that takes the name after the last backslash finds it.
QByteArray buildRequest(qint64 size, const QString& path);

struct Request {
    // The numeric value of the ten digits; 0 when they hold no positive number.
    qint64 size = 0;
    // The text after the path's last backslash or slash, not yet checked.
    QString name;
};
// Reads a complete request (at least kRequestHeader bytes, starting with "REQ").
Request parseRequest(QByteArrayView bytes);

// Why a name from the peer cannot be a file name in the incoming folder, as a few words for the user;
// empty when it can.
QString nameProblem(const QString& name);

} // namespace tellux::transfer
