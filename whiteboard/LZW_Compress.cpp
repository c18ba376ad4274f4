#include "whiteboard/LZW_Compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sys/mman.h>

namespace tellux {

namespace {

constexpr unsigned kFirstCode = 256;
constexpr unsigned kLastCode = 4095;
constexpr unsigned kNewStrings = kLastCode + 1 - kFirstCode;

// Size (as a power of two) of an open-addressing table that stays at most half full with this many
// entries; small messages get small tables, so a batch of a few hundred bytes clears little memory.
unsigned tableBits(qsizetype entries) {
    const auto wanted = static_cast<std::uint64_t>(std::clamp<qsizetype>(entries, 16, kNewStrings)) * 2;
    return static_cast<unsigned>(std::bit_width(wanted - 1));
}

// A large output is touched page by page as it is written; huge pages make that a few hundred faults
// instead of thousands. Only advice: nothing changes where the kernel does not take it.
void adviseHugePages(void* data, std::uint64_t size) {
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    if (size < 2 * kHugePage)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// Packs codes two to three bytes, the shared middle byte holding both low nibbles, into a byte array
// that grows as asked.
class CodeWriter {
public:
    explicit CodeWriter(QByteArray& bytes) : m_bytes(&bytes), m_out(data()) {}

    // Room for count more codes.
    void reserve(qsizetype count) {
        const qsizetype used = m_out - data();
        const qsizetype needed = used + 3 * ((count + 1) / 2) + 3;
        if (needed > m_bytes->size()) {
            m_bytes->resize(std::max(needed, 2 * m_bytes->size()));
            adviseHugePages(m_bytes->data(), static_cast<std::uint64_t>(m_bytes->size()));
            m_out = data() + used;
        }
    }

    void put(unsigned code) {
        if (!m_halfFull) {
            m_kept = code;
            m_halfFull = true;
            return;
        }
        m_out[0] = static_cast<unsigned char>(m_kept >> 4);
        m_out[1] = static_cast<unsigned char>((m_kept & 15) << 4 | (code & 15));
        m_out[2] = static_cast<unsigned char>(code >> 4);
        m_out += 3;
        m_halfFull = false;
    }

    // Writes an odd last code as two bytes and cuts the array to what was written.
    void finish() {
        if (m_halfFull) {
            m_out[0] = static_cast<unsigned char>(m_kept >> 4);
            m_out[1] = static_cast<unsigned char>((m_kept & 15) << 4);
            m_out += 2;
            m_halfFull = false;
        }
        m_bytes->resize(m_out - data());
    }

private:
    unsigned char* data() { return reinterpret_cast<unsigned char*>(m_bytes->data()); }

    QByteArray* m_bytes;
    unsigned char* m_out;
    unsigned m_kept = 0;
    bool m_halfFull = false;
};

// Input is taken a block at a time, with room for its codes made before it.
constexpr qsizetype kBlock = 4096;

// Strings from code 256 up given since the dictionary last started over, found by the code of the
// string without its last character and that character. Entry: key << 12 | code; 0 is free, as no
// string from code 256 up has code 0.
class PrefixTable {
public:
    explicit PrefixTable(qsizetype entries)
        : m_bits(tableBits(entries)), m_entries(std::size_t{1} << m_bits) {}

    void clear() { std::fill(m_entries.begin(), m_entries.end(), 0); }

    // The code of the string (prefix, ch), or -1 after recording it as code.
    int findOrAdd(unsigned prefix, unsigned ch, unsigned code) {
        const std::uint32_t key = prefix << 8 | ch;
        const std::uint32_t mask = static_cast<std::uint32_t>(m_entries.size() - 1);
        std::uint32_t* entries = m_entries.data();
        for (std::uint32_t index = (key * 0x9E37'79B1u) >> (32 - m_bits);; index = (index + 1) & mask) {
            const std::uint32_t entry = entries[index];
            if (entry == 0) {
                entries[index] = key << 12 | code;
                return -1;
            }
            if (entry >> 12 == key)
                return static_cast<int>(entry & 0xFFF);
        }
    }

private:
    unsigned m_bits;
    std::vector<std::uint32_t> m_entries;
};

// A polynomial hash modulo the Mersenne prime 2^61 - 1, for finding strings by content.
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kHashBase = 0x0B2F'1C8D'93A4'E557 % kHashModulus;

std::uint64_t reduce(std::uint64_t value) {
    value = (value & kHashModulus) + (value >> 61);
    return value >= kHashModulus ? value - kHashModulus : value;
}

std::uint64_t extendHash(std::uint64_t hash, unsigned ch) {
    const unsigned __int128 product = static_cast<unsigned __int128>(hash) * kHashBase;
    const std::uint64_t folded = reduce((static_cast<std::uint64_t>(product) & kHashModulus) +
                                        static_cast<std::uint64_t>(product >> 61));
    return reduce(folded + ch + 1);
}

std::uint64_t hashOf(const unsigned char* bytes, std::uint32_t length) {
    std::uint64_t hash = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        hash = extendHash(hash, bytes[i]);
    return hash;
}

// A dictionary string on the expanding side. Every string from code 256 up is the previous output
// piece followed by the first character of the next one, so it is a range of the output itself.
// The hash is kept only while strings are found by content.
struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint64_t hash;
};

// Expands one message. Strings made since the dictionary last started over are found by the code of
// their prefix and their last character while every one of them was made from a code of this
// dictionary, which is always so for what a compressor wrote; once one was made from a stale or empty
// slot, strings are found by content (hash, then bytes) until the dictionary starts over.
class Expander {
public:
    Expander(QByteArrayView bytes, std::uint32_t limit)
        : m_in(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(bytes.size()), m_limit(limit),
          m_tableEntries(m_size / 3 * 2 + 2), m_byPrefix(m_tableEntries),
          // Codes are fewer than bytes, and only codes given in this call have their slot read.
          m_strings(std::make_unique_for_overwrite<Slot[]>(
              static_cast<std::size_t>(std::min<qsizetype>(kLastCode + 1, kFirstCode + m_size)))),
          m_compareBudget(2 * std::uint64_t{limit} + 65536) {}

    QByteArray run();

private:
    // The buffer starts with the 256 single characters, so that every code stands for a range of it;
    // they are cut off at the end, which QByteArray does by moving its start. A copy may move kSlack
    // bytes whatever its length, so that much room is kept beyond the output.
    static constexpr std::uint32_t kBase = 256;
    static constexpr std::uint32_t kSlack = 16;

    void grow(std::uint64_t needed);
    void startOver(unsigned& nextCode);
    // FindOrAddString by content for the piece at prevOffset followed by next (-1: no character);
    // false when comparing took too long.
    bool addByContent(unsigned prevCode, std::uint32_t prevOffset, std::uint32_t prevLength, int next,
                      unsigned& nextCode, unsigned& highWater);

    const unsigned char* m_in;
    qsizetype m_size;
    std::uint32_t m_limit;

    QByteArray m_result;
    unsigned char* m_out = nullptr;
    std::uint64_t m_capacity = 0;

    qsizetype m_tableEntries;
    PrefixTable m_byPrefix;
    std::vector<std::uint16_t> m_byContent; // codes; 0 is free; empty until first needed
    bool m_contentMode = false;
    std::unique_ptr<Slot[]> m_strings;
    // Comparing by content is only slow when hashes collide; honest data never gets near this, and a
    // stream built to collide stops here like one that expands too far.
    std::uint64_t m_compareBudget;
};

void Expander::grow(std::uint64_t needed) {
    const std::uint64_t most = std::uint64_t{kBase} + m_limit + kSlack;
    m_capacity = std::min(std::max(needed, 2 * m_capacity), most);
    m_result.resize(static_cast<qsizetype>(m_capacity));
    m_out = reinterpret_cast<unsigned char*>(m_result.data());
    adviseHugePages(m_out, m_capacity);
}

void Expander::startOver(unsigned& nextCode) {
    m_byPrefix.clear();
    if (m_contentMode)
        std::fill(m_byContent.begin(), m_byContent.end(), 0);
    m_contentMode = false;
    nextCode = kFirstCode;
}

bool Expander::addByContent(unsigned prevCode, std::uint32_t prevOffset, std::uint32_t prevLength, int next,
                            unsigned& nextCode, unsigned& highWater) {
    const unsigned bits = tableBits(m_tableEntries);
    const unsigned mask = (1u << bits) - 1;
    auto indexOf = [bits](std::uint64_t hash) {
        return static_cast<unsigned>((hash * 0x9E37'79B9'7F4A'7C15) >> (64 - bits));
    };
    if (!m_contentMode) {
        // Every string of this dictionary so far goes into the content table.
        if (m_byContent.empty())
            m_byContent.resize(std::size_t{1} << bits);
        m_contentMode = true;
        for (unsigned code = kFirstCode; code < nextCode; ++code) {
            Slot& slot = m_strings[code];
            slot.hash = hashOf(m_out + slot.offset, slot.length);
            unsigned index = indexOf(slot.hash);
            while (m_byContent[index] != 0)
                index = (index + 1) & mask;
            m_byContent[index] = static_cast<std::uint16_t>(code);
        }
    }

    // Single characters and this dictionary's strings know their hash; a stale piece is hashed here.
    std::uint64_t hash =
        prevCode < nextCode ? m_strings[prevCode].hash : hashOf(m_out + prevOffset, prevLength);
    const std::uint32_t length = prevLength + (next >= 0 ? 1 : 0);
    if (next >= 0)
        hash = extendHash(hash, static_cast<unsigned>(next));

    unsigned index = indexOf(hash);
    for (std::uint16_t code; (code = m_byContent[index]) != 0; index = (index + 1) & mask) {
        const Slot& slot = m_strings[code];
        if (slot.hash != hash || slot.length != length)
            continue;
        if (m_compareBudget < length)
            return false;
        m_compareBudget -= length;
        if (std::memcmp(m_out + slot.offset, m_out + prevOffset, prevLength) == 0 &&
            (next < 0 || m_out[slot.offset + prevLength] == next))
            return true;
    }
    m_strings[nextCode] = Slot{prevOffset, length, hash};
    m_byContent[index] = static_cast<std::uint16_t>(nextCode);
    ++nextCode;
    highWater = std::max(highWater, nextCode);
    return true;
}

QByteArray Expander::run() {
    if (m_size < 2 || m_limit == 0)
        return m_result;
    grow(kBase + std::min<std::uint64_t>(m_limit, std::max<std::uint64_t>(256, 4 * std::uint64_t(m_size))) +
         kSlack);
    Slot* strings = m_strings.get();
    for (unsigned ch = 0; ch < kFirstCode; ++ch) {
        m_out[ch] = static_cast<unsigned char>(ch);
        strings[ch] = Slot{ch, 1, ch + 1}; // the hash extendHash(0, ch) gives
    }

    const unsigned char* in = m_in;
    const qsizetype n = m_size;
    const std::uint32_t end = kBase + m_limit;
    unsigned char* out = m_out;
    std::uint32_t size = kBase;
    unsigned nextCode = kFirstCode;
    // Slots at highWater and above were never written in this call and hold the empty string.
    unsigned highWater = kFirstCode;
    // The previous output piece p and the code it came from.
    unsigned prevCode = 0;
    std::uint32_t prevOffset = kBase;
    std::uint32_t prevLength = 0;

    bool firstHalf = true;
    bool firstCode = true;
    qsizetype pos = 0;
    while (pos + 1 < n) {
        unsigned code;
        if (firstHalf) {
            code = unsigned{in[pos]} << 4 | in[pos + 1] >> 4;
            pos += 1;
        } else {
            code = unsigned{in[pos + 1]} << 4 | (in[pos] & 15u);
            pos += 2;
        }
        firstHalf = !firstHalf;

        if (!firstCode) [[likely]] {
            // The new string is p and the first character of the string of code (of p itself for the code
            // being made now, which is 256 when the dictionary is about to start over).
            int next;
            if (code == nextCode || (code == kFirstCode && nextCode == kLastCode + 1)) [[unlikely]]
                next = prevLength > 0 ? out[prevOffset] : -1;
            else if (code >= highWater || strings[code].length == 0) [[unlikely]]
                next = -1;
            else
                next = out[strings[code].offset];

            if (nextCode > kLastCode) [[unlikely]]
                startOver(nextCode);
            // Single characters are never added.
            if (prevLength + (next >= 0 ? 1 : 0) != 1) {
                // A code below nextCode is a single character or a string of this dictionary.
                if (m_contentMode || prevCode >= nextCode) [[unlikely]] {
                    if (!addByContent(prevCode, prevOffset, prevLength, next, nextCode, highWater))
                        break;
                    out = m_out;
                } else if (next >= 0 &&
                           m_byPrefix.findOrAdd(prevCode, static_cast<unsigned>(next), nextCode) < 0) {
                    // Its last character is written by the piece appended next.
                    strings[nextCode] = Slot{prevOffset, prevLength + 1, 0};
                    ++nextCode;
                    highWater = std::max(highWater, nextCode);
                }
                // (With no next character the string is p itself, which is held.)
            }
        }
        firstCode = false;

        // p = the string of code, appended to the output.
        prevCode = code;
        prevOffset = size;
        if (code >= highWater) [[unlikely]] {
            prevLength = 0;
            continue;
        }
        const Slot slot = strings[code];
        std::uint32_t length = slot.length;
        const bool complete = size + std::uint64_t{length} <= end;
        if (!complete)
            length = end - size;
        if (size + std::uint64_t{length} + kSlack > m_capacity) [[unlikely]] {
            grow(size + std::uint64_t{length} + kSlack);
            out = m_out;
        }
        const unsigned char* from = out + slot.offset;
        unsigned char* to = out + size;
        if (slot.offset + length > size) [[unlikely]] {
            // A string used in the step that made it ends with the first byte of this very copy.
            for (std::uint32_t i = 0; i < length; ++i)
                to[i] = from[i];
        } else if (length <= kSlack) [[likely]] {
            // One fixed-size move is quicker than an exact one; the bytes beyond are overwritten later.
            std::memmove(to, from, kSlack);
        } else {
            std::memcpy(to, from, length);
        }
        size += length;
        if (!complete)
            break;
        prevLength = length;
    }

    m_result.resize(size);
    m_result.remove(0, kBase);
    return std::move(m_result);
}

void compressAnyCharacters(const unsigned char* in, qsizetype n, CodeWriter& out) {
    CodeWriter writer = out;
    PrefixTable table(n);
    unsigned nextCode = kFirstCode;
    unsigned current = in[0]; // code of the longest match so far
    for (qsizetype i = 1; i < n;) {
        const qsizetype end = std::min(n, i + kBlock);
        writer.reserve(end - i);
        for (; i < end; ++i) {
            const unsigned ch = in[i];
            // Starting over happens at the lookup after code 4095 was given; the match is then one
            // character, so the string looked up becomes code 256 of the fresh dictionary.
            if (nextCode > kLastCode) {
                table.clear();
                nextCode = kFirstCode;
            }
            const int found = table.findOrAdd(current, ch, nextCode);
            if (found < 0) {
                ++nextCode;
                writer.put(current);
                current = ch;
            } else {
                current = static_cast<unsigned>(found);
            }
        }
    }
    writer.reserve(1);
    writer.put(current);
    out = writer;
}

// The distinct characters of a text, numbered in byte order.
struct Alphabet {
    Alphabet(const unsigned char* in, qsizetype n) {
        std::array<bool, 256> seen{};
        for (qsizetype i = 0; i < n; ++i)
            seen[in[i]] = true;
        unsigned count = 0;
        for (unsigned ch = 0; ch < 256; ++ch) {
            if (seen[ch]) {
                column[ch] = static_cast<std::uint8_t>(count);
                byteOf[count] = static_cast<std::uint8_t>(ch);
                ++count;
            }
        }
        columnBits = static_cast<unsigned>(std::bit_width(count - 1));
    }

    std::array<std::uint8_t, 256> column{};
    std::array<std::uint8_t, 256> byteOf{};
    unsigned columnBits = 0; // 2^columnBits columns hold every character
};

// A text of few distinct characters (the whiteboard's digits and separators) gets a dense table: a row
// per string, a column per character, each entry the row of the string one character longer (0: not
// held yet). Rows below 2^columnBits are the single characters, row 2^columnBits + i is code 256 + i.
// Whether a string is new is not branched on, as the processor could not predict it.
template <unsigned kColumnBits>
void compressFewCharacters(const unsigned char* in, qsizetype n, const Alphabet& alphabet,
                           CodeWriter& writer) {
    constexpr unsigned kColumns = 1u << kColumnBits;
    constexpr unsigned kFullRow = kColumns + kNewStrings; // the row after code 4095
    const unsigned rows = kColumns + static_cast<unsigned>(std::min<qsizetype>(n, kNewStrings)) + 1;
    std::vector<std::uint16_t> next(std::size_t{rows} << kColumnBits);
    std::uint16_t* table = next.data();
    auto codeOf = [&](unsigned row) {
        return row < kColumns ? alphabet.byteOf[row] : row - kColumns + kFirstCode;
    };

    unsigned newRow = kColumns; // the row the next new string gets
    unsigned row = alphabet.column[in[0]];
    // Codes go out a block at a time, so the loop below only stores them.
    std::array<std::uint16_t, kBlock> written;
    for (qsizetype i = 1; i < n;) {
        const qsizetype end = std::min(n, i + kBlock);
        unsigned count = 0;
        for (; i < end; ++i) {
            // The dictionary starts over at the lookup after code 4095 was given (the match is then one
            // character): the single characters' rows and the first new row are emptied.
            if (newRow == kFullRow) {
                std::fill(table, table + (std::size_t{kColumns + 1} << kColumnBits), 0);
                newRow = kColumns;
            }
            const unsigned column = alphabet.column[in[i]];
            std::uint16_t& entry = table[row << kColumnBits | column];
            const unsigned found = entry;
            // All ones for a new string, whose found entry is 0; masks keep the compiler from branching.
            const unsigned isNew = found == 0 ? 1 : 0;
            const unsigned newMask = 0u - isNew;
            entry = static_cast<std::uint16_t>(found | (newRow & newMask));
            written[count] = static_cast<std::uint16_t>(row);
            count += isNew;
            row = found | (column & newMask);
            newRow += isNew;
            // The row a new string will get must be empty; emptying it again while it waits is harmless.
            std::fill_n(table + (std::size_t{newRow} << kColumnBits), kColumns, 0);
        }
        // A local copy keeps the writer's position in a register while bytes are stored.
        writer.reserve(count);
        CodeWriter local = writer;
        for (unsigned k = 0; k < count; ++k)
            local.put(codeOf(written[k]));
        writer = local;
    }
    writer.reserve(1);
    writer.put(codeOf(row));
}

} // namespace

QByteArray Compress(QByteArrayView text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();

    // Whiteboard text takes well under half its length; other text grows the array as it goes.
    QByteArray result(n / 2 + 64, Qt::Uninitialized);
    adviseHugePages(result.data(), static_cast<std::uint64_t>(result.size()));
    CodeWriter writer(result);

    if (n == 0) {
        writer.put(0);
    } else {
        Alphabet alphabet(in, n);
        switch (alphabet.columnBits) {
        case 0:
            compressFewCharacters<0>(in, n, alphabet, writer);
            break;
        case 1:
            compressFewCharacters<1>(in, n, alphabet, writer);
            break;
        case 2:
            compressFewCharacters<2>(in, n, alphabet, writer);
            break;
        case 3:
            compressFewCharacters<3>(in, n, alphabet, writer);
            break;
        case 4:
            compressFewCharacters<4>(in, n, alphabet, writer);
            break;
        case 5:
            compressFewCharacters<5>(in, n, alphabet, writer);
            break;
        default:
            compressAnyCharacters(in, n, writer);
            break;
        }
    }

    writer.finish();
    return result;
}

QByteArray Decompress(QByteArrayView bytes, qsizetype maxOutput) {
    const auto limit = static_cast<std::uint32_t>(
        std::clamp<qsizetype>(maxOutput, 0, std::numeric_limits<std::int32_t>::max() - 64));
    return Expander(bytes, limit).run();
}

} // namespace tellux
