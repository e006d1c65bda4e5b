// ZIP archives of the PKZIP 1.x kind, made byte by byte for the tests: no
// Debian tool writes the old methods any more, and the readers that take
// them differ. Shrinking (method 1, the LZW of PKZIP 1.0) and imploding
// (method 6, a sliding dictionary with Shannon-Fano trees) are made; unzip
// reads both and libarchive neither.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brisko::test::zip {

/// A ZIP archive of one shrunk member of that name. The data must stay small
/// (a few hundred bytes): the codes are never widened beyond 9 bits.
std::string shrunk(const std::string& name, const std::string& data, std::uint16_t dos_time,
                   std::uint16_t dos_date);

/// How a member is imploded; the first two are the flags a reader goes by.
struct Implode {
    bool large_dictionary = false; ///< an 8 KiB sliding dictionary, not 4 KiB
    bool literal_tree = false;     ///< literals coded by a tree of their own, not 8 plain bits
    bool matches = false;          ///< repeats sent as distance and length, not as literals
};

/// A ZIP archive of one imploded member of that name. The trees come from
/// the member's own counts, so every code length the format allows may turn
/// up; any amount of data is fine.
std::string imploded(const std::string& name, const std::string& data, std::uint16_t dos_time,
                     std::uint16_t dos_date, Implode how = {});

/// A member as the archive stores it.
struct Entry {
    std::string name;         ///< written as given
    std::string data;         ///< the content, for the sizes and the CRC
    std::string packed;       ///< the bytes stored
    std::uint16_t method = 0; ///< 0 stored, 1 shrunk, 2 to 5 reduced, 6 imploded
    std::uint16_t flags = 0;  ///< bit 0: encrypted; implode's bits 1 and 2
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0x21; ///< 1980-01-01
};

/// A ZIP archive of the entries, as PKZIP 1.x wrote it: local headers and
/// data, the central directory, the end record.
std::string zip_of(const std::vector<Entry>& entries);

/// A ZIP archive of stored members (method 0), each name written as given,
/// however it leads out of the directory it is unpacked in.
std::string stored(const std::vector<std::pair<std::string, std::string>>& members,
                   std::uint16_t dos_time = 0, std::uint16_t dos_date = 0x21);

} // namespace brisko::test::zip
