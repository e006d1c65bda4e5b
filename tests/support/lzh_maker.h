// LZH archives made byte by byte for the tests of brisko-diz's LZH reader:
// header levels 0, 1 and 2, members stored or packed by -lh1- (greedy LZ77
// over the 4 KiB window of blanks, coded with the adaptive Huffman tree),
// and the damage a test asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::test::lzh {

struct Entry {
    std::string name; ///< the name field (levels 0, 1) or extended header (level 2)
    std::string data;
    int level = 0;
    /// "-lh0-" and "-lhd-" store the data, "-lh1-" packs it; any other id
    /// stores it too, so that a reader sees the id with some data after it.
    std::string method = "-lh1-";
    std::string directory;           ///< directory extended header (levels 1, 2)
    std::uint16_t dos_date = 0x1CEF; ///< levels 0 and 1: 1994-07-15,
    std::uint16_t dos_time = 0x6CB5; ///< 13:37:42
    /// Level 2: its time (0 when not given); level 1: a Unix time extended
    /// header; level 0: the "U" extension.
    std::optional<std::uint32_t> unix_time;
    std::optional<std::uint16_t> unix_mode; ///< Unix mode extended header
    bool bad_crc = false;                   ///< the member's CRC-16 off by one
    bool bad_header_check = false;          ///< the header's sum or CRC off by one
};

/// The CRC-16 of LZH (reflected 0xA001, from 0).
std::uint16_t crc16(std::string_view bytes);

/// The -lh1- packed form of data.
std::string lh1_pack(std::string_view data);

/// An archive of the entries, with the end mark (one 0 byte) when asked.
std::string archive(const std::vector<Entry>& entries, bool end_mark = true);

} // namespace brisko::test::lzh
