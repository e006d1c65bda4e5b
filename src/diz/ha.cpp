// brisko-diz's own reader of HA (see own_readers.h). An HA archive is "HA",
// a member count and that many members, each a header and its data. A
// stored member is copied and checked by its CRC-32; the two compressed
// methods (ASC and HSC, arithmetic coding) are not described openly enough
// to decode, so such a member is undecodable.
#include <algorithm>
#include <cstdint>
#include <string>

#include "crc.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

constexpr std::string_view signature = "HA";
constexpr std::size_t archive_header_size = 4;
/// The fixed part of a member header: version and method, the two sizes,
/// the CRC-32 and the time.
constexpr std::size_t fixed_header_size = 17;
/// The only archive version there is.
constexpr unsigned version = 2;
/// The longest path or name taken: far more than any archiver writes, so a
/// longer one is damage.
constexpr std::size_t name_size_max = 4096;
/// How much of a header is read at first; a longer path reads the rest.
constexpr std::size_t header_read_size = 512;
/// HA's separator inside a stored path (it ends the path too).
constexpr char path_separator = '\xFF';
/// How much of a stored member is read at a time.
constexpr std::size_t copy_block_size = 64 * 1024;

enum Method : unsigned {
    copied = 0,
    asc = 1,
    hsc = 2,
    directory = 14,
    special = 15, ///< a Unix special file: a device, a FIFO, a link
};

bool is_known_method(unsigned method) {
    return method <= hsc || method == directory || method == special;
}

struct Header {
    unsigned method = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t original_size = 0;
    std::uint32_t crc = 0;
    std::uint32_t time = 0; ///< seconds since the epoch
    std::string name;       ///< the path, its separators as "/", and the name
    std::uint64_t data_offset = 0;
};

std::uint64_t data_end(const Header& header) {
    return header.data_offset + header.packed_size;
}

/// Reads the header at offset; false when there is none that makes sense,
/// its data inside the file.
bool parse_header(const Archive& archive, std::uint64_t offset, Header& header) {
    std::string bytes;
    for (std::size_t want = header_read_size;; want *= 2) {
        if (!archive.read(offset, want, bytes)) return false;
        if (bytes.size() < fixed_header_size) return false;
        auto kind = static_cast<unsigned char>(bytes[0]);
        header.method = kind & 0x0F;
        if ((kind >> 4) != version || !is_known_method(header.method)) return false;
        std::size_t path_end = bytes.find('\0', fixed_header_size);
        std::size_t name_end =
            path_end == std::string::npos ? std::string::npos : bytes.find('\0', path_end + 1);
        // The machine-specific block: its length, then that many bytes.
        std::size_t block_end =
            name_end == std::string::npos || name_end + 1 >= bytes.size()
                ? std::string::npos
                : name_end + 2 + static_cast<unsigned char>(bytes[name_end + 1]);
        if (block_end == std::string::npos || block_end > bytes.size()) {
            bool whole_file = bytes.size() < want;
            if (whole_file || want > 2 * name_size_max + header_read_size) return false;
            continue;
        }
        if (path_end - fixed_header_size > name_size_max || name_end - path_end - 1 > name_size_max)
            return false;
        header.packed_size = le32(bytes, 1);
        header.original_size = le32(bytes, 5);
        header.crc = le32(bytes, 9);
        header.time = le32(bytes, 13);
        header.name = bytes.substr(fixed_header_size, path_end - fixed_header_size);
        for (char& c : header.name)
            if (c == path_separator) c = '/';
        header.name.append(bytes, path_end + 1, name_end - path_end - 1);
        header.data_offset = offset + block_end;
        return data_end(header) <= archive.size;
    }
}

/// Copies a stored member and checks it.
Outcome copy(const Archive& archive, const Header& header, DecodeBudget& budget,
             std::string& kept) {
    if (header.packed_size != header.original_size) return Outcome::undecodable;
    std::uint32_t crc = 0;
    std::string block;
    for (std::uint64_t at = header.data_offset; at < data_end(header); at += block.size()) {
        std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>(copy_block_size, data_end(header) - at));
        if (!archive.read(at, size, block) || block.size() != size) return Outcome::undecodable;
        if (!budget.spend(size)) return Outcome::bound;
        crc = crc32(block, crc);
        if (kept.size() < member_size_max) kept.append(block, 0, member_size_max - kept.size());
    }
    return crc == header.crc ? Outcome::found : Outcome::undecodable;
}

} // namespace

std::optional<Member> read_ha(const Archive& archive, std::string_view wanted,
                              DecodeBudget& budget) {
    std::string start;
    if (!archive.read(0, archive_header_size, start) || start.size() != archive_header_size ||
        start.substr(0, signature.size()) != signature)
        return std::nullopt;
    unsigned count = static_cast<unsigned char>(start[2]) |
                     (static_cast<unsigned>(static_cast<unsigned char>(start[3])) << 8);
    Member member;
    // "HA" is two letters, which a text may begin with: the file is taken
    // for HA only when its first header makes sense, or when it is the
    // archive header of no members alone.
    if (count == 0) {
        if (archive.size != archive_header_size) return std::nullopt;
        member.outcome = Outcome::no_member;
        return member;
    }
    bool refused = false;
    std::uint64_t offset = archive_header_size;
    for (unsigned index = 0; index < count; ++index) {
        Header header;
        if (!parse_header(archive, offset, header)) {
            if (index == 0) return std::nullopt;
            member.outcome = Outcome::unreadable_archive;
            return member;
        }
        offset = data_end(header);
        if (!is_top_level_match(header.name, wanted)) continue;
        switch (header.method) {
        case directory:
        case special:
            refused = true;
            continue;
        case copied:
            member.outcome = copy(archive, header, budget, member.bytes);
            if (member.outcome == Outcome::found)
                member.mtime = header.time;
            else
                member.bytes.clear();
            return member;
        default:
            member.outcome = Outcome::undecodable;
            return member;
        }
    }
    member.outcome = refused ? Outcome::not_a_file : Outcome::no_member;
    return member;
}

} // namespace brisko::diz
