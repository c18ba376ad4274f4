#include "whiteboard/LZW_Compress.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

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

// Packs codes two to three bytes, the shared middle byte holding both low nibbles.
class CodeWriter {
public:
    explicit CodeWriter(char* out) : m_out(reinterpret_cast<unsigned char*>(out)) {}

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

    // Writes an odd last code as two bytes; returns the end of the output.
    unsigned char* finish() {
        if (m_halfFull) {
            m_out[0] = static_cast<unsigned char>(m_kept >> 4);
            m_out[1] = static_cast<unsigned char>((m_kept & 15) << 4);
            m_out += 2;
            m_halfFull = false;
        }
        return m_out;
    }

private:
    unsigned char* m_out;
    unsigned m_kept = 0;
    bool m_halfFull = false;
};

// Strings are compared by content on the expanding side (a hostile stream can make a string that the
// dictionary already holds under another code), so each string carries a polynomial hash modulo the
// Mersenne prime 2^61 - 1, extended by one character at a time as the strings themselves are.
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

unsigned tableIndex(std::uint64_t hash, unsigned bits) {
    return static_cast<unsigned>((hash * 0x9E37'79B9'7F4A'7C15) >> (64 - bits));
}

// A dictionary string on the expanding side. Every string from code 256 up is the previous output
// piece followed by the first character of the next one, so it is a range of the output itself.
struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint64_t hash;
};

} // namespace

QByteArray Compress(QByteArrayView text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();

    // Each code stands for at least one character (the empty text still gives one code).
    const qsizetype maxCodes = std::max<qsizetype>(n, 1);
    QByteArray result(3 * (maxCodes / 2) + 2, Qt::Uninitialized);
    CodeWriter writer(result.data());

    // Strings from code 256 up, keyed by (code of the string without its last character, last character).
    // Entry: key << 12 | code; 0 is free, as no string from code 256 up has code 0.
    const unsigned bits = tableBits(n);
    const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
    std::vector<std::uint32_t> table(std::size_t{1} << bits);
    unsigned nextCode = kFirstCode;

    unsigned current = n > 0 ? in[0] : 0; // code of the longest match so far
    for (qsizetype i = 1; i < n; ++i) {
        const unsigned ch = in[i];
        // Starting over happens at the lookup after code 4095 was given; the match is then one
        // character, so the string looked up becomes code 256 of the fresh dictionary.
        if (nextCode > kLastCode) {
            std::fill(table.begin(), table.end(), 0);
            nextCode = kFirstCode;
        }
        const std::uint32_t key = current << 8 | ch;
        std::uint32_t index = (key * 0x9E37'79B1u) >> (32 - bits);
        for (;;) {
            const std::uint32_t entry = table[index];
            if (entry == 0) {
                table[index] = key << 12 | nextCode;
                ++nextCode;
                writer.put(current);
                current = ch;
                break;
            }
            if (entry >> 12 == key) {
                current = entry & 0xFFF;
                break;
            }
            index = (index + 1) & mask;
        }
    }
    writer.put(current);

    const auto used = reinterpret_cast<char*>(writer.finish()) - result.constData();
    result.resize(used);
    if (result.capacity() > 2 * used + 4096)
        result.squeeze();
    return result;
}

QByteArray Decompress(QByteArrayView bytes, qsizetype maxOutput) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    const auto limit = static_cast<std::uint32_t>(
        std::clamp<qsizetype>(maxOutput, 0, std::numeric_limits<std::int32_t>::max()));

    QByteArray result;
    if (n < 2 || limit == 0)
        return result;

    // Codes 256 up that were given since the dictionary last started over, for finding a string by
    // content; 0 is free.
    const unsigned bits = tableBits(n / 3 * 2 + 2);
    const unsigned mask = (1u << bits) - 1;
    std::vector<std::uint16_t> members(std::size_t{1} << bits);
    // Slots at highWater and above were never written in this call and hold the empty string.
    auto strings = std::make_unique_for_overwrite<Slot[]>(kLastCode + 1);
    unsigned highWater = kFirstCode;
    unsigned nextCode = kFirstCode;

    // Comparing by content is only slow when hashes collide; honest data never gets near this, and a
    // stream built to collide stops here like one that expands too far.
    std::uint64_t compareBudget = 2 * std::uint64_t{limit} + 65536;

    std::uint32_t size = 0;
    result.resize(std::min<qsizetype>(limit, std::max<qsizetype>(256, 4 * n)));
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    // Room for length more bytes (fewer at the limit); false when the limit is reached.
    auto reserve = [&](std::uint32_t& length) {
        const std::uint64_t wanted = std::uint64_t{size} + length;
        if (wanted > static_cast<std::uint64_t>(result.size())) {
            const auto grown = std::max<std::uint64_t>(wanted, 2 * static_cast<std::uint64_t>(result.size()));
            result.resize(static_cast<qsizetype>(std::min<std::uint64_t>(grown, limit)));
            out = reinterpret_cast<unsigned char*>(result.data());
        }
        if (wanted > limit) {
            length = limit - size;
            return false;
        }
        return true;
    };

    // The previous output piece p.
    std::uint32_t prevOffset = 0;
    std::uint32_t prevLength = 0;
    std::uint64_t prevHash = 0;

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

        if (!firstCode) {
            // The new string is p and one more character, or p alone when that character does not exist.
            int next;
            if (code == nextCode || (code == kFirstCode && nextCode == kLastCode + 1))
                next = prevLength > 0 ? out[prevOffset] : -1;
            else if (code < kFirstCode)
                next = static_cast<int>(code);
            else if (code >= highWater || strings[code].length == 0)
                next = -1;
            else
                next = out[strings[code].offset];

            if (nextCode > kLastCode) {
                std::fill(members.begin(), members.end(), 0);
                nextCode = kFirstCode;
            }
            const std::uint32_t length = prevLength + (next >= 0 ? 1 : 0);
            // Single characters are never added.
            if (length != 1) {
                const std::uint64_t hash =
                    next >= 0 ? extendHash(prevHash, static_cast<unsigned>(next)) : prevHash;
                unsigned index = tableIndex(hash, bits);
                bool found = false;
                bool outOfBudget = false;
                for (std::uint16_t member; (member = members[index]) != 0; index = (index + 1) & mask) {
                    const Slot& slot = strings[member];
                    if (slot.hash != hash || slot.length != length)
                        continue;
                    if (compareBudget < prevLength) {
                        outOfBudget = true;
                        break;
                    }
                    compareBudget -= prevLength;
                    if (std::memcmp(out + slot.offset, out + prevOffset, prevLength) == 0 &&
                        (next < 0 || out[slot.offset + prevLength] == next)) {
                        found = true;
                        break;
                    }
                }
                if (outOfBudget)
                    break;
                if (!found) {
                    // The last character, if any, is written by the piece appended just below.
                    strings[nextCode] = Slot{prevOffset, length, hash};
                    members[index] = static_cast<std::uint16_t>(nextCode);
                    ++nextCode;
                    highWater = std::max(highWater, nextCode);
                }
            }
        }
        firstCode = false;

        // p = the string of code, appended to the output.
        prevOffset = size;
        if (code < kFirstCode) {
            std::uint32_t length = 1;
            if (!reserve(length))
                break;
            out[size++] = static_cast<unsigned char>(code);
            prevLength = 1;
            prevHash = code + 1;
        } else if (code >= highWater) {
            prevLength = 0;
            prevHash = 0;
        } else {
            const Slot slot = strings[code];
            std::uint32_t length = slot.length;
            const bool complete = reserve(length);
            const unsigned char* from = out + slot.offset;
            unsigned char* to = out + size;
            // A string used in the step that made it ends with the first byte of this very copy.
            if (slot.offset + length > size) {
                for (std::uint32_t i = 0; i < length; ++i)
                    to[i] = from[i];
            } else {
                std::memcpy(to, from, length);
            }
            size += length;
            if (!complete)
                break;
            prevLength = slot.length;
            prevHash = slot.hash;
        }
    }

    result.resize(size);
    return result;
}

} // namespace tellux
