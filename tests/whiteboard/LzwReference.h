#pragma once

// A slow, literal model of the whiteboard's LZW format: a dictionary of whole strings and an ordered map
// over their contents, written step by step the way the format is defined. The fast codec must give the
// same bytes, including on corrupt input; tests and the fuzz target compare the two.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lzwref {

class Dictionary {
public:
    // Slots are made as codes are first given; a slot never written holds the empty string.
    Dictionary() : m_strings(256) {
        for (int i = 0; i < 256; ++i)
            m_strings[i] = std::string(1, static_cast<char>(i));
    }

    // The code of s, or -1 after adding it.
    int findOrAdd(const std::string& s) {
        if (m_nextCode > 4095) {
            m_nextCode = 256;
            m_tree.clear();
        }
        if (s.size() == 1)
            return static_cast<unsigned char>(s[0]);
        if (const auto it = m_tree.find(s); it != m_tree.end())
            return it->second;
        if (static_cast<std::size_t>(m_nextCode) == m_strings.size())
            m_strings.emplace_back();
        m_strings[m_nextCode] = s;
        m_tree.emplace(s, m_nextCode);
        ++m_nextCode;
        return -1;
    }

    const std::string& at(int code) const {
        return static_cast<std::size_t>(code) < m_strings.size() ? m_strings[code] : m_empty;
    }
    int nextCode() const { return m_nextCode; }

private:
    std::vector<std::string> m_strings;
    std::string m_empty;
    std::map<std::string, int> m_tree;
    int m_nextCode = 256;
};

inline std::string pack(const std::vector<int>& codes) {
    std::string out;
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        const int c1 = codes[i];
        out += static_cast<char>(c1 >> 4);
        if (i + 1 < codes.size()) {
            const int c2 = codes[i + 1];
            out += static_cast<char>((c1 & 15) << 4 | (c2 & 15));
            out += static_cast<char>(c2 >> 4);
        } else {
            out += static_cast<char>((c1 & 15) << 4);
        }
    }
    return out;
}

inline std::string compress(std::string_view text) {
    Dictionary dict;
    std::vector<int> codes;
    std::string w;
    int a = 0;
    for (const char ch : text) {
        const int r = dict.findOrAdd(w + ch);
        if (r == -1) {
            codes.push_back(a);
            w = std::string(1, ch);
            a = static_cast<unsigned char>(ch);
        } else {
            w += ch;
            a = r;
        }
    }
    codes.push_back(a);
    return pack(codes);
}

// Output beyond limit is cut off and decoding stops.
inline std::string decompress(std::string_view bytes, std::size_t limit) {
    Dictionary dict;
    const std::size_t n = bytes.size();
    auto byteAt = [&](std::size_t pos) { return static_cast<unsigned char>(bytes[pos - 1]); };
    std::string out;
    std::string p;
    bool first = true;
    std::size_t pos = 1;
    while (pos < n) {
        int c;
        if (first) {
            c = byteAt(pos) << 4 | byteAt(pos + 1) >> 4;
            pos += 1;
        } else {
            c = byteAt(pos + 1) << 4 | (byteAt(pos) & 15);
            pos += 2;
        }
        first = !first;
        if (pos > 2) {
            const std::string& source =
                (c == dict.nextCode() || (c == 256 && dict.nextCode() == 4096)) ? p : dict.at(c);
            dict.findOrAdd(p + source.substr(0, 1));
        }
        p = dict.at(c);
        out += p;
        if (out.size() > limit) {
            out.resize(limit);
            break;
        }
    }
    return out;
}

} // namespace lzwref
