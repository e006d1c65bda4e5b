// brisko-diz's own reader of ZOO (see own_readers.h): the archive header,
// then the chain of directory entries from it, deleted ones passed over; the
// member stored, packed by LZW (method 1) or by the -lh5- scheme (method 2),
// its CRC-16 checked; its time a DOS local time, or the maker's UTC when a
// newer entry tells its time zone.
#include <algorithm>
#include <array>

#include "crc.h"
#include "dos_time.h"
#include "lzss_huffman.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

constexpr std::string_view tag{"\xDC\xA7\xC4\xFD", 4};
constexpr std::size_t at_archive_tag = 20;
constexpr std::size_t at_first_entry = 24;
constexpr std::size_t archive_header_size = 34;

// Fields of a directory entry.
constexpr std::size_t at_entry_type = 4;
constexpr std::size_t at_method = 5;
constexpr std::size_t at_next = 6;
constexpr std::size_t at_data = 10;
constexpr std::size_t at_date = 14;
constexpr std::size_t at_time = 16;
constexpr std::size_t at_crc = 18;
constexpr std::size_t at_original_size = 20;
constexpr std::size_t at_packed_size = 24;
constexpr std::size_t at_deleted = 30;
constexpr std::size_t at_short_name = 38;
constexpr std::size_t short_name_size = 13;
constexpr std::size_t old_entry_size = 51;
// What type 2 adds: the length of its variable part, the maker's time zone,
// and from the variable part the lengths of the long name and the folder.
constexpr std::size_t at_variable_size = 51;
constexpr std::size_t at_time_zone = 53;
constexpr std::size_t at_long_name_size = 56;
constexpr std::size_t at_folder_size = 57;
constexpr std::size_t at_names = 58;
constexpr std::size_t new_entry_size = 56;
constexpr unsigned new_entry_type = 2;
/// The time zone of a maker that did not tell it: the time is local.
constexpr int zone_unknown = 127;
constexpr std::int64_t zone_unit_seconds = 15 * 60;

constexpr unsigned method_stored = 0;
constexpr unsigned method_lzw = 1;
constexpr unsigned method_lzh = 2;

/// The NUL-terminated text at the start of bytes.
std::string_view up_to_nul(std::string_view bytes) {
    return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

/// Seconds since the epoch of a DOS date and time taken as UTC.
std::optional<std::int64_t> dos_utc_seconds(std::uint16_t date, std::uint16_t time) {
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    // Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
    std::int64_t year = 1980 + (date >> 9) - (month <= 2 ? 1 : 0);
    std::int64_t era = year / 400;
    std::int64_t of_era = year - era * 400;
    std::int64_t of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    std::int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    std::int64_t days = era * 146097 + of_cycle - 719468;
    return days * 86400 + ((time >> 11) & 0x1F) * 3600 + ((time >> 5) & 0x3F) * 60 +
           (time & 0x1F) * 2;
}

/// An entry of the chain, as far as the reader needs it.
struct Entry {
    std::string bytes; ///< the fixed part and, for type 2, the variable part
    std::string name;  ///< folder, "/" and name, or the name alone
};

/// The member's path: the folder of a type 2 entry, then its long name or
/// else the short one.
std::string path_of(std::string_view bytes) {
    std::string name(up_to_nul(bytes.substr(at_short_name, short_name_size)));
    if (static_cast<unsigned char>(bytes[at_entry_type]) != new_entry_type ||
        bytes.size() <= at_folder_size)
        return name;
    std::size_t long_size = static_cast<unsigned char>(bytes[at_long_name_size]);
    std::size_t folder_size = static_cast<unsigned char>(bytes[at_folder_size]);
    std::string_view names = bytes.substr(at_names);
    if (long_size <= names.size()) {
        std::string_view long_name = up_to_nul(names.substr(0, long_size));
        if (!long_name.empty()) name = long_name;
    }
    if (long_size + folder_size > names.size()) return name;
    std::string_view folder = up_to_nul(names.substr(long_size, folder_size));
    if (folder.empty()) return name;
    return std::string(folder) + "/" + name;
}

std::optional<std::int64_t> mtime_of(std::string_view bytes) {
    std::uint16_t date = le16(bytes, at_date);
    std::uint16_t time = le16(bytes, at_time);
    if (static_cast<unsigned char>(bytes[at_entry_type]) == new_entry_type) {
        int zone = static_cast<signed char>(bytes[at_time_zone]);
        if (zone != zone_unknown)
            if (auto utc = dos_utc_seconds(date, time)) return *utc + zone * zone_unit_seconds;
    }
    return dos_local_seconds(date, time);
}

enum class Read { ok, broken };

Read read_entry(const Archive& archive, std::uint64_t offset, Entry& entry) {
    std::string& bytes = entry.bytes;
    if (!archive.read(offset, new_entry_size, bytes) || bytes.size() < old_entry_size ||
        bytes.substr(0, tag.size()) != tag)
        return Read::broken;
    if (static_cast<unsigned char>(bytes[at_entry_type]) == new_entry_type) {
        if (bytes.size() < new_entry_size) return Read::broken;
        std::size_t variable = le16(bytes, at_variable_size);
        if (!archive.read(offset, new_entry_size + variable, bytes) ||
            bytes.size() < new_entry_size + variable)
            return Read::broken;
    } else {
        bytes.resize(old_entry_size);
    }
    entry.name = path_of(bytes);
    return Read::ok;
}

/// LZW codes, least significant bit first, of 9 bits growing to 13.
class LsbBitReader {
  public:
    LsbBitReader(const Archive& archive, std::uint64_t offset, std::uint64_t size)
        : archive_(archive), next_(offset), end_(offset + size) {}
    /// The next count bits (at most 16); nullopt past the end of the data.
    std::optional<unsigned> read(int count) {
        while (buffered_ < count) {
            if (pos_ == chunk_.size()) {
                if (next_ >= end_) return std::nullopt;
                auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk_max, end_ - next_));
                pos_ = 0;
                if (!archive_.read(next_, want, chunk_) || chunk_.empty()) {
                    failed_ = true;
                    return std::nullopt;
                }
                next_ += chunk_.size();
            }
            buffer_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(chunk_[pos_++]))
                       << buffered_;
            buffered_ += 8;
        }
        unsigned bits = buffer_ & ((1u << count) - 1);
        buffer_ >>= count;
        buffered_ -= count;
        return bits;
    }
    bool failed() const { return failed_; }

  private:
    static constexpr std::size_t chunk_max = 64 * 1024;
    const Archive& archive_;
    std::uint64_t next_, end_;
    std::string chunk_;
    std::size_t pos_ = 0;
    std::uint32_t buffer_ = 0;
    int buffered_ = 0;
    bool failed_ = false;
};

/// Method 1: LZW with a table of 8192 strings, cleared by code 256 and ended
/// by code 257; the code size grows by a bit as soon as the next free code
/// needs it.
Unpack unpack_lzw(LsbBitReader& bits, DecodedMember& out) {
    constexpr unsigned clear = 256;
    constexpr unsigned end = 257;
    constexpr unsigned first_free = 258;
    constexpr int bits_min = 9;
    constexpr int bits_max = 13;
    constexpr unsigned table_size = 1u << bits_max;
    std::vector<std::uint16_t> prefix(table_size);
    std::vector<unsigned char> suffix(table_size);
    std::vector<unsigned char> string(table_size);
    int size = bits_min;
    unsigned free = first_free;
    constexpr unsigned none = table_size; ///< no previous code since a clear
    unsigned previous = none;
    unsigned char previous_first = 0;
    while (!out.done()) {
        std::optional<unsigned> code = bits.read(size);
        if (!code) return bits.failed() ? Unpack::read_error : Unpack::damaged;
        if (*code == end) return Unpack::damaged;
        if (*code == clear) {
            size = bits_min;
            free = first_free;
            previous = none;
            continue;
        }
        if (previous == none) {
            if (*code >= clear) return Unpack::damaged;
            previous = *code;
            previous_first = static_cast<unsigned char>(*code);
            if (!out.put(previous_first)) return out.status();
            continue;
        }
        if (*code > free || (*code >= clear && *code < first_free)) return Unpack::damaged;
        // The string, written backwards from its end; the code not yet in
        // the table is the previous string and its own first byte.
        std::size_t length = 0;
        unsigned walk = *code;
        if (walk == free) {
            string[length++] = previous_first;
            walk = previous;
        }
        while (walk >= first_free) {
            string[length++] = suffix[walk];
            walk = prefix[walk];
        }
        string[length++] = static_cast<unsigned char>(walk);
        unsigned char first = static_cast<unsigned char>(walk);
        while (length > 0)
            if (!out.put(string[--length])) return out.status();
        if (free < table_size) {
            prefix[free] = static_cast<std::uint16_t>(previous);
            suffix[free] = first;
            ++free;
            if (free == 1u << size && size < bits_max) ++size;
        }
        previous = *code;
        previous_first = first;
    }
    return Unpack::complete;
}

/// Decodes the member of entry, whose header the caller has read.
Member decode(const Archive& archive, std::string_view bytes, DecodeBudget& budget) {
    unsigned method = static_cast<unsigned char>(bytes[at_method]);
    std::uint64_t offset = le32(bytes, at_data);
    std::uint64_t packed = le32(bytes, at_packed_size);
    std::uint64_t original = le32(bytes, at_original_size);
    if (method > method_lzh || offset > archive.size || packed > archive.size - offset ||
        (method == method_stored && packed != original))
        return Member{Outcome::undecodable, {}, {}};
    DecodedMember out(original, budget, DataCheck::crc16);
    Unpack end = Unpack::complete;
    if (method == method_lzw) {
        LsbBitReader bits(archive, offset, packed);
        end = unpack_lzw(bits, out);
    } else {
        MsbBitReader bits(archive, offset, packed);
        if (method == method_lzh) {
            end = unpack_lzss_huffman(bits, out, lh5_scheme);
        } else {
            while (!out.done() && end == Unpack::complete)
                if (!out.put(static_cast<unsigned char>(bits.read(8)))) end = out.status();
            if (bits.failed()) end = Unpack::read_error;
        }
    }
    return decoded_member(end, out, le16(bytes, at_crc), mtime_of(bytes));
}

} // namespace

std::optional<Member> read_zoo(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget) {
    std::string header;
    if (!archive.read(0, archive_header_size, header) || header.size() < archive_header_size ||
        header.substr(at_archive_tag, tag.size()) != tag)
        return std::nullopt;
    Entry entry;
    // Each entry points further on than itself, so the walk ends.
    for (std::uint64_t at = le32(header, at_first_entry);;) {
        if (read_entry(archive, at, entry) == Read::broken)
            return Member{Outcome::unreadable_archive, {}, {}};
        std::uint64_t next = le32(entry.bytes, at_next);
        if (next == 0) break;
        if (next <= at) return Member{Outcome::unreadable_archive, {}, {}};
        if (entry.bytes[at_deleted] != 1 && is_top_level_match(entry.name, wanted))
            return decode(archive, entry.bytes, budget);
        at = next;
    }
    return Member{Outcome::no_member, {}, {}};
}

} // namespace brisko::diz
