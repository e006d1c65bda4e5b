// The reduced members of the tests (see reduce_maker.h).
#include "reduce_maker.h"

#include <algorithm>
#include <array>

namespace brisko::test::zip {
namespace {

// Packs data in two passes: expand_codes turns it into a byte sequence of literals and marked
// copies, then reduce codes each of those bytes by the byte before it. The follower sets are
// counted over that sequence, not over the original data, so the first pass must be finished
// before the second begins. BitWriter gathers the sets and the codes into one unbroken bit stream.
constexpr unsigned char dle = 144;
constexpr std::size_t shortest_copy = 3;

/// Bits, least significant first.
class BitWriter {
  public:
    // A new byte starts only when a bit needs it, so the last byte is filled up with zero bits.
    // Putting 1 in one bit and then 0x41 in eight gives 83 00.
    void put(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (used_ == 0) bytes_ += '\0';
            if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
            used_ = (used_ + 1) % 8;
        }
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
    unsigned used_ = 0;
};

/// The byte at position at of data, with zeros before its start.
unsigned char at_or_zero(const std::string& data, std::ptrdiff_t at) {
    return at < 0 ? 0 : static_cast<unsigned char>(data[static_cast<std::size_t>(at)]);
}

/// The DLE layer: literals, DLE 0 for a literal DLE, and copies.
std::string expand_codes(const std::string& data, const Reduce& how) {
    // The byte after the DLE shares its bits between length and distance. Factor 4 leaves four
    // bits for the length: mask 15, copies up to 273 bytes, from at most 4096 back.
    const unsigned mask = (1u << (8 - how.factor)) - 1;
    const std::size_t farthest = std::size_t{256} << how.factor;
    const std::size_t longest = mask + 255 + shortest_copy;
    std::string codes;
    for (std::size_t pos = 0; pos < data.size();) {
        std::size_t best_length = 0, best_distance = 0;
        for (std::size_t distance = 1; how.matches && distance <= farthest; ++distance) {
            std::size_t length = 0;
            auto from = static_cast<std::ptrdiff_t>(pos) - static_cast<std::ptrdiff_t>(distance);
            // The source may run past pos into the bytes being copied, so a run of one byte is a
            // copy from distance 1.
            while (length < longest && pos + length < data.size() &&
                   at_or_zero(data, from + static_cast<std::ptrdiff_t>(length)) ==
                       static_cast<unsigned char>(data[pos + length]))
                ++length;
            // A copy of three from 256 back or nearer would be coded as
            // DLE 0, which is a literal DLE.
            if (length == shortest_copy && distance <= 256) continue;
            // Only a longer match replaces the best one, so the nearest of equal matches wins.
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
            }
            if (best_length == longest) break;
        }
        if (best_length < shortest_copy) {
            auto c = static_cast<unsigned char>(data[pos++]);
            codes += static_cast<char>(c);
            if (c == dle) codes += '\0';
            continue;
        }
        std::size_t rest = best_length - shortest_copy;
        std::size_t high = (best_distance - 1) >> 8;
        unsigned length_part = static_cast<unsigned>(std::min<std::size_t>(rest, mask));
        // With factor 4, a copy of 20 from 300 back has rest 17 and high 1, and becomes 90 1F 02
        // 2B. The extra length byte is written whenever the length bits are full, even if it is 0.
        codes += static_cast<char>(dle);
        codes += static_cast<char>((high << (8 - how.factor)) | length_part);
        if (length_part == mask) codes += static_cast<char>(rest - mask);
        codes += static_cast<char>((best_distance - 1) & 0xFF);
        pos += best_length;
    }
    return codes;
}

// A set of one still spends one bit on its index; 3 followers need 2 bits and 32 need 5.
unsigned index_bits(std::size_t n) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    return n == 1 ? 1 : bits;
}

} // namespace

std::string reduce(const std::string& data, const Reduce& how) {
    std::string codes = expand_codes(data, how);
    // The followers of each byte, the most frequent first.
    std::array<std::array<std::size_t, 256>, 256> counts{};
    // The first code counts as following byte 0, and the coding loop below must start from the
    // same value.
    unsigned last = 0;
    for (char code : codes) {
        auto c = static_cast<unsigned char>(code);
        ++counts[last][c];
        last = c;
    }
    std::array<std::vector<unsigned char>, 256> sets;
    for (unsigned j = 0; j < 256; ++j) {
        std::vector<unsigned char> followers;
        for (unsigned c = 0; c < 256; ++c)
            if (counts[j][c] != 0) followers.push_back(static_cast<unsigned char>(c));
        // Equal counts stay in byte order, which keeps the output the same from run to run.
        std::stable_sort(followers.begin(), followers.end(), [&](unsigned char a, unsigned char b) {
            return counts[j][a] > counts[j][b];
        });
        // Followers cut off here are still coded, as literals outside the set.
        if (followers.size() > how.set_size_max) followers.resize(how.set_size_max);
        sets[j] = followers;
    }
    BitWriter out;
    // The sets go out from byte 255 down to 0, each as a 6-bit size and its members.
    for (unsigned j = 256; j-- > 0;) {
        out.put(static_cast<unsigned>(sets[j].size()), 6);
        for (unsigned char c : sets[j])
            out.put(c, 8);
    }
    last = 0;
    for (char code : codes) {
        auto c = static_cast<unsigned char>(code);
        const auto& set = sets[last];
        auto found = std::find(set.begin(), set.end(), c);
        // An empty set has no flag bit before the literal. It must be tested first, since a search
        // in it also ends at end().
        if (set.empty()) {
            out.put(c, 8);
        } else if (found == set.end()) {
            // A 1 bit and the whole byte, 9 bits in all; a member of the set takes a 0 bit and its
            // index, at most 6 bits for a set of 32.
            out.put(1, 1);
            out.put(c, 8);
        } else {
            out.put(0, 1);
            out.put(static_cast<unsigned>(found - set.begin()), index_bits(set.size()));
        }
        last = c;
    }
    return out.bytes();
}

Entry reduced_entry(const std::string& name, const std::string& data, std::uint16_t dos_time,
                    std::uint16_t dos_date, const Reduce& how) {
    return {name, data,     reduce(data, how), static_cast<std::uint16_t>(how.factor + 1),
            0,    dos_time, dos_date};
}

} // namespace brisko::test::zip
