// brisko-diz's own reader of reduced ZIP members (methods 2 to 5, see
// own_readers.h), which libarchive does not decode. The member is found in
// the central directory, or in the local headers of an archive without one;
// only when it is reduced is it read here, and every other ZIP is left to
// libarchive.
//
// A reduced stream is two layers run as one loop: follower sets turn bits
// into bytes (each byte coded by its place in the set of bytes that follow
// the byte before it), and those bytes are literals and DLE-marked copies
// from up to 4 KiB back.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "crc.h"
#include "dos_time.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

constexpr std::string_view end_signature{"PK\x05\x06", 4};
constexpr std::string_view central_signature{"PK\x01\x02", 4};
constexpr std::string_view local_signature{"PK\x03\x04", 4};
constexpr std::size_t end_record_size = 22;
/// The end record sits within this much of the end: its comment is shorter.
constexpr std::size_t end_search_size = end_record_size + 0xFFFF;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::uint16_t method_reduce_first = 2;
constexpr std::uint16_t method_reduce_last = 5;
constexpr std::uint16_t flag_encrypted = 0x0001;
/// Central headers walked at most: more than the 16-bit count allows.
constexpr std::uint32_t central_entries_max = 0x10000;

constexpr std::size_t follower_set_count = 256;
constexpr std::size_t follower_set_size_max = 32;
constexpr unsigned char dle = 144;
/// Copies reach at most 4096 bytes back (factor 4); the window keeps that.
constexpr std::size_t window_size = 4096;
/// How much packed data is fetched from the archive at a time.
constexpr std::size_t input_chunk_size = 16 * 1024;
/// How much output is counted against the budget at a time.
constexpr std::size_t spend_chunk_size = 64 * 1024;

/// What the central directory says of the member.
struct Entry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t local_offset = 0;
};

/// The bits of the packed data, least significant first, fetched from the
/// archive as they are needed; false once the data is used up.
class BitReader {
  public:
    BitReader(const ByteSource& read, std::uint64_t offset, std::uint64_t size)
        : read_(read), offset_(offset), left_(size) {}

    bool bits(unsigned count, unsigned& value) {
        while (have_ < count) {
            if (at_ == chunk_.size() && !refill()) return false;
            buffer_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(chunk_[at_++]))
                       << have_;
            have_ += 8;
        }
        value = buffer_ & ((1u << count) - 1);
        buffer_ >>= count;
        have_ -= count;
        return true;
    }

  private:
    bool refill() {
        if (left_ == 0) return false;
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, input_chunk_size));
        if (!read_(offset_, count, chunk_) || chunk_.size() != count) return false;
        offset_ += count;
        left_ -= count;
        at_ = 0;
        return true;
    }

    const ByteSource& read_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::string chunk_;
    std::size_t at_ = 0;
    std::uint32_t buffer_ = 0;
    unsigned have_ = 0;
};

/// The index width of a follower set of n bytes; a set of one still takes
/// one bit, as PKZIP writes it.
unsigned index_bits(std::size_t n) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    return n == 1 ? 1 : bits;
}

enum class Decoded { complete, damaged, bound };

/// Expands the reduced data of entry, factor 1 to 4, keeping the first
/// member_size_max bytes and checking the CRC of all of it.
Decoded expand(BitReader& in, const Entry& entry, DecodeBudget& budget, std::string& kept) {
    // An empty member may come without even the follower sets.
    if (entry.size == 0) return entry.crc == 0 ? Decoded::complete : Decoded::damaged;
    const unsigned factor = entry.method - 1u;
    const unsigned mask = (1u << (8 - factor)) - 1;

    std::array<std::array<unsigned char, follower_set_size_max>, follower_set_count> sets{};
    std::array<unsigned char, follower_set_count> set_sizes{};
    for (std::size_t j = follower_set_count; j-- > 0;) {
        unsigned n = 0;
        if (!in.bits(6, n) || n > follower_set_size_max) return Decoded::damaged;
        set_sizes[j] = static_cast<unsigned char>(n);
        for (unsigned i = 0; i < n; ++i) {
            unsigned c = 0;
            if (!in.bits(8, c)) return Decoded::damaged;
            sets[j][i] = static_cast<unsigned char>(c);
        }
    }

    std::array<unsigned char, window_size> window{};
    std::string pending; // output not yet in the CRC and the budget
    std::uint32_t crc = 0;
    std::uint64_t out = 0;
    auto settle = [&] {
        crc = crc32(pending, crc);
        bool within = budget.spend(pending.size());
        pending.clear();
        return within;
    };
    auto put = [&](unsigned char c) {
        window[out % window_size] = c;
        if (kept.size() < member_size_max) kept.push_back(static_cast<char>(c));
        pending.push_back(static_cast<char>(c));
        ++out;
    };

    unsigned last = 0, state = 0, v = 0, length = 0;
    while (out < entry.size) {
        unsigned c = 0;
        std::size_t n = set_sizes[last];
        unsigned flag = 1;
        if (n != 0 && !in.bits(1, flag)) return Decoded::damaged;
        if (flag != 0) {
            if (!in.bits(8, c)) return Decoded::damaged;
        } else {
            unsigned index = 0;
            if (!in.bits(index_bits(n), index) || index >= n) return Decoded::damaged;
            c = sets[last][index];
        }
        last = c;

        switch (state) {
        case 0:
            if (c == dle) {
                state = 1;
            } else {
                put(static_cast<unsigned char>(c));
            }
            break;
        case 1:
            if (c == 0) {
                put(dle);
                state = 0;
                break;
            }
            v = c;
            length = c & mask;
            state = length == mask ? 2 : 3;
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            std::uint64_t distance = (v >> (8 - factor)) * 256u + c + 1;
            for (unsigned i = 0; i < length + 3 && out < entry.size; ++i) {
                // Before the start of the output there are zeros.
                unsigned char b = distance > out ? 0 : window[(out - distance) % window_size];
                put(b);
            }
            state = 0;
            break;
        }
        }
        if (pending.size() >= spend_chunk_size && !settle()) return Decoded::bound;
    }
    if (!settle()) return Decoded::bound;
    return crc == entry.crc ? Decoded::complete : Decoded::damaged;
}

/// The first top-level entry named wanted in the central directory; nullopt
/// when it has no entry of that name, or when the archive has no central
/// directory that can be walked (walked stays false then).
std::optional<Entry> find_in_central(const Archive& archive, std::string_view wanted,
                                     bool& walked) {
    if (archive.size < end_record_size) return std::nullopt;
    std::uint64_t tail_start = archive.size > end_search_size ? archive.size - end_search_size : 0;
    std::string tail;
    if (!archive.read(tail_start, static_cast<std::size_t>(archive.size - tail_start), tail))
        return std::nullopt;
    std::size_t end = tail.rfind(end_signature);
    if (end == std::string::npos || tail.size() - end < end_record_size) return std::nullopt;
    std::uint16_t entries = le16(tail, end + 10);
    std::uint32_t central_size = le32(tail, end + 12);
    std::uint32_t central_offset = le32(tail, end + 16);
    if (static_cast<std::uint64_t>(central_offset) + central_size > archive.size)
        return std::nullopt;
    std::string central;
    if (!archive.read(central_offset, central_size, central) || central.size() != central_size)
        return std::nullopt;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < entries && i < central_entries_max; ++i) {
        if (central.size() - at < central_header_size ||
            central.compare(at, central_signature.size(), central_signature) != 0)
            return std::nullopt;
        std::size_t name_length = le16(central, at + 28);
        std::size_t rest = name_length + le16(central, at + 30) + le16(central, at + 32);
        if (central.size() - at - central_header_size < rest) return std::nullopt;
        std::string_view name =
            std::string_view(central).substr(at + central_header_size, name_length);
        if (is_top_level_match(name, wanted)) {
            walked = true;
            Entry entry;
            entry.flags = le16(central, at + 8);
            entry.method = le16(central, at + 10);
            entry.dos_time = le16(central, at + 12);
            entry.dos_date = le16(central, at + 14);
            entry.crc = le32(central, at + 16);
            entry.packed_size = le32(central, at + 20);
            entry.size = le32(central, at + 24);
            entry.local_offset = le32(central, at + 42);
            return entry;
        }
        at += central_header_size + rest;
    }
    walked = true;
    return std::nullopt;
}

/// The same from the local headers, walked from the start of the archive,
/// for an archive cut short before its central directory (an upload that
/// broke off, say). The walk ends at the first header that is not one, or
/// whose data has no size in it (a data descriptor follows), which PKZIP
/// 0.9x never writes.
std::optional<Entry> find_in_local_headers(const Archive& archive, std::string_view wanted) {
    constexpr std::uint16_t flag_descriptor = 0x0008;
    std::uint64_t at = 0;
    std::string header, name;
    for (std::uint32_t i = 0; i < central_entries_max; ++i) {
        if (!archive.read(at, local_header_size, header) || header.size() != local_header_size ||
            header.compare(0, local_signature.size(), local_signature) != 0)
            return std::nullopt;
        std::size_t name_length = le16(header, 26);
        if (!archive.read(at + local_header_size, name_length, name) || name.size() != name_length)
            return std::nullopt;
        Entry entry;
        entry.flags = le16(header, 6);
        entry.method = le16(header, 8);
        entry.dos_time = le16(header, 10);
        entry.dos_date = le16(header, 12);
        entry.crc = le32(header, 14);
        entry.packed_size = le32(header, 18);
        entry.size = le32(header, 22);
        entry.local_offset = static_cast<std::uint32_t>(at);
        if (entry.flags & flag_descriptor) return std::nullopt;
        if (is_top_level_match(name, wanted)) return entry;
        at += local_header_size + name_length + le16(header, 28) + entry.packed_size;
        if (at > UINT32_MAX) return std::nullopt;
    }
    return std::nullopt;
}

bool is_reduced(std::uint16_t method) {
    return method >= method_reduce_first && method <= method_reduce_last;
}

} // namespace

std::optional<Member> read_zip_reduced(const Archive& archive, std::string_view wanted,
                                       DecodeBudget& budget) {
    bool walked = false;
    std::optional<Entry> entry = find_in_central(archive, wanted, walked);
    if (!walked) entry = find_in_local_headers(archive, wanted);
    if (!entry || !is_reduced(entry->method)) return std::nullopt;
    Member member;
    member.outcome = Outcome::encrypted;
    if (entry->flags & flag_encrypted) return member;
    member.outcome = Outcome::undecodable;

    // The data follows the local header, whose name and extra field may
    // differ in length from the central directory's.
    std::string local;
    if (!archive.read(entry->local_offset, local_header_size, local) ||
        local.size() != local_header_size ||
        local.compare(0, local_signature.size(), local_signature) != 0)
        return member;
    std::uint64_t data_offset =
        std::uint64_t{entry->local_offset} + local_header_size + le16(local, 26) + le16(local, 28);
    if (data_offset > archive.size || entry->packed_size > archive.size - data_offset)
        return member;

    BitReader in(archive.read, data_offset, entry->packed_size);
    std::string kept;
    switch (expand(in, *entry, budget, kept)) {
    case Decoded::damaged:
        return member;
    case Decoded::bound:
        member.outcome = Outcome::bound;
        return member;
    case Decoded::complete:
        break;
    }
    member.outcome = Outcome::found;
    member.bytes = std::move(kept);
    member.mtime = dos_local_seconds(entry->dos_date, entry->dos_time);
    return member;
}

} // namespace brisko::diz
