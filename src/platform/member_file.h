// Writing one member of an archive into the current directory, for the
// member reader brisko-diz: a temporary file that nobody can have planted or
// linked, given the member's time, and published under the member's name only
// when it is complete and only when that name is still free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"

namespace brisko::platform {

/// Opens an existing regular file for reading at any offset; a symbolic link
/// is followed (an archive directory may hold links to archives), but what it
/// leads to must be a regular file: a FIFO or a device put in the archive's
/// place fails at once, without blocking in the open or in a read.
std::unique_ptr<File> open_archive_file(const std::string& name);

/// Reads up to size bytes from offset of an open file into out (replacing
/// its content); false on an error. Fewer bytes than asked mean end of file.
bool read_at(File& file, std::uint64_t offset, std::size_t size, std::string& out);

/// The same into data, which is left as it is past what was read: the count
/// read (fewer than size at end of file), or -1 on an error.
long read_at(File& file, std::uint64_t offset, char* data, std::size_t size);

/// The size of an open file in bytes; 0 when the system cannot tell.
std::uint64_t file_size(File& file);

/// A new, empty file of a unique name beginning with prefix in the current
/// directory, opened for writing with O_CREAT | O_EXCL | O_NOFOLLOW and
/// permissions for its owner only (0600): an entry of that name that is
/// already there, a symbolic link included, is never opened or followed.
std::optional<TemporaryFile> create_member_file(const std::string& prefix);

/// Sets the modification time of an open file to seconds since the epoch
/// (UTC), leaving the access time alone.
bool set_modification_seconds(File& file, std::int64_t seconds);

/// Gives the entry from the new name to in the current directory, but only
/// when no entry named to exists (a dangling link counts as one): an existing
/// entry is never replaced and never followed. False when nothing was moved.
bool publish_file(const std::string& from, const std::string& to);

} // namespace brisko::platform
