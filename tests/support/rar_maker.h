// RAR 4 and RAR 5 archives of stored members, made byte by byte for the tests
// and the fuzz seeds: no Debian tool writes RAR. Only what a member of a test
// needs is there: plain files, folders in the name, directories, symbolic
// links, the encryption marks and damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisko::test::rar {

enum class Kind { file, directory, symlink };

struct Member {
    std::string name;       ///< with "/" between folders
    std::string data;       ///< the content, or a link's target
    std::int64_t mtime = 0; ///< seconds since the epoch (RAR 4 keeps it as UTC DOS time)
    Kind kind = Kind::file;
    bool encrypted = false; ///< marked encrypted, the data padded to whole AES blocks
    bool bad_header_crc = false;
};

/// A RAR 4 (2.9/3.x block format) archive of the members.
std::string rar4(const std::vector<Member>& members);
/// A RAR 5 archive of the members.
std::string rar5(const std::vector<Member>& members);

} // namespace brisko::test::rar
