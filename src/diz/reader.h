// The archive side of brisko-diz: finds the one member it is asked for in an
// archive that libarchive reads and hands back its bytes and time. Nothing here
// writes a file; main.cpp does that through the platform floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace brisko::diz {

/// The most of a member that is kept and written; a longer member is cut
/// there (a description never needs more), but the rest is still decoded,
/// within the search's budget (decoded_bytes_max), so that damage past the
/// cut is found too: a member that needs more is a bomb (Outcome::bound).
inline constexpr std::size_t member_size_max = 64 * 1024;

enum class Outcome {
    found,              ///< bytes and time hold the member
    no_member,          ///< no top-level entry of that name
    unreadable_archive, ///< cannot be opened, not a format read here, or damaged
    not_a_file,         ///< only entries of that name that are not regular files
    undecodable,        ///< packed by an unknown method, damaged, or encrypted unmarked
    bound,              ///< the search decoded decoded_bytes_max without an end
    encrypted,          ///< the member is marked encrypted
};

struct Member {
    Outcome outcome = Outcome::no_member;
    std::string bytes;                 ///< at most member_size_max bytes
    std::optional<std::int64_t> mtime; ///< seconds since the epoch, when stored
};

/// True when an archive entry's path names wanted at the top level of the
/// archive: the same name, letters A to Z and a to z counted equal, with no
/// folder before it ("./" in front is no folder; "/" and "\" are separators).
bool is_top_level_match(std::string_view path, std::string_view wanted);

/// Looks for the first top-level regular-file entry matching wanted in the
/// archive file at path: with brisko-diz's own readers first, then with
/// libarchive, all of it within one DecodeBudget.
Member read_member_from_file(const std::string& path, std::string_view wanted);
/// The same for an archive already open (size bytes long), read by offset
/// only: the handle's own position and its metadata are never used.
Member read_member_from_handle(platform::File& file, std::uint64_t size, std::string_view wanted);
/// The same for an archive held in memory.
Member read_member_from_memory(const void* data, std::size_t size, std::string_view wanted);

} // namespace brisko::diz
