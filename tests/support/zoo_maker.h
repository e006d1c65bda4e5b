// ZOO archives made byte by byte, as no Debian tool writes them: the archive
// header, a chain of entries of type 1 or 2 (long name, folder, time zone),
// each followed by its data stored, packed by LZW or by the -lh5- scheme,
// deleted entries, damage on request, and the trailer entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crc.h"

namespace brisko::test::zoo {

enum class Method { stored = 0, lzw = 1, lzh = 2 };

/// The DOS date and time words of a local time.
struct DosTime {
    std::uint16_t date;
    std::uint16_t time;
};

constexpr DosTime dos_time(int year, int month, int day, int hour, int minute, int second) {
    return {static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day),
            static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2)};
}

struct Member {
    std::string name; ///< the short name; the long one too in a type 2 entry
    std::string data;
    DosTime time = dos_time(1994, 7, 15, 13, 37, 42);
    Method method = Method::stored;
    int type = 1;
    std::string folder; ///< type 2 only
    int zone = 127;     ///< type 2 only: 15 minutes west of UTC, 127 unknown
    bool deleted = false;
    bool bad_crc = false; ///< store a data CRC-16 that does not match
};

/// A member of that name and data, stored, in a type 1 entry.
inline Member file(std::string name, std::string data,
                   DosTime time = dos_time(1994, 7, 15, 13, 37, 42)) {
    Member m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.time = time;
    return m;
}

/// Bits, least or most significant first, into bytes.
class BitWriter {
  public:
    explicit BitWriter(bool msb_first) : msb_(msb_first) {}
    void put(unsigned value, int count) {
        for (int i = 0; i < count; ++i) {
            unsigned bit = msb_ ? (value >> (count - 1 - i)) & 1 : (value >> i) & 1;
            if (msb_)
                byte_ |= bit << (7 - used_);
            else
                byte_ |= bit << used_;
            if (++used_ == 8) flush();
        }
    }
    std::string finish() {
        if (used_ > 0) flush();
        return std::move(bytes_);
    }

  private:
    void flush() {
        bytes_ += static_cast<char>(byte_);
        byte_ = 0;
        used_ = 0;
    }
    bool msb_;
    std::string bytes_;
    unsigned byte_ = 0;
    int used_ = 0;
};

/// Method 1: LZW of 9 to 13 bits, a clear code first and an end code last.
inline std::string lzw(const std::string& data) {
    constexpr unsigned clear = 256, end = 257, first_free = 258, table_size = 8192;
    BitWriter out(false);
    std::map<std::pair<unsigned, unsigned char>, unsigned> table;
    int size = 9;
    unsigned free = first_free;
    out.put(clear, size);
    int w = -1;
    for (char ch : data) {
        auto c = static_cast<unsigned char>(ch);
        if (w < 0) {
            w = c;
            continue;
        }
        auto found = table.find({static_cast<unsigned>(w), c});
        if (found != table.end()) {
            w = static_cast<int>(found->second);
            continue;
        }
        out.put(static_cast<unsigned>(w), size);
        if (free < table_size) {
            table[{static_cast<unsigned>(w), c}] = free++;
            // The reader adds each string a code later, so grows a code later.
            if (free == (1u << size) + 1 && size < 13) ++size;
        } else {
            out.put(clear, size);
            table.clear();
            free = first_free;
            size = 9;
        }
        w = c;
    }
    if (w >= 0) out.put(static_cast<unsigned>(w), size);
    out.put(end, size);
    return out.finish();
}

/// Method 2: the -lh5- blocks, with fixed codes (9 bits for each of the 510
/// literals and lengths, 4 bits for each of the 14 distance slots) and the
/// longest match of the last 8 KiB, then the block of no symbols.
inline std::string lh5(const std::string& data) {
    constexpr std::size_t window = 8192, longest = 256, block_max = 65535;
    struct Symbol {
        unsigned code;
        std::size_t distance; // less one
    };
    std::vector<Symbol> symbols;
    // Earlier places of each three bytes, the latest last; a few are tried.
    std::map<std::string, std::vector<std::size_t>> places;
    constexpr std::size_t tried_max = 32;
    for (std::size_t at = 0; at < data.size();) {
        std::size_t best = 0, best_distance = 0;
        std::vector<std::size_t>* here =
            at + 3 <= data.size() ? &places[data.substr(at, 3)] : nullptr;
        if (here)
            for (std::size_t i = here->size(), tried = 0; i > 0 && tried < tried_max;
                 --i, ++tried) {
                std::size_t back = at - (*here)[i - 1];
                if (back > window) break;
                std::size_t length = 0;
                while (length < longest && at + length < data.size() &&
                       data[at + length - back] == data[at + length])
                    ++length;
                if (length > best) {
                    best = length;
                    best_distance = back - 1;
                }
            }
        std::size_t step = best >= 3 ? best : 1;
        if (best >= 3)
            symbols.push_back({static_cast<unsigned>(best + 253), best_distance});
        else
            symbols.push_back({static_cast<unsigned char>(data[at]), 0});
        for (std::size_t i = at; i < at + step; ++i)
            if (i + 3 <= data.size()) places[data.substr(i, 3)].push_back(i);
        at += step;
    }
    BitWriter out(true);
    for (std::size_t start = 0; start < symbols.size(); start += block_max) {
        std::size_t count = std::min(block_max, symbols.size() - start);
        out.put(static_cast<unsigned>(count), 16);
        out.put(0, 5);  // the code-length code: one symbol,
        out.put(11, 5); // length 9 for every code
        out.put(510, 9);
        out.put(14, 4); // 14 slots of length 4
        for (int slot = 0; slot < 14; ++slot)
            out.put(4, 3);
        for (std::size_t i = start; i < start + count; ++i) {
            out.put(symbols[i].code, 9);
            if (symbols[i].code < 256) continue;
            std::size_t d = symbols[i].distance;
            int slot = 0;
            while ((d >> slot) != 0)
                ++slot;
            out.put(static_cast<unsigned>(slot), 4);
            if (slot > 1)
                out.put(static_cast<unsigned>(d - (std::size_t{1} << (slot - 1))), slot - 1);
        }
    }
    out.put(0, 16);
    return out.finish();
}

inline void put16(std::string& s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

constexpr const char* tag = "\xDC\xA7\xC4\xFD";

/// The directory entry of a member whose data follows it at data_at, and
/// the next entry at next.
inline std::string entry(const Member& m, const std::string& packed, std::uint32_t data_at,
                         std::uint32_t next) {
    std::string e(m.type == 2 ? 56 : 51, '\0');
    e.replace(0, 4, tag);
    e[4] = static_cast<char>(m.type);
    e[5] = static_cast<char>(m.method);
    put32(e, 6, next);
    put32(e, 10, data_at);
    put16(e, 14, m.time.date);
    put16(e, 16, m.time.time);
    std::uint16_t crc = diz::crc16(m.data);
    put16(e, 18, m.bad_crc ? crc ^ 0x5555 : crc);
    put32(e, 20, static_cast<std::uint32_t>(m.data.size()));
    put32(e, 24, static_cast<std::uint32_t>(packed.size()));
    e[28] = m.method == Method::lzh ? 2 : 1;
    e[30] = m.deleted ? 1 : 0;
    e.replace(38, std::min<std::size_t>(m.name.size(), 12), m.name.substr(0, 12));
    if (m.type != 2) return e;
    std::string variable;
    variable += static_cast<char>(m.name.size() + 1);
    variable += static_cast<char>(m.folder.empty() ? 0 : m.folder.size() + 1);
    variable += m.name + '\0';
    if (!m.folder.empty()) variable += m.folder + '\0';
    variable += std::string("\0\0"
                            "\0\0\0"
                            "\0"
                            "\0\0",
                            8); // system, attributes, versions
    put16(e, 51, static_cast<unsigned>(variable.size()));
    e[53] = static_cast<char>(m.zone);
    std::string summed = e.substr(0, 54) + std::string(2, '\0') + variable;
    put16(e, 54, diz::crc16(summed));
    return e + variable;
}

/// The archive: its header, each member's entry and data, the trailer.
inline std::string archive(const std::vector<Member>& members) {
    std::string out = "ZOO 2.10 Archive.\x1A";
    out.resize(34, '\0');
    out.replace(20, 4, tag);
    put32(out, 24, 34);
    put32(out, 28, static_cast<std::uint32_t>(-34));
    out[32] = 1;
    for (const Member& m : members) {
        std::string packed = m.method == Method::lzw   ? lzw(m.data)
                             : m.method == Method::lzh ? lh5(m.data)
                                                       : m.data;
        auto data_at = static_cast<std::uint32_t>(out.size() + entry(m, packed, 0, 0).size());
        out += entry(m, packed, data_at, data_at + static_cast<std::uint32_t>(packed.size()));
        out += packed;
    }
    Member trailer;
    out += entry(trailer, "", 0, 0);
    return out;
}

} // namespace brisko::test::zoo
