// The decoding stages of ARC's methods: the member's data as a byte stream,
// RLE ("packing", 0x90), Huffman ("squeezing", a stored tree) and dynamic LZW
// ("crunching", 9 to 12 bits; "squashing", 9 to 13), and the output that
// counts, checks and keeps what they make. A stage hands each byte to the
// next by put, which is false once no more is wanted (the member is complete
// or the budget spent), and every decoder stops there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_source.h"

namespace brisko::diz::arc {

/// How a decoder ended.
enum class Result {
    ended,   ///< its data ran out, or gave its end code
    stopped, ///< the output wanted no more
    invalid, ///< the data cannot be of this method: encrypted or damaged
};

/// The bytes of a member's data, from begin up to end, read in blocks.
class Input {
  public:
    Input(const ByteSource& read, std::uint64_t begin, std::uint64_t end)
        : read_(read), offset_(begin), end_(end) {}
    /// The next byte, or -1 at the end of the data (or a read error).
    int next() {
        if (pos_ == buffer_.size() && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    /// True when the archive could not be read to the end of the data.
    bool failed() const { return failed_; }

  private:
    bool refill();

    const ByteSource& read_;
    std::uint64_t offset_;
    std::uint64_t end_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

/// The decoded member: takes its original size, spends each byte from the
/// budget, keeps the first member_size_max bytes and the CRC-16 of all.
class Output {
  public:
    Output(std::uint64_t expected, DecodeBudget& budget) : expected_(expected), budget_(budget) {}
    bool put(unsigned char byte) {
        if (produced_ == expected_ || bound_) return false;
        chunk_[fill_++] = static_cast<char>(byte);
        ++produced_;
        if (fill_ == chunk_.size()) flush();
        return produced_ < expected_ && !bound_;
    }
    /// Ends the output; false when the budget ran out on the way.
    bool finish() {
        flush();
        return !bound_;
    }
    /// True when the original size came out.
    bool complete() const { return produced_ == expected_; }
    std::uint16_t crc() const { return crc_; }
    std::string take() { return std::move(kept_); }

  private:
    void flush();

    std::uint64_t expected_;
    DecodeBudget& budget_;
    std::uint64_t produced_ = 0;
    std::array<char, 4096> chunk_{};
    std::size_t fill_ = 0;
    std::string kept_;
    std::uint16_t crc_ = 0;
    bool bound_ = false;
};

/// RLE: 0x90 and a count c repeats the last byte to a run of c; 0x90 0
/// stands for 0x90 itself.
template <typename Sink> class Unpack {
  public:
    explicit Unpack(Sink& sink) : sink_(sink) {}
    bool put(unsigned char byte) {
        if (repeat_) {
            repeat_ = false;
            if (byte == 0) return sink_.put(run_marker);
            for (unsigned count = 1; count < byte; ++count)
                if (!sink_.put(last_)) return false;
            return true;
        }
        if (byte == run_marker) {
            repeat_ = true;
            return true;
        }
        last_ = byte;
        return sink_.put(byte);
    }

  private:
    static constexpr unsigned char run_marker = 0x90;
    Sink& sink_;
    unsigned char last_ = 0;
    bool repeat_ = false;
};

/// Every byte of the data as it is.
template <typename Sink> Result copy(Input& input, Sink& sink) {
    for (int byte; (byte = input.next()) >= 0;)
        if (!sink.put(static_cast<unsigned char>(byte))) return Result::stopped;
    return Result::ended;
}

/// Huffman decoding by the tree stored in front of the bits: a node count,
/// then per node two children (a node's index, or a leaf -(symbol + 1)),
/// then the codes, lowest bit first; symbol 256 ends the data.
template <typename Sink> Result unsqueeze(Input& input, Sink& sink) {
    constexpr int node_count_max = 256;
    constexpr int end_symbol = 256;
    auto word = [&input](int& value) {
        int low = input.next();
        int high = input.next();
        if (low < 0 || high < 0) return false;
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        return true;
    };
    int count = 0;
    if (!word(count) || count <= 0 || count > node_count_max) return Result::invalid;
    std::vector<std::array<int, 2>> tree(static_cast<std::size_t>(count));
    for (auto& node : tree)
        for (int& child : node)
            if (!word(child) || child >= count || child < -(end_symbol + 1)) return Result::invalid;
    // Each bit moves one step down the tree, so the walk ends with the data
    // even where a damaged tree loops.
    int node = 0;
    for (int byte; (byte = input.next()) >= 0;)
        for (int bit = 0; bit < 8; ++bit) {
            int child = tree[static_cast<std::size_t>(node)][(byte >> bit) & 1];
            if (child >= 0) {
                node = child;
                continue;
            }
            int symbol = -(child + 1);
            if (symbol == end_symbol) return Result::ended;
            if (!sink.put(static_cast<unsigned char>(symbol))) return Result::stopped;
            node = 0;
        }
    return Result::ended;
}

/// Codes of 9 bits and up, lowest bit first, written in groups of eight:
/// when the code size changes, what is left of the current group is
/// padding and is read past.
class CodeReader {
  public:
    explicit CodeReader(Input& input) : input_(input) {}
    bool read(unsigned size, unsigned& code) {
        while (count_ < size) {
            int byte = input_.next();
            if (byte < 0) return false;
            bits_ |= static_cast<std::uint32_t>(byte) << count_;
            count_ += 8;
        }
        code = bits_ & ((1u << size) - 1);
        bits_ >>= size;
        count_ -= size;
        group_ = (group_ + 1) % group_size;
        return true;
    }
    /// Reads codes of size to the end of the group.
    void end_group(unsigned size) {
        for (unsigned code; group_ != 0;)
            if (!read(size, code)) return;
    }

  private:
    static constexpr unsigned group_size = 8;
    Input& input_;
    std::uint32_t bits_ = 0;
    unsigned count_ = 0;
    unsigned group_ = 0;
};

/// Dynamic LZW as ARC crunches and squashes: codes 0 to 255 the bytes, 256
/// CLEAR, new strings from 257 on, the code size growing from 9 bits to
/// max_bits as the table fills.
template <typename Sink> Result uncrunch(Input& input, Sink& sink, unsigned max_bits) {
    constexpr unsigned first_size = 9;
    constexpr unsigned clear = 256;
    constexpr unsigned first_free = 257;
    const unsigned table_size = 1u << max_bits;
    // A string is its prefix's string and one more byte; the prefix is
    // always a smaller code, so a string is at most table_size bytes long.
    std::vector<std::uint16_t> prefix(table_size);
    std::vector<unsigned char> suffix(table_size);
    std::vector<unsigned char> string(table_size);
    CodeReader codes(input);
    unsigned size = first_size;
    unsigned next_free = first_free;
    bool have_previous = false;
    unsigned previous = 0;
    unsigned char previous_first = 0;
    for (unsigned code; codes.read(size, code);) {
        if (code == clear) {
            codes.end_group(size);
            size = first_size;
            next_free = first_free;
            have_previous = false;
            continue;
        }
        if (!have_previous) {
            if (code > 0xFF) return Result::invalid;
            if (!sink.put(static_cast<unsigned char>(code))) return Result::stopped;
            have_previous = true;
            previous = code;
            previous_first = static_cast<unsigned char>(code);
            continue;
        }
        if (code > next_free) return Result::invalid;
        // The string, last byte first; the code not yet in the table
        // ("KwKwK") is the previous string and its own first byte.
        std::size_t length = 0;
        unsigned walk = code;
        if (code == next_free) {
            string[length++] = previous_first;
            walk = previous;
        }
        for (; walk > 0xFF; walk = prefix[walk])
            string[length++] = suffix[walk];
        string[length++] = static_cast<unsigned char>(walk);
        unsigned char first = static_cast<unsigned char>(walk);
        for (std::size_t i = length; i > 0; --i)
            if (!sink.put(string[i - 1])) return Result::stopped;
        if (next_free < table_size) {
            prefix[next_free] = static_cast<std::uint16_t>(previous);
            suffix[next_free] = first;
            ++next_free;
            if (next_free == (1u << size) && size < max_bits) {
                codes.end_group(size);
                ++size;
            }
        }
        previous = code;
        previous_first = first;
    }
    return Result::ended;
}

} // namespace brisko::diz::arc
