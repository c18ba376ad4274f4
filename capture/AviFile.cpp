/*
 * Brings recordings back into shape: keepEarlierRecording moves an existing file aside under the
 * next free number, and repairAvi rewrites the sizes and counts of an AVI whose writing stopped
 * early. A small Reader reads chunk headers and single words at file offsets. repairAvi first
 * walks the header list to note where avih, dmlh and each strh keep their fields, then counts the
 * whole data chunks of every movi part, and only then writes the corrected values in place, cuts
 * off the tail and, for a lone part without an index, appends an idx1 built from the chunks it
 * counted.
 */
#include "capture/AviFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <vector>

namespace tellux {

bool keepEarlierRecording(const QString& path, QString* failure) {
    const QFileInfo file(path);
    if (!file.exists())
        return true;
    const QDir folder = file.absoluteDir();
    const QString base = file.completeBaseName();
    const QString suffix = file.suffix();
    // Only names of the form "base (digits).suffix" count; the escaping keeps dots in base or
    // suffix literal, and at most nine digits keep toLongLong from overflowing.
    const QRegularExpression numbered(
        QStringLiteral("^%1 \\((\\d{1,9})\\)\\.%2$")
            .arg(QRegularExpression::escape(base), QRegularExpression::escape(suffix)));
    qint64 highest = 0;
    // The wildcard also lets through names like "Capture (x).avi"; the expression above drops
    // them.
    for (const QString& name : folder.entryList({base + QStringLiteral(" (*).") + suffix}, QDir::Files)) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch())
            highest = std::max(highest, match.captured(1).toLongLong());
    }
    // With "Capture (1).avi" and "Capture (3).avi" present, highest is 3 and the file becomes
    // "Capture (4).avi"; with none, "Capture (1).avi".
    const QString kept = folder.filePath(QStringLiteral("%1 (%2).%3").arg(base).arg(highest + 1).arg(suffix));
    QFile earlier(path);
    if (earlier.rename(kept))
        return true;
    *failure = QStringLiteral("Cannot keep the earlier recording as %1: %2")
                   .arg(QDir::toNativeSeparators(kept), earlier.errorString());
    return false;
}

namespace {

// Both flags are 0x10, but in different fields: this one in avih's flags word, the next in each
// idx1 entry.
constexpr quint32 kHasIndex = 0x10; // header flag: an idx1 follows the pictures
constexpr quint32 kKeyFrame = 0x10; // index flag

// Reads the four letters as a little-endian word, so it compares equal to an id read from the
// file.
quint32 fourcc(const char (&text)[5]) {
    return qFromLittleEndian<quint32>(text);
}

struct Chunk {
    qint64 at = 0; // where its header starts
    quint32 id = 0;
    quint32 size = 0; // of its data
    quint32 form = 0; // the list type of a RIFF or LIST
    // The 8-byte header, the data, and a pad byte when the size is odd: size 5 at offset 100 ends
    // at 114. For RIFF and LIST the form word lies inside size.
    qint64 end() const { return at + 8 + size + (size & 1); }
};

struct Stream {
    qint64 header = 0; // where its strh data starts
    bool video = false;
    quint32 sampleSize = 0;
    quint64 chunks = 0;
    quint64 bytes = 0;
};

struct Part {
    qint64 at = 0;
    qint64 movi = 0;    // where its movi LIST starts
    qint64 moviEnd = 0; // after its last complete chunk
    qint64 end = 0;
    bool indexed = false;
};

struct IndexEntry {
    quint32 id;
    quint32 offset;
    quint32 size;
};

class Reader {
public:
    explicit Reader(QFile& file) : m_file(file), m_size(file.size()) {}

    qint64 size() const { return m_size; }

    // The chunk at offset; none when its header does not fit in the file.
    std::optional<Chunk> chunkAt(qint64 at) {
        // The form is read only for RIFF and LIST and only when it fits; otherwise it stays 0.
        // Whether the data fits is left to callers, who compare end() with the file size.
        char header[12];
        if (at < 0 || at + 8 > m_size || !m_file.seek(at) || m_file.read(header, 8) != 8)
            return std::nullopt;
        Chunk chunk{at, qFromLittleEndian<quint32>(header), qFromLittleEndian<quint32>(header + 4), 0};
        if ((chunk.id == fourcc("RIFF") || chunk.id == fourcc("LIST")) && at + 12 <= m_size &&
            m_file.read(header + 8, 4) == 4)
            chunk.form = qFromLittleEndian<quint32>(header + 8);
        return chunk;
    }
    // A failed read gives 0, so a missing sample size counts chunks instead of bytes.
    quint32 word(qint64 at) {
        char bytes[4] = {};
        if (!m_file.seek(at) || m_file.read(bytes, 4) != 4)
            return 0;
        return qFromLittleEndian<quint32>(bytes);
    }

private:
    QFile& m_file;
    qint64 m_size;
};

// Any byte outside ASCII 32 to 126 ends a part's scan, as the bytes after a cut-off write need not
// form an id.
bool printable(quint32 id) {
    for (int i = 0; i < 4; ++i) {
        const auto c = char(id >> (8 * i));
        if (c < ' ' || c > '~')
            return false;
    }
    return true;
}

// The stream number of a data chunk ("01wb" gives 1); -1 for other chunks.
int streamOf(quint32 id) {
    const auto c0 = char(id), c1 = char(id >> 8), c2 = char(id >> 16), c3 = char(id >> 24);
    // Two decimal digits, then "dc", "db" or "wb"; "ix00" and "JUNK" give -1.
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9')
        return -1;
    const bool data = (c2 == 'd' && (c3 == 'c' || c3 == 'b')) || (c2 == 'w' && c3 == 'b');
    if (!data)
        return -1;
    return (c0 - '0') * 10 + (c1 - '0');
}

} // namespace

AviRepair repairAvi(const QString& path) {
    AviRepair result;
    QFile file(path);
    // Unbuffered, so each seek and write reaches the file directly.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        result.failure = file.errorString();
        return result;
    }
    Reader reader(file);
    const std::optional<Chunk> riff = reader.chunkAt(0);
    if (!riff || riff->id != fourcc("RIFF") || riff->form != fourcc("AVI ")) {
        result.failure = QStringLiteral("not an AVI file");
        return result;
    }

    // The headers, written when the recording started, are whole.
    qint64 avih = -1, dmlh = -1;
    std::vector<Stream> streams;
    std::vector<Part> parts;
    Part first{0, -1, 0, 0, false};
    // Top-level chunks begin at 12, after "RIFF", its size and "AVI ".
    for (qint64 at = 12;;) {
        const std::optional<Chunk> chunk = reader.chunkAt(at);
        // A header chunk running past the end means the headers are not whole, and nothing is
        // written.
        if (!chunk || chunk->end() > reader.size()) {
            result.failure = QStringLiteral("the file ends before its pictures begin");
            return result;
        }
        if (chunk->id == fourcc("LIST") && chunk->form == fourcc("movi")) {
            first.movi = at;
            break;
        }
        if (chunk->id == fourcc("LIST") && chunk->form == fourcc("hdrl")) {
            for (qint64 h = at + 12; h + 8 <= chunk->end();) {
                const std::optional<Chunk> item = reader.chunkAt(h);
                if (!item)
                    break;
                if (item->id == fourcc("avih"))
                    avih = h + 8;
                if (item->id == fourcc("LIST") && item->form == fourcc("strl")) {
                    if (const std::optional<Chunk> strh = reader.chunkAt(h + 12);
                        strh && strh->id == fourcc("strh")) {
                        Stream stream;
                        // 12 bytes of the strl LIST header plus strh's own 8-byte header lead to
                        // strh's data.
                        stream.header = h + 20;
                        stream.video = reader.word(stream.header) == fourcc("vids");
                        stream.sampleSize = reader.word(stream.header + 44);
                        streams.push_back(stream);
                    }
                }
                if (item->id == fourcc("LIST") && item->form == fourcc("odml")) {
                    if (const std::optional<Chunk> d = reader.chunkAt(h + 12); d && d->id == fourcc("dmlh"))
                        dmlh = h + 20;
                }
                h = item->end();
            }
        }
        at = chunk->end();
    }

    // Each part's chunks, read until one is cut off or something other than a chunk follows.
    std::vector<IndexEntry> index;
    quint64 firstPartPictures = 0;
    Part part = first;
    for (;;) {
        // The first data chunk follows "LIST", its size and "movi".
        qint64 at = part.movi + 12;
        for (;;) {
            const std::optional<Chunk> chunk = reader.chunkAt(at);
            if (!chunk || chunk->id == fourcc("idx1") || chunk->id == fourcc("RIFF") ||
                !printable(chunk->id) || chunk->end() > reader.size())
                break;
            const int n = streamOf(chunk->id);
            // Chunks of streams the header does not list are stepped over without being counted or
            // indexed.
            if (n >= 0 && std::size_t(n) < streams.size()) {
                Stream& stream = streams[std::size_t(n)];
                ++stream.chunks;
                stream.bytes += chunk->size;
                if (stream.video) {
                    // pictures counts every video chunk of every part; firstPartPictures counts
                    // only stream 0 of the first part, for avih's total.
                    ++result.pictures;
                    if (parts.empty() && n == 0)
                        ++firstPartPictures;
                }
                if (parts.empty())
                    index.push_back({chunk->id, quint32(at - (part.movi + 8)), chunk->size});
            }
            at = chunk->end();
        }
        // A chunk cut off part way lies beyond moviEnd and is removed by the resize below.
        part.moviEnd = at;
        part.end = at;
        // An existing idx1 is kept only when it is whole.
        if (const std::optional<Chunk> idx1 = reader.chunkAt(at);
            idx1 && idx1->id == fourcc("idx1") && idx1->end() <= reader.size()) {
            part.indexed = true;
            part.end = idx1->end();
        }
        parts.push_back(part);
        // A further part follows when its header and picture list are there.
        const std::optional<Chunk> next = reader.chunkAt(part.end);
        // A further part must be a RIFF "AVIX" whose movi LIST can be found; otherwise scanning
        // stops after this part.
        if (!next || next->id != fourcc("RIFF") || next->form != fourcc("AVIX"))
            break;
        std::optional<qint64> movi;
        for (qint64 c = part.end + 12;;) {
            const std::optional<Chunk> chunk = reader.chunkAt(c);
            if (!chunk)
                break;
            if (chunk->id == fourcc("LIST") && chunk->form == fourcc("movi")) {
                movi = c;
                break;
            }
            if (chunk->end() > reader.size())
                break;
            c = chunk->end();
        }
        if (!movi)
            break;
        part = Part{part.end, *movi, 0, 0, false};
    }

    // A negative offset, as for an avih or dmlh never found, writes nothing and counts as a
    // failure.
    const auto put = [&](qint64 at, quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        return at >= 0 && file.seek(at) && file.write(bytes, 4) == 4;
    };
    bool written = true;
    for (const Part& p : parts) {
        // A RIFF or LIST size excludes its id and size words: a part from 0 to 1000 gets 992.
        written &= put(p.at + 4, quint32(p.end - p.at - 8));
        written &= put(p.movi + 4, quint32(p.moviEnd - p.movi - 8));
    }
    quint64 videoFrames = 0;
    for (const Stream& stream : streams) {
        // Sound with a sample size is measured in samples: 44100 bytes at sample size 4 give
        // 11025.
        const quint64 length =
            stream.video || stream.sampleSize == 0 ? stream.chunks : stream.bytes / stream.sampleSize;
        written &= put(stream.header + 32, quint32(length));
        // dmlh takes its total from the first stream, and only when that stream is video.
        if (stream.video && &stream == &streams.front())
            videoFrames = stream.chunks;
    }
    if (avih >= 0)
        written &= put(avih + 16, quint32(firstPartPictures));
    if (dmlh >= 0)
        written &= put(dmlh, quint32(videoFrames));
    const qint64 end = parts.back().end;
    // The file is shortened only when the last part ends before the file does.
    if (!written || (end < reader.size() && !file.resize(end))) {
        result.failure = file.errorString();
        return result;
    }

    // A lone part without an index gets one: the header promises it, and some players ask before reading
    // a file without. Adding it needs room on the disk; without room, the header stops promising it.
    if (parts.size() == 1 && !parts.front().indexed && avih >= 0) {
        // 8 header bytes plus 16 per entry.
        QByteArray idx1(8 + 16 * qsizetype(index.size()), '\0');
        char* p = idx1.data();
        qToLittleEndian(fourcc("idx1"), p);
        qToLittleEndian(quint32(16 * index.size()), p + 4);
        p += 8;
        for (const IndexEntry& entry : index) {
            qToLittleEndian(entry.id, p);
            // Every entry is marked a key frame.
            qToLittleEndian(kKeyFrame, p + 4);
            qToLittleEndian(entry.offset, p + 8);
            qToLittleEndian(entry.size, p + 12);
            p += 16;
        }
        // The flags are read beforehand so the index bit can be cleared if appending fails.
        const quint32 flags = reader.word(avih + 12);
        // With the index appended, the first RIFF grows by its size.
        result.indexWritten = file.seek(end) && file.write(idx1) == idx1.size() &&
                              put(parts.front().at + 4, quint32(end + idx1.size() - 8));
        if (!result.indexWritten) {
            // Appending failed: the file and its RIFF size go back to where the index would have
            // started, and the header stops promising an index.
            file.resize(end);
            put(parts.front().at + 4, quint32(end - 8));
            put(avih + 12, flags & ~kHasIndex);
        }
    }
    // ok holds even when no index could be added; indexWritten tells which.
    result.ok = true;
    return result;
}

} // namespace tellux
