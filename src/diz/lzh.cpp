// brisko-diz's own reader of LZH and LHA (see own_readers.h): header levels
// 0, 1 and 2, the member stored (-lh0-, -lz4-) or packed by LHarc 1.x
// (-lh1-). An archive whose member is packed by -lh4- to -lh7-, or that
// holds a level 3 header, is left to libarchive.
#include <optional>
#include <string>

#include "crc.h"
#include "dos_time.h"
#include "lzh_lh1.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

// Every header has its method at offset 2 and its level at offset 20.
constexpr std::size_t method_offset = 2;
constexpr std::size_t method_size = 5;
constexpr std::size_t level_offset = 20;
// Then, at every level, the packed and the original size and the time.
constexpr std::size_t packed_size_offset = 7;
constexpr std::size_t original_size_offset = 11;
constexpr std::size_t time_offset = 15;
/// Offsets 0 to 20: enough of any header to know its level and method.
constexpr std::size_t header_prefix_size = level_offset + 1;
/// Levels 0 and 1: the name's length, then the name.
constexpr std::size_t name_length_offset = 21;
constexpr std::size_t name_offset = 22;
/// Level 2: its fixed part, up to the size of the first extended header.
constexpr std::size_t level2_crc_offset = 21;
constexpr std::size_t level2_first_extended_offset = 24;
constexpr std::size_t level2_fixed_size = 26;
/// An extended header: type (1), data, size of the next one (2).
constexpr std::size_t extended_size_min = 3;
/// More extended headers than any writer puts on one entry: a chain this
/// long is damage, and is not walked further.
constexpr int extended_headers_max = 256;

constexpr unsigned char extended_common = 0x00; // the header's CRC (level 2)
constexpr unsigned char extended_name = 0x01;
constexpr unsigned char extended_directory = 0x02;
constexpr unsigned char extended_unix_mode = 0x50;
constexpr unsigned char extended_unix_time = 0x54;
/// Level 0's own extension, "U" then the Unix time (and mode, owner).
constexpr char level0_unix_extension = 'U';

constexpr unsigned unix_type_mask = 0170000;
constexpr unsigned unix_type_regular = 0100000;

/// How much of a stored member is read at a time.
constexpr std::size_t stored_chunk_size = 64 * 1024;

unsigned byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

/// Bytes 2 to 6 of an LZH header: a method such as "-lh1-" or "-lz5-".
bool has_method_signature(std::string_view header) {
    if (header.size() < header_prefix_size) return false;
    std::string_view method = header.substr(method_offset, method_size);
    return method[0] == '-' && method[1] == 'l' && (method[2] == 'h' || method[2] == 'z') &&
           method[4] == '-';
}

struct Entry {
    std::string method;
    std::uint64_t data_offset = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t original_size = 0;
    std::uint64_t next_offset = 0;
    std::uint16_t crc = 0;
    std::string name;      // as stored, separators made "/"
    std::string directory; // from the directory extended header
    std::optional<std::int64_t> mtime;
    std::optional<std::uint16_t> unix_mode;

    std::string path() const {
        if (directory.empty()) return name;
        return directory.back() == '/' ? directory + name : directory + "/" + name;
    }
    bool is_regular_file() const {
        return method != "-lhd-" && (!unix_mode || (*unix_mode & unix_type_mask) == 0 ||
                                     (*unix_mode & unix_type_mask) == unix_type_regular);
    }
};

/// Folders are separated by "\" (DOS), "/" or 0xFF.
std::string with_slashes(std::string_view stored) {
    std::string path(stored);
    for (char& c : path)
        if (c == '\\' || c == '\xFF') c = '/';
    return path;
}

enum class Step {
    entry,   ///< an entry was read
    end,     ///< the end mark, or the end of the file
    damaged, ///< a header that is cut off, fails its check or does not add up
    foreign, ///< a header level read only by libarchive
};

/// Takes what brisko-diz uses of one extended header.
void take_extended(unsigned char type, std::string_view data, Entry& entry) {
    switch (type) {
    case extended_name:
        entry.name = with_slashes(data);
        break;
    case extended_directory:
        entry.directory = with_slashes(data);
        break;
    case extended_unix_mode:
        if (data.size() >= 2) entry.unix_mode = le16(data, 0);
        break;
    case extended_unix_time:
        if (data.size() >= 4) entry.mtime = le32(data, 0);
        break;
    default:
        break;
    }
}

std::optional<std::int64_t> dos_time_at(std::string_view header, std::size_t at) {
    return dos_local_seconds(le16(header, at + 2), le16(header, at));
}

/// The fields that levels 0 and 1 share: sizes, time, name and CRC.
bool read_level01_fields(std::string_view header, std::size_t name_end, Entry& entry) {
    if (header.size() < name_end + 2) return false;
    entry.original_size = le32(header, original_size_offset);
    entry.mtime = dos_time_at(header, time_offset);
    entry.name = with_slashes(header.substr(name_offset, name_end - name_offset));
    entry.crc = le16(header, name_end);
    return true;
}

bool checksum_holds(std::string_view header) {
    unsigned sum = 0;
    for (std::size_t i = method_offset; i < header.size(); ++i)
        sum += byte_at(header, i);
    return (sum & 0xFF) == byte_at(header, 1);
}

Step read_level0(std::string_view header, std::uint64_t offset, Entry& entry) {
    std::size_t name_end = name_offset + byte_at(header, name_length_offset);
    if (!checksum_holds(header) || !read_level01_fields(header, name_end, entry))
        return Step::damaged;
    std::string_view extension = header.substr(name_end + 2);
    if (extension.size() >= 5 && extension[0] == level0_unix_extension)
        entry.mtime = le32(extension, 1);
    entry.packed_size = le32(header, packed_size_offset);
    entry.data_offset = offset + header.size();
    entry.next_offset = entry.data_offset + entry.packed_size;
    return Step::entry;
}

Step read_level1(const Archive& archive, std::string_view header, std::uint64_t offset,
                 Entry& entry) {
    std::size_t name_end = name_offset + byte_at(header, name_length_offset);
    // The name and CRC, the OS id, then the size of the first extended header.
    if (!checksum_holds(header) || header.size() < name_end + 5 ||
        !read_level01_fields(header, name_end, entry))
        return Step::damaged;
    // Level 1: the packed data and the extended headers before it.
    const std::uint64_t skip_size = le32(header, packed_size_offset);
    std::uint64_t at = offset + header.size();
    std::uint64_t extended_total = 0;
    std::string extended;
    std::size_t size = le16(header, header.size() - 2);
    for (int count = 0; size != 0; ++count) {
        if (count == extended_headers_max || size < extended_size_min ||
            size > skip_size - extended_total)
            return Step::damaged;
        if (!archive.read(at, size, extended) || extended.size() != size) return Step::damaged;
        take_extended(byte_at(extended, 0), std::string_view(extended).substr(1, size - 3), entry);
        extended_total += size;
        at += size;
        size = le16(extended, size - 2);
    }
    entry.packed_size = skip_size - extended_total;
    entry.data_offset = at;
    entry.next_offset = at + entry.packed_size;
    return Step::entry;
}

Step read_level2(std::string_view header, std::uint64_t offset, Entry& entry) {
    entry.packed_size = le32(header, packed_size_offset);
    entry.original_size = le32(header, original_size_offset);
    entry.mtime = le32(header, time_offset); // Unix time, UTC
    entry.crc = le16(header, level2_crc_offset);
    std::optional<std::size_t> crc_at; // the header's own CRC, if it has one
    std::size_t at = level2_fixed_size;
    std::size_t size = le16(header, level2_first_extended_offset);
    for (int count = 0; size != 0; ++count) {
        if (count == extended_headers_max || size < extended_size_min || size > header.size() - at)
            return Step::damaged;
        std::string_view data = header.substr(at + 1, size - 3);
        unsigned char type = static_cast<unsigned char>(header[at]);
        if (type == extended_common && data.size() >= 2) crc_at = at + 1;
        take_extended(type, data, entry);
        at += size;
        size = le16(header, at - 2);
    }
    if (crc_at) {
        // The CRC covers the whole header with its own field taken as zero.
        std::string zeroed(header);
        zeroed[*crc_at] = zeroed[*crc_at + 1] = '\0';
        if (crc16(zeroed) != le16(header, *crc_at)) return Step::damaged;
    }
    entry.data_offset = offset + header.size();
    entry.next_offset = entry.data_offset + entry.packed_size;
    return Step::entry;
}

/// Reads the header at offset. Before any header (at offset 0) a missing
/// signature means the file is no LZH archive: the caller tells.
Step read_entry(const Archive& archive, std::uint64_t offset, Entry& entry, bool& signed_header) {
    entry = Entry{};
    std::string prefix;
    // An archive may end at the end of its last entry, without the mark; an
    // entry that reaches past the end was cut off.
    if (offset == archive.size) return Step::end;
    if (offset > archive.size) return Step::damaged;
    if (!archive.read(offset, header_prefix_size, prefix)) return Step::damaged;
    signed_header = has_method_signature(prefix);
    // A header-size byte of 0 ends the archive, but for a level 2 header,
    // whose size may be a multiple of 256.
    if (prefix.empty()) return Step::end;
    if (prefix[0] == '\0' && !(signed_header && byte_at(prefix, level_offset) == 2))
        return Step::end;
    if (!signed_header) return Step::damaged;
    unsigned level = byte_at(prefix, level_offset);
    std::size_t header_size = 0;
    if (level == 0 || level == 1)
        header_size = byte_at(prefix, 0) + 2u;
    else if (level == 2)
        header_size = le16(prefix, 0);
    else if (level == 3)
        return Step::foreign;
    else
        return Step::damaged;
    std::size_t fixed = level == 2 ? level2_fixed_size : name_offset;
    std::string header;
    if (header_size < fixed || !archive.read(offset, header_size, header) ||
        header.size() != header_size)
        return Step::damaged;
    entry.method = header.substr(method_offset, method_size);
    if (level == 0) return read_level0(header, offset, entry);
    if (level == 1) return read_level1(archive, header, offset, entry);
    return read_level2(header, offset, entry);
}

enum class Method { stored, lh1, libarchive, unknown };

Method method_of(std::string_view id) {
    if (id == "-lh0-" || id == "-lz4-") return Method::stored;
    if (id == "-lh1-") return Method::lh1;
    if (id == "-lh4-" || id == "-lh5-" || id == "-lh6-" || id == "-lh7-") return Method::libarchive;
    return Method::unknown;
}

Outcome read_stored(const Archive& archive, const Entry& entry, const ChunkSink& sink) {
    if (entry.packed_size != entry.original_size) return Outcome::undecodable;
    std::string chunk;
    for (std::uint64_t done = 0; done < entry.original_size;) {
        std::uint64_t left = entry.original_size - done;
        std::size_t want =
            left < stored_chunk_size ? static_cast<std::size_t>(left) : stored_chunk_size;
        if (!archive.read(entry.data_offset + done, want, chunk) || chunk.size() != want)
            return Outcome::undecodable;
        if (!sink(chunk)) return Outcome::bound;
        done += want;
    }
    return Outcome::found;
}

/// Decodes the member, checks its CRC and keeps its first member_size_max
/// bytes.
Member decode(const Archive& archive, const Entry& entry, Method method, DecodeBudget& budget) {
    Member member;
    std::uint16_t crc = 0;
    ChunkSink sink = [&](std::string_view chunk) {
        crc = crc16(chunk, crc);
        std::size_t room = member_size_max - member.bytes.size();
        member.bytes.append(chunk.substr(0, room));
        return budget.spend(chunk.size());
    };
    Outcome outcome = Outcome::found;
    if (method == Method::stored) {
        outcome = read_stored(archive, entry, sink);
    } else {
        Lh1Result result = decode_lh1(archive.read, entry.data_offset, entry.packed_size,
                                      entry.original_size, sink);
        if (result == Lh1Result::damaged) outcome = Outcome::undecodable;
        if (result == Lh1Result::stopped) outcome = Outcome::bound;
    }
    if (outcome == Outcome::found && crc != entry.crc) outcome = Outcome::undecodable;
    member.outcome = outcome;
    if (outcome != Outcome::found) {
        member.bytes.clear();
        return member;
    }
    member.mtime = entry.mtime;
    return member;
}

} // namespace

std::optional<Member> read_lzh(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget) {
    bool refused = false;
    Entry entry;
    for (std::uint64_t offset = 0;; offset = entry.next_offset) {
        bool signed_header = false;
        Step step = read_entry(archive, offset, entry, signed_header);
        if (offset == 0 && !signed_header) return std::nullopt;
        if (step == Step::end) break;
        if (step == Step::foreign) return std::nullopt;
        if (step == Step::damaged) return Member{Outcome::unreadable_archive, {}, {}};
        if (!is_top_level_match(entry.path(), wanted)) continue;
        if (!entry.is_regular_file()) {
            refused = true;
            continue;
        }
        Method method = method_of(entry.method);
        if (method == Method::libarchive) return std::nullopt;
        if (method == Method::unknown) return Member{Outcome::undecodable, {}, {}};
        return decode(archive, entry, method, budget);
    }
    return Member{refused ? Outcome::not_a_file : Outcome::no_member, {}, {}};
}

} // namespace brisko::diz
