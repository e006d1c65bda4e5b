// ZIP archives with reduced members (methods 2 to 5, PKZIP 0.9x), made byte
// by byte for the tests: no Debian tool writes or reads reduce. The packer is
// greedy and plain, but it uses every part of the format that a reader must
// get right: follower sets of every size from empty to 32 (and literals
// outside them), DLE-marked copies with and without the length byte,
// literal DLE bytes, and copies of the zeros before the start of the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisko::test::zip {

/// How a member is reduced.
struct Reduce {
    unsigned factor = 4;           ///< 1 to 4: the method is factor + 1
    bool matches = true;           ///< copies from back in the data, not literals only
    std::size_t set_size_max = 32; ///< the largest follower set; 0 leaves all of them empty
};

/// The reduced stream of data alone: the follower sets, then the codes.
std::string reduce(const std::string& data, const Reduce& how = {});

/// A member as the archive stores it.
struct Entry {
    std::string name;
    std::string data;         ///< the content, for the sizes and the CRC
    std::string packed;       ///< the stored bytes
    std::uint16_t method = 0; ///< 0 stored, 2 to 5 reduced
    std::uint16_t flags = 0;  ///< bit 0: encrypted
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0x21; ///< 1980-01-01
};

/// A reduced member of that name.
Entry reduced_entry(const std::string& name, const std::string& data, std::uint16_t dos_time,
                    std::uint16_t dos_date, const Reduce& how = {});
/// A ZIP archive of the entries: local headers and data, central directory.
std::string zip_of(const std::vector<Entry>& entries);

} // namespace brisko::test::zip
