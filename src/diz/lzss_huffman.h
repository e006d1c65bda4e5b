// What the decoders of brisko-diz's own readers share: the packed data read
// bit by bit from the archive, the decoded member with its history, its check
// sum and its share of the budget, and the LZ77 scheme with static Huffman
// codes that ARJ (methods 1 to 3), ZOO (method 2) and LHA (-lh5- to -lh7-)
// pack with, one algorithm with different windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_source.h"
#include "reader.h"

namespace brisko::diz {

/// The packed data of one member, size bytes from offset of the archive,
/// read in bits, most significant first. Past its end come zero bits, as
/// the packers expect, but a stream that takes more than a few of them is
/// damaged: overrun() says so, and the decoders stop there.
class MsbBitReader {
  public:
    MsbBitReader(const Archive& archive, std::uint64_t offset, std::uint64_t size);
    /// The next count bits (0 to 24) without taking them.
    unsigned peek(int count) {
        if (buffered_ < count) refill();
        return static_cast<unsigned>(buffer_ >> (buffered_ - count)) & ((1u << count) - 1);
    }
    void skip(int count) {
        if (buffered_ < count) refill();
        buffered_ -= count;
    }
    unsigned read(int count) {
        unsigned bits = peek(count);
        buffered_ -= count;
        return bits;
    }
    /// True once the stream took bits well past the end of its data.
    bool overrun() const;
    /// True once the archive could not be read.
    bool failed() const { return failed_; }

  private:
    void refill();

    const Archive& archive_;
    std::uint64_t next_ = 0; ///< archive offset of the first byte not yet in chunk_
    std::uint64_t end_ = 0;  ///< archive offset just past the data
    std::string chunk_;
    std::size_t chunk_pos_ = 0;
    std::uint64_t buffer_ = 0; ///< the low buffered_ bits are the next ones
    int buffered_ = 0;
    std::uint64_t padding_bits_ = 0; ///< zero bits put in past the end
    bool failed_ = false;
};

/// How a decoder ended.
enum class Unpack {
    complete,   ///< the member's original size is out
    damaged,    ///< the stream breaks its own rules, or ends early
    bound,      ///< the budget is spent
    read_error, ///< the archive could not be read
};

/// The check sum a format keeps of its members' data.
enum class DataCheck { crc16, crc32 };

/// A member as it is decoded: exactly its original size, its first
/// member_size_max bytes kept, the whole of it summed and spent from the
/// budget, and the last bytes held for the matches that copy from them.
class DecodedMember {
  public:
    DecodedMember(std::uint64_t size, DecodeBudget& budget, DataCheck check);
    bool done() const { return produced_ == size_; }
    /// Appends a byte (none once the size is out); false once the budget is
    /// spent (status() is then bound).
    bool put(unsigned char byte) {
        if (produced_ == size_) return true;
        history_[produced_++ & history_mask] = static_cast<char>(byte);
        return produced_ - summed_ < flush_size || flush();
    }
    /// Appends length bytes copied from distance bytes back (they may overlap
    /// what is written), up to the size; false when the distance reaches
    /// before the start (damaged) or the budget is spent (bound).
    bool copy(std::size_t distance, std::size_t length);
    /// How the decoding stands when a put or copy has failed: damaged or bound.
    Unpack status() const { return status_; }
    /// Sums and spends what is still pending; call once, when done.
    bool finish() { return flush(); }
    std::uint32_t check_value() const { return check_value_; }
    std::string take_kept() { return std::move(kept_); }

    /// The farthest a match may reach back.
    static constexpr std::size_t distance_max = 64 * 1024;

  private:
    bool flush();

    static constexpr std::size_t history_size = 2 * distance_max;
    static constexpr std::size_t history_mask = history_size - 1;
    /// Bytes summed and spent at a time: less than the history keeps beyond
    /// the farthest match, so that nothing is overwritten before it is summed.
    static constexpr std::uint64_t flush_size = 32 * 1024;

    std::uint64_t size_;
    DecodeBudget& budget_;
    DataCheck check_;
    std::vector<char> history_;
    std::uint64_t produced_ = 0;
    std::uint64_t summed_ = 0;
    std::uint32_t check_value_ = 0;
    std::string kept_;
    Unpack status_ = Unpack::damaged;
};

/// The member that a decoder's end makes: found when it completed and the
/// check sum is the stored one, undecodable when it is not or the stream was
/// damaged, bound or unreadable_archive as the decoding ended.
Member decoded_member(Unpack end, DecodedMember& out, std::uint32_t stored_check,
                      std::optional<std::int64_t> mtime);

/// The variant of the LZ77 scheme with static Huffman codes: its alphabet of
/// distance slots (NP), the bits of their count, and the farthest distance.
struct LzssHuffmanScheme {
    int position_symbols;
    int position_count_bits;
    std::size_t window;
};

/// ARJ's methods 1 to 3. Its packer reaches back 26624 bytes at most; the
/// decoder takes all that the slots can tell, as ARJ's own versions may.
inline constexpr LzssHuffmanScheme arj_scheme{17, 5, 64 * 1024};
/// LHA's -lh5- and ZOO's method 2.
inline constexpr LzssHuffmanScheme lh5_scheme{14, 4, 8 * 1024};
/// LHA's -lh6-.
inline constexpr LzssHuffmanScheme lh6_scheme{16, 5, 32 * 1024};
/// LHA's -lh7-.
inline constexpr LzssHuffmanScheme lh7_scheme{17, 5, 64 * 1024};

/// Decodes blocks of the scheme from bits into out until out is complete; a
/// block of no symbols before that is an early end (damaged).
Unpack unpack_lzss_huffman(MsbBitReader& bits, DecodedMember& out, const LzssHuffmanScheme& scheme);

} // namespace brisko::diz
