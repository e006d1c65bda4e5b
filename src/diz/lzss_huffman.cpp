#include "lzss_huffman.h"

#include <algorithm>

#include "crc.h"

namespace brisko::diz {
namespace {

/// How much packed data is read from the archive at a time.
constexpr std::size_t chunk_size = 64 * 1024;
/// Zero bits past the end that a stream may take: a packer pads its last
/// byte, and a decoder that looks ahead may read a little beyond.
constexpr std::uint64_t padding_allowed = 32;

/// The alphabets and count widths that every variant shares.
constexpr int literal_symbols = 256;
constexpr int char_symbols = 510;       ///< NC: literals and match lengths 3 to 256
constexpr int char_count_bits = 9;      ///< CBIT
constexpr int length_code_symbols = 19; ///< NT: the code of the code lengths
constexpr int length_code_count_bits = 5;
/// After this many code-length-code lengths, two bits give a run of zeros.
constexpr int length_code_skip_after = 3;
constexpr int shortest_match = 3;
constexpr int code_length_max = 16;

/// A canonical prefix code, decoded a bit at a time through the count of
/// codes of each length; or a code of one symbol that takes no bits.
class HuffmanCode {
  public:
    /// False when the lengths give more codes than bits can tell apart.
    bool build(const std::uint8_t* lengths, int count) {
        single_ = -1;
        counts_.fill(0);
        for (int symbol = 0; symbol < count; ++symbol)
            ++counts_[lengths[symbol]];
        counts_[0] = 0;
        int left = 1;
        for (int length = 1; length <= code_length_max; ++length) {
            left = left * 2 - counts_[length];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, code_length_max + 1> next{};
        for (int length = 1; length < code_length_max; ++length)
            next[length + 1] = static_cast<std::uint16_t>(next[length] + counts_[length]);
        for (int symbol = 0; symbol < count; ++symbol)
            if (lengths[symbol] != 0)
                symbols_[next[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
        return true;
    }
    void set_single(int symbol) { single_ = symbol; }

    /// The next symbol, or -1 when the bits are no code.
    int decode(MsbBitReader& bits) const {
        if (single_ >= 0) return single_;
        unsigned ahead = bits.peek(code_length_max);
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= code_length_max; ++length) {
            code |= static_cast<int>(ahead >> (code_length_max - length)) & 1;
            int count = counts_[length];
            if (code - first < count) {
                bits.skip(length);
                return symbols_[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

  private:
    int single_ = -1;
    std::array<std::uint16_t, code_length_max + 1> counts_{};
    std::array<std::uint16_t, char_symbols> symbols_{};
};

/// Reads how many lengths of a code follow, in count_bits; a count of 0 is
/// followed by the one symbol that every code decodes to, and makes code
/// that. False when the count or the symbol lies outside the alphabet.
bool read_length_count(MsbBitReader& bits, HuffmanCode& code, int symbols, int count_bits,
                       int& count) {
    count = static_cast<int>(bits.read(count_bits));
    if (count != 0) return count <= symbols;
    int only = static_cast<int>(bits.read(count_bits));
    code.set_single(only);
    return only < symbols;
}

/// Reads the lengths of the code-length code or of the distance slots: a
/// count, then each length in three bits (7 and up as 7 and a run of ones).
bool read_short_lengths(MsbBitReader& bits, HuffmanCode& code, int symbols, int count_bits,
                        int skip_after) {
    int count = 0;
    if (!read_length_count(bits, code, symbols, count_bits, count)) return false;
    if (count == 0) return true;
    std::array<std::uint8_t, char_symbols> lengths{};
    for (int i = 0; i < count;) {
        int length = static_cast<int>(bits.read(3));
        if (length == 7)
            while (bits.read(1) == 1)
                if (++length > code_length_max) return false;
        lengths[i++] = static_cast<std::uint8_t>(length);
        // The run of zeros may reach past the count (a packer counts it on
        // up to index 6); every length there is 0 anyway.
        if (i == skip_after) i += static_cast<int>(bits.read(2));
    }
    return code.build(lengths.data(), symbols);
}

/// Reads the lengths of the literal and match-length code, coded with the
/// code-length code: 0 to 2 are runs of zeros, 3 to 18 the lengths 1 to 16.
bool read_char_lengths(MsbBitReader& bits, const HuffmanCode& length_code, HuffmanCode& code) {
    int count = 0;
    if (!read_length_count(bits, code, char_symbols, char_count_bits, count)) return false;
    if (count == 0) return true;
    std::array<std::uint8_t, char_symbols> lengths{};
    for (int i = 0; i < count;) {
        if (bits.overrun()) return false;
        int t = length_code.decode(bits);
        if (t < 0) return false;
        if (t > 2) {
            lengths[i++] = static_cast<std::uint8_t>(t - 2);
            continue;
        }
        int zeros = t == 0   ? 1
                    : t == 1 ? static_cast<int>(bits.read(4)) + 3
                             : static_cast<int>(bits.read(9)) + 20;
        if (zeros > count - i) return false;
        i += zeros;
    }
    return code.build(lengths.data(), char_symbols);
}

} // namespace

MsbBitReader::MsbBitReader(const Archive& archive, std::uint64_t offset, std::uint64_t size)
    : archive_(archive), next_(offset), end_(offset + size) {}

void MsbBitReader::refill() {
    while (buffered_ <= 48) {
        if (chunk_pos_ == chunk_.size() && next_ < end_ && !failed_) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, end_ - next_));
            chunk_pos_ = 0;
            if (!archive_.read(next_, want, chunk_) || chunk_.empty()) {
                failed_ = true;
                chunk_.clear();
            }
            next_ += chunk_.size();
        }
        unsigned byte = 0;
        if (chunk_pos_ < chunk_.size())
            byte = static_cast<unsigned char>(chunk_[chunk_pos_++]);
        else
            padding_bits_ += 8;
        buffer_ = buffer_ << 8 | byte;
        buffered_ += 8;
    }
}

bool MsbBitReader::overrun() const {
    auto buffered = static_cast<std::uint64_t>(buffered_);
    return padding_bits_ > buffered && padding_bits_ - buffered > padding_allowed;
}

DecodedMember::DecodedMember(std::uint64_t size, DecodeBudget& budget, DataCheck check)
    : size_(size), budget_(budget), check_(check), history_(history_size) {}

bool DecodedMember::copy(std::size_t distance, std::size_t length) {
    if (distance == 0 || distance > distance_max || distance > produced_) {
        status_ = Unpack::damaged;
        return false;
    }
    for (std::size_t i = 0; i < length && produced_ < size_; ++i)
        if (!put(static_cast<unsigned char>(history_[(produced_ - distance) & history_mask])))
            return false;
    return true;
}

bool DecodedMember::flush() {
    auto pending = produced_ - summed_;
    while (summed_ < produced_) {
        std::size_t at = summed_ & history_mask;
        auto run = static_cast<std::size_t>(
            std::min<std::uint64_t>(produced_ - summed_, history_size - at));
        std::string_view piece(history_.data() + at, run);
        check_value_ = check_ == DataCheck::crc32
                           ? crc32(piece, check_value_)
                           : crc16(piece, static_cast<std::uint16_t>(check_value_));
        if (kept_.size() < member_size_max)
            kept_.append(piece.substr(0, member_size_max - kept_.size()));
        summed_ += run;
    }
    if (budget_.spend(pending)) return true;
    status_ = Unpack::bound;
    return false;
}

Member decoded_member(Unpack end, DecodedMember& out, std::uint32_t stored_check,
                      std::optional<std::int64_t> mtime) {
    if (end == Unpack::complete && !out.finish()) end = Unpack::bound;
    switch (end) {
    case Unpack::complete:
        if (out.check_value() != stored_check) return Member{Outcome::undecodable, {}, {}};
        return Member{Outcome::found, out.take_kept(), mtime};
    case Unpack::bound:
        return Member{Outcome::bound, {}, {}};
    case Unpack::read_error:
        return Member{Outcome::unreadable_archive, {}, {}};
    case Unpack::damaged:
        break;
    }
    return Member{Outcome::undecodable, {}, {}};
}

Unpack unpack_lzss_huffman(MsbBitReader& bits, DecodedMember& out,
                           const LzssHuffmanScheme& scheme) {
    HuffmanCode length_code, char_code, position_code;
    while (!out.done()) {
        unsigned count = bits.read(16);
        if (count == 0 || bits.overrun())
            return bits.failed() ? Unpack::read_error : Unpack::damaged;
        if (!read_short_lengths(bits, length_code, length_code_symbols, length_code_count_bits,
                                length_code_skip_after) ||
            !read_char_lengths(bits, length_code, char_code) ||
            !read_short_lengths(bits, position_code, scheme.position_symbols,
                                scheme.position_count_bits, -1))
            return bits.failed() ? Unpack::read_error : Unpack::damaged;
        for (; count > 0 && !out.done(); --count) {
            if (bits.overrun()) return bits.failed() ? Unpack::read_error : Unpack::damaged;
            int c = char_code.decode(bits);
            if (c < 0) return Unpack::damaged;
            if (c < literal_symbols) {
                if (!out.put(static_cast<unsigned char>(c))) return out.status();
                continue;
            }
            int slot = position_code.decode(bits);
            if (slot < 0) return Unpack::damaged;
            std::size_t distance =
                slot == 0 ? 0 : (std::size_t{1} << (slot - 1)) + bits.read(slot - 1);
            if (distance + 1 > scheme.window) return Unpack::damaged;
            if (!out.copy(distance + 1,
                          static_cast<std::size_t>(c - literal_symbols + shortest_match)))
                return out.status();
        }
    }
    return bits.failed() ? Unpack::read_error : Unpack::complete;
}

} // namespace brisko::diz
