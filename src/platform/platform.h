// The platform layer: the only code that talks to the operating system. Every
// other part of brisko sees plain types here (strings, integers, the packed DOS
// time) and never an operating-system header. platform_posix.cpp implements it;
// a Windows build supplies platform_win32.cpp with the same promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::platform {

#ifdef _WIN32
/// The longest file name the platform can hold in a directory, in bytes:
/// 255 UTF-16 units of up to three UTF-8 bytes each.
inline constexpr std::size_t name_max = 765;
/// What leads from a subdirectory to a name of its parent.
inline constexpr std::string_view parent_prefix = "..\\";
/// The characters that end a directory's part of a path.
inline constexpr std::string_view path_separators = "\\/:";
#else
/// The longest file name the platform can hold in a directory.
inline constexpr std::size_t name_max = 255;
/// What leads from a subdirectory to a name of its parent.
inline constexpr std::string_view parent_prefix = "../";
/// The characters that end a directory's part of a path.
inline constexpr std::string_view path_separators = "/";
#endif
/// The longest path the platform accepts, terminating zero included.
inline constexpr std::size_t path_max = 4096;

/// A DOS packed date and time: time word = hours * 2048 + minutes * 32 +
/// seconds / 2, date word = (year - 1980) * 512 + month * 32 + day, local time.
struct PackedTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    bool operator==(const PackedTime&) const = default;
};

/// Local broken-down time to packed form, clamped into the DOS range
/// (1980-01-01 00:00:00 to 2107-12-31 23:59:58), seconds rounded down to even.
PackedTime pack_time(int year, int month, int day, int hour, int minute, int second);
/// True when the date word names a real calendar date (month 1 to 12, day 1
/// and up); a packed time that is not one can only come from a failed read.
bool is_real_date(PackedTime stamp);

// ---------------------------------------------------------------------------
// Files

/// An open file. Closing happens at destruction at the latest; close() reports
/// whether everything written reached the file.
class File {
public:
    explicit File(int handle) : handle_(handle) {}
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
    /// The system's handle, for the platform layer's own use.
    int native_handle() const { return handle_; }

private:
    int handle_;
};

/// Opens an existing regular file for reading, never through a symbolic link.
std::unique_ptr<File> open_for_reading(const std::string& name);
/// Opens an existing regular file for reading and writing, never through a
/// symbolic link; nothing is truncated.
std::unique_ptr<File> open_for_update(const std::string& name);

/// A new file of a unique name beginning with prefix, created in the current
/// directory with owner-only permissions, and its name.
struct TemporaryFile {
    std::unique_ptr<File> file;
    std::string name;
};
std::optional<TemporaryFile> create_temporary_file(const std::string& prefix);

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
/// The permission bits of a regular file (never of a link's target), or
/// nullopt for anything else.
std::optional<unsigned> permission_bits(const std::string& name);
/// The owner and group of a file.
struct FileOwner {
    unsigned user = 0;
    unsigned group = 0;
};
/// The owner and group of a regular file (never of a link's target).
std::optional<FileOwner> file_owner(const std::string& name);
/// Gives an open file that owner and group, as far as the process may.
bool set_file_owner(File& file, FileOwner owner);
/// The permission bits a newly created file gets (0666 less the umask).
unsigned default_file_permissions();
/// Sets the permission bits of an open file.
bool set_permission_bits(File& file, unsigned bits);
/// True when an entry of that name exists (a link counts, followed or not).
bool entry_exists(const std::string& name);

// ---------------------------------------------------------------------------
// Directories

/// The search of the current directory for plain files: regular files and
/// symbolic links that lead to regular files, in the order the directory
/// yields them. Subdirectories and every other kind of entry are skipped.
class DirectorySearch {
public:
    DirectorySearch();
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    /// The next plain file's name, or nullopt when the search is over.
    std::optional<std::string> next();

private:
    void* handle_;
};

/// Creates a directory readable, writable and searchable by its owner only.
bool make_directory(const std::string& name);
/// Makes a subdirectory the current directory. Only a real directory is
/// entered: a symbolic link or any other entry fails, and the check and the
/// change happen on the same open handle, so nothing can be swapped in between.
bool enter_directory(const std::string& name);
/// Makes the parent directory the current one.
bool leave_to_parent();
/// Removes an empty directory.
bool remove_directory(const std::string& name);
/// The names of all entries of the current directory, whatever their kind,
/// "." and ".." left out.
std::vector<std::string> list_entries();

/// Holds an advisory lock on the current directory until destroyed, so that
/// two runs in one directory take turns.
class DirectoryLock {
public:
    DirectoryLock();
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    /// True once the lock is held.
    bool held() const { return handle_ >= 0; }

private:
    int handle_;
};

// ---------------------------------------------------------------------------
// Programs and processes

/// The running executable's own path as the system reports it, with every
/// symbolic link resolved; empty when the system cannot tell.
std::string executable_path();
/// Finds a program file. A name holding a "/" is taken as written, relative
/// to the current directory; a bare name is looked for in the PATH
/// directories only, in order, empty and relative entries skipped, never in
/// the current directory. A match is a regular file with execute permission. An empty name
/// or one with a wildcard (*, ?, [) is never found. Returns the absolute path.
std::optional<std::string> find_program(const std::string& name);
/// Runs program (an absolute path) with exactly the given argument list, no
/// shell, the environment and standard output and error inherited, standard
/// input from the null device, and waits for it to end. Returns its exit
/// status, or -1 when it could not run or did not exit normally.
int run_program(const std::string& program, const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------
// Memory and the terminal

/// The smaller of the memory the system still has available and what the
/// process's address-space limit still allows, capped at 4294967295.
std::uint32_t free_memory();
/// True when standard output is a terminal whose character set is UTF-8.
bool output_is_utf8_terminal();
/// True when standard error is a terminal.
bool error_is_terminal();

// ---------------------------------------------------------------------------
// Standard output and the command line

/// Writes bytes to standard output: as they are to a file or a pipe; to a
/// Windows console as the characters they stand for.
void write_output(std::string_view bytes);
/// Pushes out what standard output holds.
void flush_output();
/// The program's arguments, the first one as it was passed: argv on POSIX,
/// the wide command line of the process as UTF-8 on Windows.
std::vector<std::string> command_line_arguments(int argc, char** argv);

} // namespace brisko::platform
