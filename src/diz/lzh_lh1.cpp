// The -lh1- decoder: the adaptive Huffman tree in its frequency-ordered array
// form, the fixed code of the upper position bits, and the window.
#include "lzh_lh1.h"

#include <array>
#include <string>

namespace brisko::diz {
namespace {

/// Literals 0 to 255, then the match lengths 3 to 60.
constexpr int symbol_count = 314;
constexpr int node_count = 2 * symbol_count - 1;
constexpr int root = node_count - 1;
constexpr int literal_count = 256;
constexpr int match_length_min = 3;
/// The root's count at which every count is halved and the tree rebuilt.
constexpr unsigned frequency_max = 0x8000;
/// Larger than any count: the search for a node's new place stops there.
constexpr std::uint16_t frequency_sentinel = 0xFFFF;

constexpr std::size_t window_size = 4096;
constexpr unsigned window_mask = window_size - 1;
/// The window starts full of blanks, and matches may copy them.
constexpr char window_fill = ' ';
constexpr int position_low_bits = 6;

/// How much packed data is read from the archive at a time.
constexpr std::size_t packed_chunk_size = 64 * 1024;

/// The packed bits, most significant first, fetched from the archive in
/// chunks and never past the member's packed size.
class BitReader {
  public:
    BitReader(const ByteSource& read, std::uint64_t offset, std::uint64_t size)
        : read_(read), offset_(offset), left_(size) {}

    /// The next bit; past the end (or after a read error) 0, and failed().
    unsigned bit() {
        if (bits_ == 0 && !fill()) return 0;
        --bits_;
        return (current_ >> bits_) & 1;
    }
    unsigned bits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }
    bool failed() const { return failed_; }

  private:
    bool fill() {
        if (failed_) return false;
        if (pos_ == chunk_.size()) {
            std::size_t want =
                left_ < packed_chunk_size ? static_cast<std::size_t>(left_) : packed_chunk_size;
            pos_ = 0;
            if (want == 0 || !read_(offset_, want, chunk_) || chunk_.empty()) {
                chunk_.clear();
                failed_ = true;
                return false;
            }
            if (chunk_.size() > want) chunk_.resize(want);
            offset_ += chunk_.size();
            left_ -= chunk_.size();
        }
        current_ = static_cast<unsigned char>(chunk_[pos_++]);
        bits_ = 8;
        return true;
    }

    const ByteSource& read_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::string chunk_;
    std::size_t pos_ = 0;
    unsigned current_ = 0;
    int bits_ = 0;
    bool failed_ = false;
};

/// The adaptive code of literals and match lengths. Nodes are kept in order
/// of their counts; son[i] is the first of node i's two children (the second
/// is son[i] + 1), or node_count + symbol for a leaf; parent[] maps nodes,
/// and leaves at node_count + symbol, to the node above them.
class AdaptiveTree {
  public:
    AdaptiveTree() {
        for (int s = 0; s < symbol_count; ++s) {
            freq_[s] = 1;
            son_[s] = s + node_count;
            parent_[s + node_count] = s;
        }
        for (int i = 0, j = symbol_count; j <= root; i += 2, ++j) {
            freq_[j] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[node_count] = frequency_sentinel;
        parent_[root] = 0;
    }

    int decode(BitReader& in) {
        int c = son_[root];
        while (c < node_count)
            c = son_[c + static_cast<int>(in.bit())];
        return c - node_count;
    }

    /// Counts the symbol once more, keeping the nodes in order of count.
    void update(int symbol) {
        if (freq_[root] == frequency_max) rebuild();
        int c = parent_[symbol + node_count];
        do {
            unsigned k = ++freq_[c];
            if (k > freq_[c + 1]) {
                int l = c + 1;
                while (k > freq_[l + 1])
                    ++l;
                freq_[c] = freq_[l];
                freq_[l] = static_cast<std::uint16_t>(k);
                int i = son_[c];
                set_parent_of_children(i, l);
                int j = son_[l];
                son_[l] = i;
                set_parent_of_children(j, c);
                son_[c] = j;
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

  private:
    void set_parent_of_children(int child, int node) {
        parent_[child] = node;
        if (child < node_count) parent_[child + 1] = node;
    }

    /// Halves every leaf's count and builds the inner nodes again.
    void rebuild() {
        int j = 0;
        for (int i = 0; i < node_count; ++i)
            if (son_[i] >= node_count) {
                freq_[j] = static_cast<std::uint16_t>((freq_[i] + 1) / 2);
                son_[j] = son_[i];
                ++j;
            }
        for (int i = 0, n = symbol_count; n < node_count; i += 2, ++n) {
            unsigned f = freq_[i] + freq_[i + 1];
            int k = n - 1;
            while (f < freq_[k])
                --k;
            ++k;
            for (int m = n; m > k; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[k] = static_cast<std::uint16_t>(f);
            son_[k] = i;
        }
        for (int i = 0; i < node_count; ++i)
            set_parent_of_children(son_[i], i);
    }

    std::array<std::uint16_t, node_count + 1> freq_{};
    std::array<int, node_count> son_{};
    std::array<int, node_count + symbol_count> parent_{};
};

/// The fixed canonical code of the upper six position bits: how many values
/// have a code of each length from 1 to 8 bits.
constexpr std::array<int, 9> position_code_counts = {0, 0, 0, 1, 3, 8, 12, 24, 16};

unsigned decode_position_upper(BitReader& in) {
    unsigned code = 0, first = 0, value = 0;
    for (std::size_t length = 1; length < position_code_counts.size(); ++length) {
        code = (code << 1) | in.bit();
        unsigned count = static_cast<unsigned>(position_code_counts[length]);
        if (code - first < count) return value + code - first;
        value += count;
        first = (first + count) << 1;
    }
    return 0; // every 8-bit code is a value: not reached
}

} // namespace

Lh1Result decode_lh1(const ByteSource& read, std::uint64_t offset, std::uint64_t compressed_size,
                     std::uint64_t original_size, const ChunkSink& sink) {
    BitReader in(read, offset, compressed_size);
    AdaptiveTree tree;
    std::array<char, window_size> window;
    window.fill(window_fill);
    // Where the next byte goes; the whole window goes to the sink at every
    // wrap, and what is left of it at the end.
    unsigned w = 0;
    std::uint64_t left = original_size;
    auto put = [&](char c) {
        window[w] = c;
        w = (w + 1) & window_mask;
        --left;
        return w != 0 || sink(std::string_view(window.data(), window_size));
    };
    while (left > 0) {
        int symbol = tree.decode(in);
        if (in.failed()) return Lh1Result::damaged;
        tree.update(symbol);
        if (symbol < literal_count) {
            if (!put(static_cast<char>(symbol))) return Lh1Result::stopped;
            continue;
        }
        unsigned upper = decode_position_upper(in);
        unsigned position = (upper << position_low_bits) | in.bits(position_low_bits);
        if (in.failed()) return Lh1Result::damaged;
        unsigned from = (w - position - 1) & window_mask;
        int length = symbol - literal_count + match_length_min;
        for (int k = 0; k < length && left > 0; ++k)
            if (!put(window[(from + static_cast<unsigned>(k)) & window_mask]))
                return Lh1Result::stopped;
    }
    if (w != 0 && !sink(std::string_view(window.data(), w))) return Lh1Result::stopped;
    return Lh1Result::complete;
}

} // namespace brisko::diz
