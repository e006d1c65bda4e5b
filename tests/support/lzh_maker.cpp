// The LZH header levels and the -lh1- packer, for the reader's tests.
#include "lzh_maker.h"

#include <array>
#include <utility>

#include "archive_bytes.h"

namespace brisko::test::lzh {
namespace {

// The adaptive tree of -lh1-: 314 leaves (literals, then match lengths 3 to
// 60) in nodes kept in order of count, rebuilt when the root reaches 0x8000.
constexpr int symbols = 314;
// A full binary tree of 314 leaves has 313 inner nodes, so 627 in all; the root is the last of
// them, 626.
constexpr int nodes = 2 * symbols - 1;
constexpr int root = nodes - 1;
constexpr unsigned rebuild_at = 0x8000;

// Siblings sit side by side, so one index in son_ stands for both children. An unpacker has to
// repeat the same changes after the same symbols, so another order among equal counts would yield
// codes it cannot follow.
class Tree {
  public:
    Tree() {
        for (int s = 0; s < symbols; ++s) {
            freq_[s] = 1;
            son_[s] = s + nodes;
            parent_[s + nodes] = s;
        }
        // Inner nodes take neighbours in pairs from the bottom: node 314 gets 0 and 1 with count
        // 2, node 626 gets 624 and 625 with count 314.
        for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        // A sentinel past the root: the scans in update stop here without a bounds test, as no
        // count gets beyond 0x8000.
        freq_[nodes] = 0xFFFF;
        // Parent 0 ends the loop in update. Node 0 has the lowest count and so holds a leaf, which
        // is no node's parent.
        parent_[root] = 0;
    }

    /// The code of symbol, first bit first: the path from the root down.
    std::vector<bool> code(int symbol) const {
        std::vector<bool> up;
        // The climb finds the last bit first, 1 for the upper sibling and 0 for the lower, hence
        // the reversed copy.
        for (int node = parent_[symbol + nodes]; node != root; node = parent_[node])
            up.push_back(node != son_[parent_[node]]);
        return {up.rbegin(), up.rend()};
    }

    void update(int symbol) {
        // The root starts at 314 and gains one per call, so the first rebuild comes after 32454
        // symbols.
        if (freq_[root] == rebuild_at) rebuild();
        int c = parent_[symbol + nodes];
        do {
            unsigned k = ++freq_[c];
            // A count that outgrows its neighbour moves to the last node of its old count, which
            // keeps the order. In a new tree symbol 0 goes from 1 to 2 at node 0, swaps with node
            // 313, and the climb goes on from there to node 470.
            if (k > freq_[c + 1]) {
                int l = c + 1;
                while (k > freq_[l + 1])
                    ++l;
                std::swap(freq_[c], freq_[l]);
                std::swap(son_[c], son_[l]);
                adopt(son_[c], c);
                adopt(son_[l], l);
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

  private:
    // An inner child brings its sibling along; a leaf value, 627 or more, has one link to set.
    void adopt(int child, int node) {
        parent_[child] = node;
        if (child < nodes) parent_[child + 1] = node;
    }
    void rebuild() {
        int j = 0;
        for (int i = 0; i < nodes; ++i)
            if (son_[i] >= nodes) {
                // Rounding up keeps a count of 1 at 1, never 0. Leaves are packed to the front in
                // place, which works because j never passes i.
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        for (int i = 0, n = symbols; n < nodes; i += 2, ++n) {
            unsigned f = freq_[i] + freq_[i + 1];
            int k = n;
            // The new sum is slotted in by count. It is larger than both its parts, so k stays
            // above i + 1 and nodes already paired do not move.
            while (k > 0 && f < freq_[k - 1])
                --k;
            for (int m = n; m > k; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[k] = f;
            son_[k] = i;
        }
        // The moves left the parent links stale, so they are set again in one pass; the root is no
        // node's child and keeps its 0.
        for (int i = 0; i < nodes; ++i)
            adopt(son_[i], i);
    }

    std::array<unsigned, nodes + 1> freq_{};
    // Below 627 an entry is the lower node of a pair; from 627 up it is a leaf, the symbol plus
    // 627. parent_ uses the same numbering for its index.
    std::array<int, nodes> son_{};
    std::array<int, nodes + symbols> parent_{};
};

class BitWriter {
  public:
    void put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void bit(bool b) {
        current_ = static_cast<unsigned char>(current_ << 1 | (b ? 1 : 0));
        if (++bits_ == 8) {
            out_ += static_cast<char>(current_);
            // The byte needs no clearing: the next eight shifts push the old bits out.
            bits_ = 0;
        }
    }
    std::string finish() {
        // Zero bits fill up the last byte; without them its bits would be lost.
        if (bits_ > 0) put(0, 8 - bits_);
        return out_;
    }

  private:
    std::string out_;
    unsigned char current_ = 0;
    int bits_ = 0;
};

/// The fixed code of a position's upper six bits: code lengths 3 to 8 for
/// 1, 3, 8, 12, 24 and 16 values, canonical.
std::pair<unsigned, int> position_code(unsigned upper) {
    const int counts[] = {1, 3, 8, 12, 24, 16};
    unsigned first = 0, value = 0;
    // For upper 5, the lengths 3 and 4 cover values 0 to 3 and leave first at 10, so the result is
    // 10 + 5 - 4 = 11 in 5 bits, 01011.
    for (int i = 0; i < 6; ++i) {
        unsigned count = static_cast<unsigned>(counts[i]);
        if (upper < value + count) return {first + upper - value, i + 3};
        value += count;
        first = (first + count) << 1;
    }
    return {0, 0};
}

constexpr std::size_t window = 4096;
constexpr std::size_t match_min = 3;
constexpr std::size_t match_max = 60;
// Limits the search on repetitive data; a longer match further down the chain may be missed, which
// costs size but not correctness.
constexpr int candidates_max = 128;

std::string header_level0(const Entry& e, const std::string& packed, std::uint16_t crc) {
    std::string body = e.method;
    put32(body, static_cast<std::uint32_t>(packed.size()));
    put32(body, static_cast<std::uint32_t>(e.data.size()));
    put16(body, e.dos_time);
    put16(body, e.dos_date);
    body += '\x20';
    body += '\0';
    body += static_cast<char>(e.name.size());
    body += e.name;
    put16(body, crc);
    // A mode without a time is not written at this level; a time without a mode gets a regular
    // file's 0644.
    if (e.unix_time) {
        body += 'U';
        put32(body, *e.unix_time);
        put16(body, e.unix_mode.value_or(0100644));
        put16(body, 0);
        put16(body, 0);
    }
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    std::string header;
    // The size byte leaves out itself and the checksum, and the body must fit in 255 bytes.
    header += static_cast<char>(body.size());
    header += static_cast<char>((sum + (e.bad_header_check ? 1 : 0)) & 0xFF);
    return header + body;
}

/// Extended headers as (type, data), laid out with each one's "next size"
/// after it; the size of the first goes into the base header.
std::string chain(const std::vector<std::pair<char, std::string>>& extended,
                  std::uint16_t& first_size) {
    std::string out;
    // The 3 counts the type byte and the two-byte size that follows the data: a directory of 4
    // bytes gives 7. A size of 0 ends the chain.
    first_size = extended.empty() ? 0 : static_cast<std::uint16_t>(extended[0].second.size() + 3);
    for (std::size_t i = 0; i < extended.size(); ++i) {
        out += extended[i].first;
        out += extended[i].second;
        put16(out, i + 1 < extended.size()
                       ? static_cast<std::uint32_t>(extended[i + 1].second.size() + 3)
                       : 0);
    }
    return out;
}

std::string four(std::uint32_t value) {
    std::string out;
    put32(out, value);
    return out;
}
std::string two(std::uint32_t value) {
    std::string out;
    put16(out, value);
    return out;
}

std::string header_level1(const Entry& e, const std::string& packed, std::uint16_t crc) {
    std::vector<std::pair<char, std::string>> extended;
    if (!e.directory.empty()) extended.push_back({'\x02', e.directory});
    if (e.unix_mode) extended.push_back({'\x50', two(*e.unix_mode)});
    if (e.unix_time) extended.push_back({'\x54', four(*e.unix_time)});
    std::uint16_t first = 0;
    std::string tail = chain(extended, first);
    std::string body = e.method;
    // At this level the extended headers count as part of the packed size, while the size byte and
    // checksum cover the base header alone.
    put32(body, static_cast<std::uint32_t>(packed.size() + tail.size()));
    put32(body, static_cast<std::uint32_t>(e.data.size()));
    put16(body, e.dos_time);
    put16(body, e.dos_date);
    body += '\x20';
    body += '\x01';
    body += static_cast<char>(e.name.size());
    body += e.name;
    put16(body, crc);
    body += 'M';
    put16(body, first);
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    std::string header;
    header += static_cast<char>(body.size());
    header += static_cast<char>((sum + (e.bad_header_check ? 1 : 0)) & 0xFF);
    return header + body + tail;
}

std::string header_level2(const Entry& e, const std::string& packed, std::uint16_t crc) {
    std::vector<std::pair<char, std::string>> extended;
    // This has to stay first: the base header takes 26 bytes, so its type is at 26 and its data at
    // 27 and 28. The CRC is computed while those two are still zero.
    extended.push_back({'\x00', two(0)});
    extended.push_back({'\x01', e.name});
    if (!e.directory.empty()) extended.push_back({'\x02', e.directory});
    if (e.unix_mode) extended.push_back({'\x50', two(*e.unix_mode)});
    std::uint16_t first = 0;
    std::string tail = chain(extended, first);
    std::string header;
    put16(header, static_cast<std::uint32_t>(26 + tail.size()));
    header += e.method;
    put32(header, static_cast<std::uint32_t>(packed.size()));
    put32(header, static_cast<std::uint32_t>(e.data.size()));
    put32(header, e.unix_time.value_or(0));
    header += '\x20';
    header += '\x02';
    put16(header, crc);
    header += 'U';
    put16(header, first);
    header += tail;
    // The header's CRC, in the first extended header, right after its type.
    std::uint16_t own = static_cast<std::uint16_t>(crc16(header) + (e.bad_header_check ? 1 : 0));
    header[27] = static_cast<char>(own & 0xFF);
    header[28] = static_cast<char>(own >> 8);
    return header;
}

} // namespace

// Works from the low bit up, starting at 0, so empty input gives 0 and the single byte 0x01 gives
// 0xC0C1.
std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Greedy: takes the longest match found at each position. Six "a" become one literal, then length
// 5 at distance 1, a match that overlaps its own output.
std::string lh1_pack(std::string_view data) {
    // The history: the window's blanks, then the data.
    const std::string history = std::string(window, ' ') + std::string(data);
    std::vector<int> last(1 << 16, -1); // newest position of each 3-byte hash
    std::vector<int> previous(history.size(), -1);
    auto hash = [&](std::size_t at) {
        return (static_cast<unsigned char>(history[at]) << 8 ^
                static_cast<unsigned char>(history[at + 1]) << 4 ^
                static_cast<unsigned char>(history[at + 2])) &
               0xFFFF;
    };
    auto insert = [&](std::size_t at) {
        // The last two positions have no three bytes to hash.
        if (at + match_min > history.size()) return;
        unsigned h = hash(at);
        previous[at] = last[h];
        last[h] = static_cast<int>(at);
    };
    for (std::size_t at = 0; at < window; ++at)
        insert(at);

    Tree tree;
    BitWriter out;
    auto emit = [&](int symbol) {
        // The code is taken before the count changes, since an unpacker can update only after it
        // has read the symbol.
        for (bool b : tree.code(symbol))
            out.bit(b);
        tree.update(symbol);
    };
    for (std::size_t at = window; at < history.size();) {
        std::size_t best = 0, distance = 0;
        std::size_t longest = std::min(match_max, history.size() - at);
        if (longest >= match_min) {
            int tries = 0;
            for (int from = last[hash(at)]; from >= 0 && tries < candidates_max;
                 from = previous[static_cast<std::size_t>(from)], ++tries) {
                std::size_t d = at - static_cast<std::size_t>(from);
                // Chains run from newest to oldest, so all further candidates are out of reach
                // too.
                if (d > window) break;
                std::size_t length = 0;
                while (length < longest &&
                       history[static_cast<std::size_t>(from) + length] == history[at + length])
                    ++length;
                // Hashes can collide, so only compared bytes count; on equal length the nearer
                // match stays.
                if (length > best) {
                    best = length;
                    distance = d;
                    if (best == longest) break;
                }
            }
        }
        if (best < match_min) {
            emit(static_cast<unsigned char>(history[at]));
            insert(at);
            ++at;
            continue;
        }
        // Length 3 is symbol 256 and length 60 is 313, the last leaf.
        emit(static_cast<int>(256 + best - match_min));
        unsigned position = static_cast<unsigned>(distance - 1);
        auto [code, length] = position_code(position >> 6);
        out.put(code, length);
        out.put(position & 0x3F, 6);
        // Positions inside the match are entered too, so later matches can start there.
        for (std::size_t k = 0; k < best; ++k)
            insert(at + k);
        at += best;
    }
    return out.finish();
}

std::string archive(const std::vector<Entry>& entries, bool end_mark) {
    std::string out;
    for (const Entry& e : entries) {
        std::string packed = e.method == "-lh1-" ? lh1_pack(e.data) : e.data;
        // Taken over the unpacked data, whatever the method.
        std::uint16_t crc = static_cast<std::uint16_t>(crc16(e.data) + (e.bad_crc ? 1 : 0));
        if (e.level == 0) out += header_level0(e, packed, crc);
        if (e.level == 1) out += header_level1(e, packed, crc);
        if (e.level == 2) out += header_level2(e, packed, crc);
        out += packed;
    }
    if (end_mark) out += '\0';
    return out;
}

} // namespace brisko::test::lzh
