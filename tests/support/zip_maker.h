// ZIP archives of the PKZIP 1.x kind, made byte by byte for the tests: no
// Debian tool writes the old methods any more, and the readers that take
// them differ. Only shrinking (method 1, the LZW of PKZIP 1.0) is made; it is
// what unzip reads and libarchive does not.
#pragma once

#include <cstdint>
#include <string>

namespace brisko::test::zip {

/// A ZIP archive of one shrunk member of that name. The data must stay small
/// (a few hundred bytes): the codes are never widened beyond 9 bits.
std::string shrunk(const std::string& name, const std::string& data, std::uint16_t dos_time,
                   std::uint16_t dos_date);

} // namespace brisko::test::zip
