// brisko-diz's own reader of ARC and PAK (see own_readers.h). An ARC archive
// is a chain of members, each a header and its data, ended by the two bytes
// 1A 00; PAK writes the same chain. The member is decoded by its method into
// arc_decode's stages and kept only when its length and CRC-16 are those of
// the header: an encrypted member (its data XORed with the password, the
// header left as it was) fails that check and gives nothing.
#include <algorithm>
#include <cstdint>
#include <string>

#include "arc_decode.h"
#include "dos_time.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

constexpr unsigned char marker = 0x1A;
/// The name field: at most twelve characters (8.3) and their zero.
constexpr std::size_t name_field_size = 13;
/// The header of every method but the old stored one, which has no original
/// size; the Spark variant (method bit 7) adds a block of its own after it.
constexpr std::size_t header_size = 29;
constexpr std::size_t old_header_size = 25;
constexpr std::size_t spark_block_size = 12;
constexpr unsigned spark_flag = 0x80;
/// Bytes of a self-extracting stub that may come before the first member.
constexpr std::uint64_t stub_max = 3;

enum Method : unsigned {
    end_of_archive = 0,
    old_stored = 1,
    stored = 2,
    packed = 3,
    squeezed = 4,
    // 5 to 7: the static LZW of ARC before 5.0; 10 and 11: PAK's crushing
    // and distilling. Their encodings are not published well enough to be
    // decoded exactly, so such a member is undecodable.
    crunched = 8,
    squashed = 9,
    method_last = 11, ///< the highest method of ARC and PAK
};

/// Crunched data begins with the largest code size, which ARC always sets
/// to 12; any other value is an encrypted or damaged member.
constexpr unsigned char crunch_code_bits = 12;
constexpr unsigned squash_code_bits = 13;

struct Header {
    unsigned method = 0; ///< without the Spark flag
    bool spark = false;
    std::string name;
    std::uint32_t packed_size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t crc = 0;
    std::uint32_t original_size = 0;
    std::uint64_t data_offset = 0; ///< where the member's data begins
};

/// The archive read through a window, so that a walk over many small
/// members reads the file in blocks rather than header by header.
class Window {
  public:
    explicit Window(const Archive& archive) : archive_(archive) {}
    /// Up to size bytes from offset (fewer at the end of the file); false
    /// on a read error.
    bool read(std::uint64_t offset, std::size_t size, std::string& out) {
        if (offset < start_ || offset - start_ + size > bytes_.size()) {
            start_ = offset;
            if (!archive_.read(offset, std::max(size, window_size), bytes_)) {
                bytes_.clear();
                return false;
            }
        }
        out.assign(bytes_, static_cast<std::size_t>(offset - start_), size);
        return true;
    }
    std::uint64_t size() const { return archive_.size; }

  private:
    static constexpr std::size_t window_size = 64 * 1024;
    const Archive& archive_;
    std::uint64_t start_ = 0;
    std::string bytes_;
};

enum class Parse {
    member,  ///< a member header
    end,     ///< the end marker, or the end of the file where a header would be
    damaged, ///< no header where one must be
};

/// Reads the header at offset.
Parse parse_header(Window& archive, std::uint64_t offset, Header& header) {
    std::string bytes;
    if (offset >= archive.size()) return Parse::end;
    if (!archive.read(offset, header_size + spark_block_size, bytes) || bytes.empty())
        return Parse::damaged;
    if (static_cast<unsigned char>(bytes[0]) != marker) return Parse::damaged;
    if (bytes.size() < 2) return Parse::damaged;
    auto method = static_cast<unsigned char>(bytes[1]);
    if (method == end_of_archive) return Parse::end;
    header.spark = (method & spark_flag) != 0;
    header.method = method & ~spark_flag;
    std::size_t size = header.method == old_stored ? old_header_size : header_size;
    if (header.spark) size += spark_block_size;
    if (bytes.size() < size) return Parse::damaged;
    std::size_t name_length = bytes.find('\0', 2);
    if (name_length == std::string::npos || name_length >= 2 + name_field_size)
        return Parse::damaged;
    header.name = bytes.substr(2, name_length - 2);
    header.packed_size = le32(bytes, 15);
    header.date = static_cast<std::uint16_t>(le16(bytes, 19));
    header.time = static_cast<std::uint16_t>(le16(bytes, 21));
    header.crc = static_cast<std::uint16_t>(le16(bytes, 23));
    header.original_size = header.method == old_stored ? header.packed_size : le32(bytes, 25);
    header.data_offset = offset + size;
    return Parse::member;
}

std::uint64_t data_end(const Header& header) {
    return header.data_offset + header.packed_size;
}

bool printable_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

/// ARC's signature is one byte, so the first header must make sense as a
/// whole before the file is taken for ARC: a known method, a name of
/// characters, its data inside the file and another header or the end of
/// the file right after it.
bool is_first_member(Window& archive, const Header& header) {
    if (header.method < old_stored || header.method > method_last) return false;
    if (!printable_name(header.name) || data_end(header) > archive.size()) return false;
    if (data_end(header) == archive.size()) return true;
    std::string next;
    return archive.read(data_end(header), 1, next) && next.size() == 1 &&
           static_cast<unsigned char>(next[0]) == marker;
}

/// The offset of the first member, past a short stub; nullopt for a file
/// that is not ARC.
std::optional<std::uint64_t> find_first_member(Window& archive) {
    std::string start;
    if (!archive.read(0, stub_max + 2, start)) return std::nullopt;
    // An archive of no members is the end marker alone.
    if (start.size() == 2 && static_cast<unsigned char>(start[0]) == marker && start[1] == '\0')
        return 0;
    for (std::uint64_t offset = 0; offset <= stub_max && offset < start.size(); ++offset) {
        if (static_cast<unsigned char>(start[offset]) != marker) continue;
        Header header;
        if (parse_header(archive, offset, header) == Parse::member &&
            is_first_member(archive, header))
            return offset;
    }
    return std::nullopt;
}

/// Runs the member's data through the stages of its method.
arc::Result run_method(const Header& header, arc::Input& input, arc::Output& output) {
    switch (header.method) {
    case old_stored:
    case stored:
        if (header.packed_size != header.original_size) return arc::Result::invalid;
        return arc::copy(input, output);
    case packed: {
        arc::Unpack unpack(output);
        return arc::copy(input, unpack);
    }
    case squeezed: {
        arc::Unpack unpack(output);
        return arc::unsqueeze(input, unpack);
    }
    case crunched: {
        if (input.next() != crunch_code_bits) return arc::Result::invalid;
        arc::Unpack unpack(output);
        return arc::uncrunch(input, unpack, crunch_code_bits);
    }
    case squashed:
        return arc::uncrunch(input, output, squash_code_bits);
    default:
        return arc::Result::invalid;
    }
}

Outcome decode(const Archive& archive, const Header& header, DecodeBudget& budget,
               std::string& kept) {
    arc::Input input(archive.read, header.data_offset, data_end(header));
    arc::Output output(header.original_size, budget);
    // An empty member needs no decoding, whatever its method.
    arc::Result result =
        header.original_size == 0 ? arc::Result::ended : run_method(header, input, output);
    if (!output.finish()) return Outcome::bound;
    if (result == arc::Result::invalid || input.failed() || !output.complete() ||
        output.crc() != header.crc)
        return Outcome::undecodable;
    kept = output.take();
    return Outcome::found;
}

} // namespace

std::optional<Member> read_arc(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget) {
    Window window(archive);
    std::optional<std::uint64_t> first = find_first_member(window);
    if (!first) return std::nullopt;
    Member member;
    // Every member takes at least a header's bytes, so the walk ends with
    // the file; it never looks past the end marker, beyond which an archive
    // rewritten in place can hold stale members.
    for (std::uint64_t offset = *first;;) {
        Header header;
        switch (parse_header(window, offset, header)) {
        case Parse::end:
            member.outcome = Outcome::no_member;
            return member;
        case Parse::damaged:
            member.outcome = Outcome::unreadable_archive;
            return member;
        case Parse::member:
            break;
        }
        if (is_top_level_match(header.name, wanted)) {
            // A Spark member may be a directory, which its own block tells
            // in a way the format's notes leave open: nothing is written.
            if (header.spark || data_end(header) > archive.size) {
                member.outcome = Outcome::undecodable;
                return member;
            }
            member.outcome = decode(archive, header, budget, member.bytes);
            if (member.outcome == Outcome::found)
                member.mtime = dos_local_seconds(header.date, header.time);
            return member;
        }
        if (data_end(header) > archive.size) {
            member.outcome = Outcome::unreadable_archive;
            return member;
        }
        offset = data_end(header);
    }
}

} // namespace brisko::diz
