// brisko-diz's own reader of ARJ (see own_readers.h): the main header, found
// at the start or after the stub of a self-extracting program, then the local
// headers one after the other, every header's CRC-32 checked; the member
// stored, packed by methods 1 to 3 (LZ77 and static Huffman codes) or by
// method 4 (LZ77 and fixed codes), its CRC-32 checked; its time a DOS local
// time, or Unix seconds from the hosts that write those.
#include <algorithm>

#include "crc.h"
#include "dos_time.h"
#include "lzss_huffman.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

constexpr std::string_view header_id{"\x60\xEA", 2};
/// The largest basic header the format allows.
constexpr std::size_t basic_header_max = 2600;
/// Where a self-extracting program's stub may end and the archive begin.
constexpr std::uint64_t stub_max = 256 * 1024;
constexpr std::string_view program_magic = "MZ";
/// Header ids in a stub whose CRC-32 is tried: a program's code holds a few
/// by chance, and a crafted one must not cost a CRC-32 at every byte.
constexpr int candidates_max = 64;
/// A fuzzer cannot forge a CRC-32, so its build takes every header as sound
/// and reaches the fields and the data behind them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool header_crc_checked = false;
#else
constexpr bool header_crc_checked = true;
#endif
/// The fields every header has, up to the chapters.
constexpr std::size_t fixed_part_min = 30;

// Fields of the basic header.
constexpr std::size_t at_first_size = 0;
constexpr std::size_t at_host = 3;
constexpr std::size_t at_flags = 4;
constexpr std::size_t at_method = 5;
constexpr std::size_t at_file_type = 6;
constexpr std::size_t at_time = 8;
constexpr std::size_t at_packed_size = 12;
constexpr std::size_t at_original_size = 16;
constexpr std::size_t at_crc = 20;

constexpr unsigned file_type_binary = 0;
constexpr unsigned file_type_text = 1;
constexpr unsigned file_type_main = 2;

constexpr unsigned flag_garbled = 0x01;
constexpr unsigned flag_continues = 0x04; ///< the rest is in the next volume
constexpr unsigned flag_continued = 0x08; ///< the start is in the previous volume

/// The hosts that store Unix seconds; all others a DOS local time.
constexpr unsigned host_unix = 2;
constexpr unsigned host_next = 8;

constexpr unsigned method_stored = 0;
constexpr unsigned method_fastest = 4;

/// A header block: its basic header, and the archive offset after it (past
/// its extended headers), where a member's data starts.
struct Header {
    std::string basic;
    std::uint64_t end = 0;
};

enum class Read { ok, end, broken };

/// Reads the header block at offset: Read::end for the end marker.
Read read_header(const Archive& archive, std::uint64_t offset, Header& header) {
    std::string bytes;
    if (!archive.read(offset, 4, bytes) || bytes.size() < 4 || bytes.substr(0, 2) != header_id)
        return Read::broken;
    std::size_t size = le16(bytes, 2);
    if (size == 0) return Read::end;
    if (size > basic_header_max || size < fixed_part_min) return Read::broken;
    if (!archive.read(offset + 4, size + 6, bytes) || bytes.size() < size + 6) return Read::broken;
    header.basic = bytes.substr(0, size);
    if (header_crc_checked && crc32(header.basic) != le32(bytes, size)) return Read::broken;
    std::uint64_t at = offset + 4 + size + 4;
    // Extended headers: a size, the data and its CRC-32, until a size of 0.
    for (;;) {
        if (!archive.read(at, 2, bytes) || bytes.size() < 2) return Read::broken;
        std::size_t extended = le16(bytes, 0);
        at += 2;
        if (extended == 0) break;
        at += extended + 4;
        if (at > archive.size) return Read::broken;
    }
    header.end = at;
    return Read::ok;
}

/// True when the bytes at at of the stub look like the start of a main
/// header: a sound size and fixed part, and the file type of a main header.
bool may_be_main_header(std::string_view stub, std::size_t at) {
    if (stub.size() - at < 4 + fixed_part_min) return false;
    std::size_t size = le16(stub, at + 2);
    std::size_t first_size = static_cast<unsigned char>(stub[at + 4 + at_first_size]);
    return size >= fixed_part_min && size <= basic_header_max && first_size >= fixed_part_min &&
           first_size < size &&
           static_cast<unsigned char>(stub[at + 4 + at_file_type]) == file_type_main;
}

/// The offset of the main header: at the start, or after the stub of a
/// self-extracting program, where the first header id with a sound header
/// and CRC-32 is taken; nullopt when there is none.
std::optional<std::uint64_t> find_main_header(const Archive& archive) {
    std::string start;
    if (!archive.read(0, 2, start)) return std::nullopt;
    if (start == header_id) return 0;
    if (start != program_magic) return std::nullopt;
    std::string stub;
    if (!archive.read(0, static_cast<std::size_t>(stub_max), stub)) return std::nullopt;
    Header header;
    int tried = 0;
    for (std::size_t at = stub.find(header_id); at != std::string::npos && tried < candidates_max;
         at = stub.find(header_id, at + 1)) {
        if (!may_be_main_header(stub, at)) continue;
        ++tried;
        if (read_header(archive, at, header) == Read::ok) return at;
    }
    return std::nullopt;
}

/// The header's name: from the end of its fixed part to the first NUL.
std::optional<std::string_view> name_of(std::string_view basic) {
    std::size_t start = static_cast<unsigned char>(basic[at_first_size]);
    if (start < fixed_part_min || start >= basic.size()) return std::nullopt;
    std::size_t end = basic.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    return basic.substr(start, end - start);
}

std::optional<std::int64_t> mtime_of(std::string_view basic) {
    std::uint32_t stored = le32(basic, at_time);
    unsigned host = static_cast<unsigned char>(basic[at_host]);
    if (host == host_unix || host == host_next) return static_cast<std::int64_t>(stored);
    return dos_local_seconds(static_cast<std::uint16_t>(stored >> 16),
                             static_cast<std::uint16_t>(stored & 0xFFFF));
}

/// Method 4: a length in a prefix of up to seven ones and as many bits, 0
/// for a literal of eight bits; a match's distance in a prefix of up to four
/// ones and nine bits more than that.
Unpack unpack_fastest(MsbBitReader& bits, DecodedMember& out) {
    constexpr int length_ones_max = 7;
    constexpr int distance_ones_max = 4;
    constexpr int distance_bits_min = 9;
    auto ones = [&bits](int most) {
        int count = 0;
        while (count < most && bits.read(1) == 1)
            ++count;
        return count;
    };
    while (!out.done()) {
        if (bits.overrun()) return bits.failed() ? Unpack::read_error : Unpack::damaged;
        int k = ones(length_ones_max);
        std::size_t length = (std::size_t{1} << k) - 1 + bits.read(k);
        if (length == 0) {
            if (!out.put(static_cast<unsigned char>(bits.read(8)))) return out.status();
            continue;
        }
        k = ones(distance_ones_max);
        std::size_t distance = (std::size_t{1} << (distance_bits_min + k)) -
                               (std::size_t{1} << distance_bits_min) +
                               bits.read(distance_bits_min + k);
        if (!out.copy(distance + 1, length + 2)) return out.status();
    }
    return bits.failed() ? Unpack::read_error : Unpack::complete;
}

/// Decodes the member of the local header whose data starts at offset.
Member decode(const Archive& archive, std::string_view basic, std::uint64_t offset,
              DecodeBudget& budget) {
    unsigned flags = static_cast<unsigned char>(basic[at_flags]);
    unsigned method = static_cast<unsigned char>(basic[at_method]);
    std::uint64_t packed = le32(basic, at_packed_size);
    std::uint64_t original = le32(basic, at_original_size);
    // A garbled member needs its password, and says so; one split across
    // volumes has only a part of its data here.
    if ((flags & flag_garbled) != 0) return Member{Outcome::encrypted, {}, {}};
    if ((flags & (flag_continues | flag_continued)) != 0 || method > method_fastest ||
        packed > archive.size - offset || (method == method_stored && packed != original))
        return Member{Outcome::undecodable, {}, {}};
    MsbBitReader bits(archive, offset, packed);
    DecodedMember out(original, budget, DataCheck::crc32);
    Unpack end = Unpack::complete;
    if (method == method_stored) {
        while (!out.done() && end == Unpack::complete) {
            if (!out.put(static_cast<unsigned char>(bits.read(8)))) end = out.status();
        }
        if (bits.failed()) end = Unpack::read_error;
    } else if (method == method_fastest) {
        end = unpack_fastest(bits, out);
    } else {
        end = unpack_lzss_huffman(bits, out, arj_scheme);
    }
    return decoded_member(end, out, le32(basic, at_crc), mtime_of(basic));
}

} // namespace

std::optional<Member> read_arj(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget) {
    std::optional<std::uint64_t> main_at = find_main_header(archive);
    if (!main_at) return std::nullopt;
    Header header;
    if (read_header(archive, *main_at, header) != Read::ok ||
        static_cast<unsigned char>(header.basic[at_file_type]) != file_type_main)
        return Member{Outcome::unreadable_archive, {}, {}};
    bool refused = false;
    // Each header moves the walk on by at least its own size, so it ends.
    for (std::uint64_t at = header.end;;) {
        Read read = read_header(archive, at, header);
        if (read == Read::end) break;
        if (read == Read::broken) return Member{Outcome::unreadable_archive, {}, {}};
        std::optional<std::string_view> name = name_of(header.basic);
        if (!name) return Member{Outcome::unreadable_archive, {}, {}};
        if (is_top_level_match(*name, wanted)) {
            unsigned type = static_cast<unsigned char>(header.basic[at_file_type]);
            if (type == file_type_binary || type == file_type_text)
                return decode(archive, header.basic, header.end, budget);
            refused = true;
        }
        at = header.end + le32(header.basic, at_packed_size);
    }
    return Member{refused ? Outcome::not_a_file : Outcome::no_member, {}, {}};
}

} // namespace brisko::diz
