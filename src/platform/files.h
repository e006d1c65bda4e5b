// Files: opening, reading, writing and replacing them, their identities, and
// what brisko asks of the system about them (may this configuration be
// trusted, what does a new file take over from the one it replaces). Names
// are the system's: bytes on POSIX, UTF-8 for UTF-16 on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace brisko::platform {

// ---------------------------------------------------------------------------
// Names and paths

#ifdef _WIN32
/// The longest file name the platform can hold in a directory, in bytes:
/// 255 UTF-16 units of up to three UTF-8 bytes each.
inline constexpr std::size_t name_max = 765;
/// What leads from a subdirectory to a name of its parent.
inline constexpr std::string_view parent_prefix = "..\\";
/// The characters that end a directory's part of a path.
inline constexpr std::string_view path_separators = "\\/:";
/// The characters that begin an option on the system's command lines.
inline constexpr std::string_view option_prefixes = "-/";
/// Names are characters (UTF-16, handed over as UTF-8), not bytes: a text
/// in code page 437 can spell such a name in that code page.
inline constexpr bool names_are_characters = true;
#else
/// The longest file name the platform can hold in a directory.
inline constexpr std::size_t name_max = 255;
/// What leads from a subdirectory to a name of its parent.
inline constexpr std::string_view parent_prefix = "../";
/// The characters that end a directory's part of a path.
inline constexpr std::string_view path_separators = "/";
/// The characters that begin an option on the system's command lines.
inline constexpr std::string_view option_prefixes = "-";
/// Names are bytes, whatever character set their owner had in mind.
inline constexpr bool names_are_characters = false;
#endif
/// The longest path the platform accepts, terminating zero included.
inline constexpr std::size_t path_max = 4096;

// ---------------------------------------------------------------------------
// Files

#ifdef _WIN32
/// A kernel object's handle (a HANDLE, which is a pointer); null for none.
using NativeHandle = void*;
inline constexpr NativeHandle no_handle = nullptr;
#else
/// A file descriptor; -1 for none.
using NativeHandle = int;
inline constexpr NativeHandle no_handle = -1;
#endif

/// A file and the state it is in: equal identities mean the same file,
/// unchanged as far as its size and its times can tell.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0; ///< last write, nanoseconds since the epoch
    std::int64_t changed_ns = 0;  ///< last change of data or metadata, likewise
    bool operator==(const FileIdentity&) const = default;
    /// The same file, whatever may have changed in it.
    bool same_file(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

/// An open file. Closing happens at destruction at the latest; close() reports
/// whether everything written reached the file.
class File {
  public:
    explicit File(NativeHandle handle) : handle_(handle) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    /// Reads up to size bytes; returns the count, 0 at end of file, -1 on error.
    long read(char* data, std::size_t size);
    /// Writes all of size bytes; false on any error (a full disk included).
    bool write(const char* data, std::size_t size);
    /// Pushes the file's data to the disk; false on error.
    bool sync();
    /// Closes the file; false when the close reported an error.
    bool close();
    /// The last-write time of the open file as packed local time, clamped into
    /// the DOS range; nullopt when it cannot be read.
    std::optional<PackedTime> modification_time();
    /// Sets the last-write time from packed local time; the access time stays.
    bool set_modification_time(PackedTime stamp);
    /// True when the open file is a regular file whose owner may write it.
    bool is_writable_regular_file();
    /// Which file this is and the state it is in (see FileIdentity).
    std::optional<struct FileIdentity> identity();
    /// The system's handle, for the platform layer's own use.
    NativeHandle native_handle() const { return handle_; }

  private:
    NativeHandle handle_;
};

/// Opens an existing regular file for reading, never through a symbolic link.
std::unique_ptr<File> open_for_reading(const std::string& name);
/// Opens an existing regular file for reading and writing, never through a
/// symbolic link; nothing is truncated.
std::unique_ptr<File> open_for_update(const std::string& name);
/// Opens an existing regular file for reading, following symbolic links.
/// When it cannot, why (if given) receives the reason: the system's error
/// text, or that it is no regular file.
std::unique_ptr<File> open_for_reading_through_links(const std::string& path,
                                                     std::string* why = nullptr);

/// True when the programs that a configuration file names may be run from
/// it. Always, but for the superuser of a POSIX system, who takes them only
/// from a file (checked on its open handle) that belongs to the superuser and
/// that no one else may write, at the end of a path on which every directory
/// from the root down does so too (sticky or not): every link on it is
/// followed, and the way to each link's target is held to the same rule, so
/// no one else can have put a link or an entry anywhere on the way. The path
/// must still lead to the open file. The directory the path names, links
/// followed, is held to the rule as well. When it is not trusted, why (if
/// given) receives the file or directory that failed and what is wrong with
/// it: "PATH belongs to user 1000", "PATH is writable by its group (mode
/// 0775)", or the system's error text.
bool configuration_is_trusted(File& file, const std::string& path, std::string* why = nullptr);

/// A new file of a unique name beginning with prefix, created in the current
/// directory with owner-only permissions, and its name.
struct TemporaryFile {
    std::unique_ptr<File> file;
    std::string name;
};
std::optional<TemporaryFile> create_temporary_file(const std::string& prefix);

/// Gives the new file that is to replace the regular file old_name (never a
/// link's target) what it keeps of it: on POSIX its owner and group, as far
/// as the process may, and its permission bits less set-user-id, set-group-id
/// and sticky; on Windows its read-only, hidden, system and archive
/// attributes. Without such an old file, the new one gets the permissions
/// any newly created file gets, and on POSIX, when the superuser writes it,
/// the owner and group of the current directory, as if the directory's owner
/// had made it. Owners change on the new file's handle only, never by a
/// name. False when the new file's permissions could not be set.
bool carry_attributes_over(const std::string& old_name, File& new_file);

/// Removes a directory entry; a symbolic link is removed itself, never its
/// target. False when nothing was removed.
bool delete_file(const std::string& name);
/// Removes an entry whatever it is: a file, a link (never its target), or a
/// directory with everything below it, links inside left unfollowed.
bool remove_entry(const std::string& name);
/// Creates a symbolic link name that leads to target.
bool make_symlink(const std::string& target, const std::string& name);
/// Renames from over to in the current directory, replacing to atomically.
bool rename_file(const std::string& from, const std::string& to);
/// Gives the owner read and write permission on a regular file, leaving group
/// and others alone; a symbolic link and its target are never changed.
bool clear_attributes(const std::string& name);
/// True when the entry itself is a regular file (a link never is).
bool is_regular_file(const std::string& name);
/// True when an entry of that name exists (a link counts, followed or not).
bool entry_exists(const std::string& name);
/// Removes an entry of the current directory only when it is a regular file
/// (never a link) owned by the effective user.
bool delete_own_file(const std::string& name);
/// The identity of an entry, a symbolic link itself and never its target;
/// nullopt when there is no such entry.
std::optional<FileIdentity> entry_identity(const std::string& name);
/// True when name leads to a regular file, a symbolic link followed; found
/// without opening it, so a FIFO or a device put in its place is never opened.
bool leads_to_regular_file(const std::string& name);
/// True when the file system of the current directory has less than margin
/// bytes, or no inode, left that an unprivileged user could allocate (the
/// superuser is held to the same, so that no block it counts is one that
/// nobody can have).
bool disk_nearly_full(std::uint64_t margin);

/// The system's number for why the last failed call of this thread failed
/// (errno; GetLastError on Windows), which error_text puts in words. Read it
/// right after the call that failed, before any other call can change it.
int last_error();

} // namespace brisko::platform
