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
//
// Resuming, between two copies. A receiver that holds the first part of the offered file from a broken
// transfer of the same peer (same name and size, and a sender that streamed) proposes to go on from there,
// right after the stream marker, in the same write:
//
//   "+resume" + offset + hash   offset: 16 lower-case hex digits, a whole number of 1024-byte chunks,
//                               above 0 and below the size; hash: SHA-256 of the file's first offset
//                               bytes as 64 lower-case hex digits
//
// A sending copy that finds the proposal answers before its first file byte:
//
//   "+from" + offset            16 lower-case hex digits: the proposed offset when its own file's first
//                               bytes have that hash, 0 otherwise
//
// and streams from there. The chunks before the offset count as sent and confirmed on both sides. A
// sender that answers otherwise (an older copy, which streams from the start) is taken to start from 0.
// A receiver proposes only to a peer that streamed before, so no other peer sees more than today's accept.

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
inline constexpr char kResumeProposal[] = "+resume";
inline constexpr char kResumeAnswer[] = "+from";
// "+resume", the offset and the hash; "+from" and the offset.
inline constexpr qsizetype kResumeProposalLength = 7 + 16 + 64;
inline constexpr qsizetype kResumeAnswerLength = 5 + 16;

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

// The receiver's proposal to go on from offset, and the sender's answer.
QByteArray buildResumeProposal(qint64 offset, QByteArrayView sha256);
QByteArray buildResumeAnswer(qint64 offset);

struct ResumeProposal {
    enum class Kind { None, Partial, Complete };
    // None: the bytes hold no proposal; Partial: they could be the start of one.
    Kind kind = Kind::None;
    // 0 for a complete proposal that cannot be taken (an offset that is not a whole number of chunks
    // above 0 and below the size, or a hash that is not hex): the sender answers that it starts from 0.
    qint64 offset = 0;
    QByteArray sha256; // 32 bytes
};
// Reads a proposal at the start of bytes.
ResumeProposal parseResumeProposal(QByteArrayView bytes, qint64 size);

// Why a name from the peer cannot be a file name in the incoming folder, as a few words for the user;
// empty when it can.
QString nameProblem(const QString& name);

} // namespace tellux::transfer
