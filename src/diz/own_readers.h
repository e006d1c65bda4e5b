// brisko-diz's own readers, for the formats of the DOS years that libarchive
// does not read, and for 7z, which libarchive reads but decodes past the
// member. Each walks the archive's headers for the first top-level entry
// named wanted (is_top_level_match), decodes it, checks its CRC and hands it
// back, or tells why not.
//
// Each returns nullopt when the archive is not one of its format (its
// signature is missing), so that the next reader is tried; otherwise the
// outcome of the search, which is final (the 7z reader answers only a member
// found, and leaves everything else to libarchive). Member::bytes holds at most
// member_size_max bytes and is empty unless the outcome is found; Member::mtime
// is the member's time as the format stores it, in seconds since the epoch
// (a DOS time is local time: dos_local_seconds). Every decoded byte is spent
// from budget; once it is spent the outcome is Outcome::bound.
#pragma once

#include <optional>
#include <string_view>

#include "archive_source.h"
#include "reader.h"

namespace brisko::diz {

/// ARJ: methods 0 to 4; DOS and Unix host times.
std::optional<Member> read_arj(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget);
/// LZH and LHA: -lh0- and -lh1- (and what else the reader decodes; a
/// method it leaves to libarchive gives nullopt).
std::optional<Member> read_lzh(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget);
/// ARC and PAK: every method, CRC checked (an encrypted member fails it).
std::optional<Member> read_arc(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget);
/// ZOO: methods 0 to 2.
std::optional<Member> read_zoo(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget);
/// HA.
std::optional<Member> read_ha(const Archive& archive, std::string_view wanted,
                              DecodeBudget& budget);
/// ZIP whose member is reduced (methods 2 to 5); nullopt for any other ZIP,
/// which libarchive reads.
std::optional<Member> read_zip_reduced(const Archive& archive, std::string_view wanted,
                                       DecodeBudget& budget);
/// 7z whose member's folder liblzma decodes (LZMA, LZMA2, the branch
/// filters, Delta) or is stored: decoded only up to the member's end. It
/// answers only found, and only when sure; nullopt for anything else (no
/// such member, damage, another coder, a doubt), which libarchive reads.
std::optional<Member> read_sevenzip(const Archive& archive, std::string_view wanted,
                                    DecodeBudget& budget);

} // namespace brisko::diz
