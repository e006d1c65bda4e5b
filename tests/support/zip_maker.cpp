// ZIP archives with a shrunk or an imploded member (see zip_maker.h).
#include "zip_maker.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "archive_bytes.h"

namespace brisko::test::zip {

namespace {

constexpr unsigned first_free_code = 257; // 256 is the control code
constexpr unsigned code_bits = 9;
constexpr unsigned method_shrink = 1;
constexpr unsigned method_implode = 6;
constexpr unsigned version_pkzip_1 = 10;

// Plain LZW over bytes, codes of 9 bits written from the lowest bit up. The
// reader adds each new string one code later than the writer, as every LZW
// reader does, and both hand out the codes from 257 in order.
std::string shrink(const std::string& data) {
    std::map<std::string, unsigned> codes;
    for (unsigned byte = 0; byte < 256; ++byte)
        codes[std::string(1, static_cast<char>(byte))] = byte;
    unsigned next = first_free_code;
    std::string out;
    std::uint32_t bits = 0;
    unsigned held = 0;
    auto emit = [&](unsigned code) {
        bits |= code << held;
        held += code_bits;
        while (held >= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            held -= 8;
        }
    };
    if (data.empty()) return out;
    std::string current(1, data[0]);
    for (std::size_t at = 1; at < data.size(); ++at) {
        std::string longer = current + data[at];
        if (codes.count(longer)) {
            current = longer;
            continue;
        }
        emit(codes[current]);
        if (next >= (1u << code_bits)) throw std::length_error("too much data to shrink in 9 bits");
        codes[longer] = next++;
        current = std::string(1, data[at]);
    }
    emit(codes[current]);
    if (held > 0) out += static_cast<char>(bits & 0xFF);
    return out;
}

// Bits written from the lowest bit of each byte up, as both methods read them.
class BitWriter {
  public:
    void put(std::uint32_t value, unsigned count) {
        for (unsigned bit = 0; bit < count; ++bit) {
            if (held_ == 0) out_ += '\0';
            if ((value >> bit) & 1u) out_.back() = static_cast<char>(out_.back() | (1 << held_));
            held_ = (held_ + 1) % 8;
        }
    }
    /// A prefix code goes out from its first (highest) bit on.
    void put_code(std::uint32_t code, unsigned length) {
        for (unsigned bit = length; bit-- > 0;)
            put((code >> bit) & 1u, 1);
    }
    std::string bytes() const { return out_; }

  private:
    std::string out_;
    unsigned held_ = 0;
};

constexpr unsigned longest_code = 16;     // a tree byte holds the length less one in 4 bits
constexpr unsigned lengths_per_byte = 16; // and the count less one in the other 4
constexpr unsigned literal_symbols = 256;
constexpr unsigned length_symbols = 64;           // also the number of distance symbols
constexpr unsigned escape_length = 63;            // the length symbol followed by 8 plain bits
constexpr unsigned plain_distance_bits_small = 6; // under a 4 KiB dictionary (64 x 64)
constexpr unsigned plain_distance_bits_large = 7; // under an 8 KiB one (64 x 128)

// Code lengths for the counts, from the usual merging of the two lightest
// subtrees. Every symbol counts at least once, so each has a code and the
// code is complete, as a reader insists. Counts that would make a code
// longer than a tree byte can say are flattened until they fit.
std::vector<unsigned> code_lengths(std::vector<std::uint64_t> counts) {
    for (auto& count : counts)
        ++count;
    for (;;) {
        struct Node {
            std::uint64_t weight;
            std::vector<unsigned> symbols;
        };
        std::vector<Node> nodes;
        for (unsigned symbol = 0; symbol < counts.size(); ++symbol)
            nodes.push_back({counts[symbol], {symbol}});
        std::vector<unsigned> lengths(counts.size(), 0);
        while (nodes.size() > 1) {
            // Lightest last; a stable sort, so that equal weights give the
            // same lengths with every library.
            std::stable_sort(nodes.begin(), nodes.end(),
                             [](const Node& a, const Node& b) { return a.weight > b.weight; });
            Node light = std::move(nodes.back());
            nodes.pop_back();
            Node& other = nodes.back();
            other.weight += light.weight;
            other.symbols.insert(other.symbols.end(), light.symbols.begin(), light.symbols.end());
            for (unsigned symbol : other.symbols)
                ++lengths[symbol];
        }
        if (*std::max_element(lengths.begin(), lengths.end()) <= longest_code) return lengths;
        for (auto& count : counts)
            count = count / 2 + 1;
    }
}

// The codes a reader builds from the lengths alone: the symbols taken by
// ascending length (equal ones in symbol order) and given their codes from
// the end of that order, the first all zeros, each next one the last plus
// one in the last one's length.
std::vector<std::uint32_t> shannon_fano_codes(const std::vector<unsigned>& lengths) {
    std::vector<unsigned> order(lengths.size());
    for (unsigned symbol = 0; symbol < order.size(); ++symbol)
        order[symbol] = symbol;
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::vector<std::uint32_t> codes(lengths.size());
    std::uint32_t code = 0;
    std::uint32_t step = 0;
    unsigned last_length = 0;
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
        code += step;
        if (lengths[*at] != last_length) {
            last_length = lengths[*at];
            step = 1u << (longest_code - last_length);
        }
        codes[*at] = code >> (longest_code - lengths[*at]);
    }
    return codes;
}

// A tree as it is stored: its byte count less one, then runs of equal
// lengths, each a byte of (count - 1) << 4 | (length - 1).
std::string stored_tree(const std::vector<unsigned>& lengths) {
    std::string runs;
    for (std::size_t at = 0; at < lengths.size();) {
        std::size_t count = 1;
        while (at + count < lengths.size() && count < lengths_per_byte &&
               lengths[at + count] == lengths[at])
            ++count;
        runs += static_cast<char>(((count - 1) << 4) | (lengths[at] - 1));
        at += count;
    }
    return static_cast<char>(runs.size() - 1) + runs;
}

struct Tree {
    explicit Tree(const std::vector<std::uint64_t>& counts)
        : lengths(code_lengths(counts)), codes(shannon_fano_codes(lengths)) {}
    void put(BitWriter& bits, unsigned symbol) const {
        bits.put_code(codes[symbol], lengths[symbol]);
    }
    std::vector<unsigned> lengths;
    std::vector<std::uint32_t> codes;
};

// One step of the stream: a literal byte, or a copy of `length` bytes from
// `distance` bytes back.
struct Step {
    unsigned char literal;
    std::size_t distance; // 0 for a literal
    std::size_t length;
};

// The longest earlier copy at each place, greedily: slow, and plenty for
// fixtures. A copy may overlap the bytes it makes, as readers allow.
std::vector<Step> steps_for(const std::string& data, const Implode& how, std::size_t shortest) {
    const std::size_t dictionary = how.large_dictionary ? 8192 : 4096;
    const std::size_t longest = shortest + escape_length + 255;
    std::vector<Step> steps;
    for (std::size_t at = 0; at < data.size();) {
        Step best{static_cast<unsigned char>(data[at]), 0, 1};
        for (std::size_t distance = 1; how.matches && distance <= std::min(at, dictionary);
             ++distance) {
            std::size_t length = 0;
            while (length < longest && at + length < data.size() &&
                   data[at + length] == data[at + length - distance])
                ++length;
            if (length >= shortest && length > best.length) best = {0, distance, length};
        }
        steps.push_back(best);
        at += best.length;
    }
    return steps;
}

std::string implode(const std::string& data, const Implode& how) {
    // A reader adds the shortest copy to every coded length: three bytes
    // where literals have a tree, two where each costs nine plain bits.
    const std::size_t shortest = how.literal_tree ? 3 : 2;
    const unsigned plain_distance_bits =
        how.large_dictionary ? plain_distance_bits_large : plain_distance_bits_small;
    std::vector<Step> steps = steps_for(data, how, shortest);

    std::vector<std::uint64_t> literal_counts(literal_symbols, 0);
    std::vector<std::uint64_t> length_counts(length_symbols, 0);
    std::vector<std::uint64_t> distance_counts(length_symbols, 0);
    auto length_symbol = [&](const Step& step) {
        return static_cast<unsigned>(std::min<std::size_t>(step.length - shortest, escape_length));
    };
    for (const Step& step : steps) {
        if (step.distance == 0) {
            ++literal_counts[step.literal];
            continue;
        }
        ++length_counts[length_symbol(step)];
        ++distance_counts[(step.distance - 1) >> plain_distance_bits];
    }
    Tree literals(literal_counts), lengths(length_counts), distances(distance_counts);

    std::string out;
    if (how.literal_tree) out += stored_tree(literals.lengths);
    out += stored_tree(lengths.lengths);
    out += stored_tree(distances.lengths);
    BitWriter bits;
    for (const Step& step : steps) {
        if (step.distance == 0) {
            bits.put(1, 1);
            if (how.literal_tree)
                literals.put(bits, step.literal);
            else
                bits.put(step.literal, 8);
            continue;
        }
        bits.put(0, 1);
        std::size_t back = step.distance - 1;
        bits.put(static_cast<std::uint32_t>(back & ((1u << plain_distance_bits) - 1)),
                 plain_distance_bits);
        distances.put(bits, static_cast<unsigned>(back >> plain_distance_bits));
        unsigned symbol = length_symbol(step);
        lengths.put(bits, symbol);
        if (symbol == escape_length)
            bits.put(static_cast<std::uint32_t>(step.length - shortest - escape_length), 8);
    }
    return out + bits.bytes();
}

} // namespace

std::string shrunk(const std::string& name, const std::string& data, std::uint16_t dos_time,
                   std::uint16_t dos_date) {
    return zip_of({{name, data, shrink(data), method_shrink, 0, dos_time, dos_date}});
}

std::string imploded(const std::string& name, const std::string& data, std::uint16_t dos_time,
                     std::uint16_t dos_date, Implode how) {
    auto flags =
        static_cast<std::uint16_t>((how.large_dictionary ? 2u : 0u) | (how.literal_tree ? 4u : 0u));
    return zip_of({{name, data, implode(data, how), method_implode, flags, dos_time, dos_date}});
}

std::string stored(const std::vector<std::pair<std::string, std::string>>& members,
                   std::uint16_t dos_time, std::uint16_t dos_date) {
    std::vector<Entry> entries;
    for (const auto& [name, data] : members)
        entries.push_back({name, data, data, 0, 0, dos_time, dos_date});
    return zip_of(entries);
}

std::string zip_of(const std::vector<Entry>& entries) {
    std::string archive, central;
    for (const Entry& entry : entries) {
        std::uint32_t crc = crc32_of(entry.data);
        auto common = [&](std::string& out) {
            put16(out, version_pkzip_1); // version needed
            put16(out, entry.flags);
            put16(out, entry.method);
            put16(out, entry.dos_time);
            put16(out, entry.dos_date);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(entry.packed.size()));
            put32(out, static_cast<std::uint32_t>(entry.data.size()));
            put16(out, static_cast<unsigned>(entry.name.size()));
            put16(out, 0); // extra field
        };
        std::uint32_t local_at = static_cast<std::uint32_t>(archive.size());
        put32(archive, 0x04034B50);
        common(archive);
        archive += entry.name + entry.packed;

        put32(central, 0x02014B50);
        put16(central, version_pkzip_1); // made by: MS-DOS, PKZIP 1.0
        common(central);
        put16(central, 0);    // comment
        put16(central, 0);    // disk
        put16(central, 0);    // internal attributes
        put32(central, 0x20); // the DOS archive attribute
        put32(central, local_at);
        central += entry.name;
    }
    std::uint32_t central_at = static_cast<std::uint32_t>(archive.size());
    archive += central;
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<unsigned>(entries.size()));
    put16(archive, static_cast<unsigned>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, central_at);
    put16(archive, 0);
    return archive;
}

} // namespace brisko::test::zip
