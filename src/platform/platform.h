// The platform layer: the only code that talks to the operating system. Every
// other part of brisko sees plain types here (strings, integers, the packed DOS
// time) and never an operating-system header. platform_posix.cpp implements it;
// a Windows build supplies platform_win32.cpp with the same promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
/// Names are bytes, whatever character set their owner had in mind.
inline constexpr bool names_are_characters = false;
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
    /// Which file this is and the state it is in (see FileIdentity).
    std::optional<struct FileIdentity> identity();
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
/// Opens an existing regular file for reading, following symbolic links.
std::unique_ptr<File> open_for_reading_through_links(const std::string& path);
/// The owner of an open file, and whether group or others may write it.
struct FileGuard {
    unsigned user = 0;
    bool writable_by_others = false;
};
std::optional<FileGuard> file_guard(File& file);
/// The same for a directory (links followed).
std::optional<FileGuard> directory_guard(const std::string& path);
/// True when the process runs with the superuser's effective user id.
bool is_superuser();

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
/// Removes an entry of the current directory only when it is a regular file
/// (never a link) owned by the effective user.
bool delete_own_file(const std::string& name);
/// The identity of an entry, a symbolic link itself and never its target;
/// nullopt when there is no such entry.
std::optional<FileIdentity> entry_identity(const std::string& name);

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
    /// The short 8.3 name that the file system keeps beside the long name
    /// next() returned last, by which DOS programs know that file; empty
    /// where it keeps none (a name that is 8.3 already; always on POSIX).
    const std::string& last_short_name() const { return short_name_; }
    /// True when the name next() returned last is a symbolic link that this
    /// process must not follow: as the superuser, a link whose owner does not
    /// own its target (the kernel's rule for protected links).
    bool last_is_guarded_link() const { return guarded_link_; }
    /// The same test for an entry of the current directory now, as late
    /// before it is read as possible: a link can be retargeted at any time.
    static bool is_guarded_link(const std::string& name);
    /// From now on, the names of the subdirectories (never links) that begin
    /// with prefix are added to into as the search passes them.
    void note_directories(std::string prefix, std::vector<std::string>& into);

private:
    void* handle_;
    bool guarded_link_ = false;
    std::string short_name_;
    std::string directory_prefix_;
    std::vector<std::string>* directories_ = nullptr;
};

/// Removes a directory of the current one, with everything in it, only when
/// it is private to this process: a real directory (never a link), owned by
/// the effective user, mode 0700, checked on its open handle. Everything
/// below is removed through handles, so no link is ever followed and nothing
/// swapped in by name is reached. False when it is not such a directory or
/// something could not be removed.
bool remove_private_directory(const std::string& name);

/// A scratch directory of this process's own below the current directory,
/// made fresh (prefix and six random characters) and reached only through
/// its handle: the process's current directory never changes, so several
/// can be in use at once, each by the programs that run in it (see
/// ProgramRun). The directory it was made in is held by a handle too.
class WorkDirectory {
public:
    /// Makes the directory with mode 0700, opens it without following a link
    /// and checks the open handle (a directory, owned by the effective user,
    /// nothing for group or others) before it is taken.
    explicit WorkDirectory(const std::string& prefix);
    /// Removes the directory when that has not happened yet.
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    /// True once the directory is made, checked and held.
    bool made() const { return work_ >= 0; }
    /// Its name in the directory it was made in.
    const std::string& name() const { return name_; }
    /// True while its parent is still the directory it was made in (same
    /// device and inode): false once someone has moved it elsewhere.
    bool in_place() const;
    /// Removes the work directory with everything in it, links never
    /// followed. Should it have been moved, it is emptied where it is and
    /// left there.
    void leave();

    /// The names of all its entries, whatever their kind.
    std::vector<std::string> entries() const;
    /// True when the entry is a regular file (a link never is).
    bool holds_regular_file(const std::string& name) const;
    /// Opens a regular file of it for reading, never through a link.
    std::unique_ptr<File> open_for_reading(const std::string& name) const;
    /// Gives the owner read and write permission on a regular file of it.
    bool clear_attributes(const std::string& name) const;
    /// Removes an entry whatever it is, a directory with everything below it,
    /// links never followed.
    bool remove_entry(const std::string& name) const;
    /// Creates a symbolic link name in it that leads to target.
    bool make_symlink(const std::string& target, const std::string& name) const;
    /// The system's handle, for the platform layer's own use.
    int native_handle() const { return work_; }

private:
    int home_ = -1;
    int work_ = -1;
    std::string name_;
};
/// The names of the entries of the current directory, whatever their kind,
/// for which keep is true, or all of them without it ("." and ".." left
/// out). The test runs while the directory is read, so a directory of many
/// files costs no list of them all.
std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep = {});

/// An advisory lock on the current directory, held until destroyed, so that
/// two runs in one directory take turns. Any user who can read the directory
/// can take the same lock, so it is never waited for without bound.
class DirectoryLock {
public:
    /// Opens the directory and takes the lock if it is free, without waiting.
    DirectoryLock();
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    /// True once the lock is held.
    bool held() const { return held_; }
    /// True when another process holds the lock.
    bool busy() const { return handle_ >= 0 && !held_; }
    /// Waits at most seconds for a busy lock; true once it is held.
    bool wait(unsigned seconds);

private:
    int handle_;
    bool held_ = false;
};

/// The absolute path of the current directory; empty when it cannot be told.
std::string current_directory_path();

// ---------------------------------------------------------------------------
// Programs and processes

/// The running executable's own path as the system reports it, with every
/// symbolic link resolved; empty when the system cannot tell.
std::string executable_path();
/// Finds a program file. A name holding a "/" is taken as written, relative
/// to the current directory; a bare name is looked for in the PATH
/// directories, in order, empty and relative entries skipped, and then in
/// home_directory when one is given (an absolute path), never in the current
/// directory. A match is a regular file with execute permission. An empty
/// name or one with a wildcard (*, ?, [) is never found. Returns the
/// absolute path.
std::optional<std::string> find_program(const std::string& name,
                                        const std::string& home_directory = {});
/// How a program run ended.
enum class ProgramEnd : std::uint8_t {
    running,     ///< not yet ended
    exited,      ///< ended by itself; code is its exit status
    signalled,   ///< killed by a signal of its own doing; code is the signal
    timed_out,   ///< still ran at its time limit; its group was killed
    stopped,     ///< a stop signal reached brisko; its group was killed
    not_started, ///< could not be started; code is the system's error number
};

struct ProgramResult {
    ProgramEnd end = ProgramEnd::running;
    int code = 0;
};

/// What a program run may use.
struct ProgramLimits {
    /// Wall-clock time from the start; 0 = none.
    std::uint32_t seconds = 0;
    /// The largest file it may write (RLIMIT_FSIZE, SIGXFSZ ignored, so a
    /// write past it fails instead of killing); 0 = as brisko's own.
    std::uint64_t file_size = 0;
};

/// One run of a program (an absolute path) with exactly the given argument
/// list, no shell: standard input from the null device, standard output and
/// error together into one pipe that the caller reads through wait(), the
/// environment inherited, in a process group of its own, with a work
/// directory (when given) as its current directory. The run is started,
/// waited for in steps (so a caller can relay output and keep several runs
/// going), and its whole group is killed once the program has ended, has run
/// out of time, or a stop signal reached brisko: nothing it started outlives
/// it. Destroying a run that has not ended kills its group too.
class ProgramRun {
public:
    ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
               ProgramLimits limits, const WorkDirectory* directory = nullptr);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    /// Waits at most milliseconds for output, the end or the time limit,
    /// appends what the program wrote to output, and returns false once the
    /// run is over (result() then tells how) and true while it goes on.
    bool wait(std::string& output, int milliseconds);
    /// How the run ended; ProgramEnd::running while it goes on.
    ProgramResult result() const { return result_; }
    /// Waits at most milliseconds until one of the runs has output, has
    /// ended or has reached its time limit, or a stop signal arrived; each
    /// run's wait(output, 0) then takes what there is.
    static void wait_for_any(const std::vector<ProgramRun*>& runs, int milliseconds);

private:
    void finish(ProgramEnd end, int code);
    void read_output(std::string& output, std::size_t most);

    ProgramResult result_;
    int process_ = -1;
    int output_ = -1;
    int exit_handle_ = -1;
    std::int64_t deadline_ = 0;
};

// ---------------------------------------------------------------------------
// Signals

/// Sets brisko's signal handling for the whole process: a closed pipe on
/// standard output or error makes writes fail (EPIPE) instead of killing
/// brisko, a file size limit makes writes fail instead of killing, the end of
/// a child is always seen (SIGCHLD at its default), and an
/// interrupt, termination or hang-up (the stop signals) ends the process with
/// 128 + the signal's number, first removing the temporary file of the last
/// create_temporary_file that was neither renamed nor deleted. A stop signal
/// that was ignored when brisko started stays ignored.
void prepare_signals();
/// While one exists, a stop signal does not end the process: it is noted,
/// interrupts ProgramRun::wait (whose program is then killed) and shows in
/// stop_signal(), so that the caller can clean up and end the run itself.
class StopSignalsDeferred {
public:
    StopSignalsDeferred();
    ~StopSignalsDeferred();
    StopSignalsDeferred(const StopSignalsDeferred&) = delete;
    StopSignalsDeferred& operator=(const StopSignalsDeferred&) = delete;
};
/// The stop signal that arrived while deferred, or 0.
int stop_signal();

/// True when name leads to a regular file, a symbolic link followed; found
/// without opening it, so a FIFO or a device put in its place is never opened.
bool leads_to_regular_file(const std::string& name);
/// True when the file system of the current directory has less than margin
/// bytes, or no inode, left for brisko's user.
bool disk_nearly_full(std::uint64_t margin);
/// The system's words for an error number, and for a signal number.
std::string error_text(int number);
std::string signal_text(int number);

/// The number of processors this process may run on (at least 1).
unsigned processor_count();

/// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment_value(const std::string& name);

// ---------------------------------------------------------------------------
// Memory and the terminal

/// The smaller of the memory the system still has available and what the
/// process's address-space limit still allows, capped at 4294967295.
std::uint32_t free_memory();
/// True when standard output is a terminal whose character set is UTF-8.
bool output_is_utf8_terminal();
/// True when standard error is a terminal.
bool error_is_terminal();
/// True when the character set of the user's locale is UTF-8: the terminal
/// (or whatever finally shows standard error) then reads UTF-8.
bool locale_is_utf8();

// ---------------------------------------------------------------------------
// Standard output and the command line

/// Writes bytes to standard output: as they are to a file or a pipe; to a
/// Windows console as the characters they stand for.
void write_output(std::string_view bytes);
/// Pushes out what standard output holds.
void flush_output();
/// Writes bytes to standard error at once, unbuffered: as they are to a file
/// or a pipe; to a Windows console as the characters they stand for, with
/// "ESC [ K" (erase to the end of the line) done by the platform itself.
void write_error(std::string_view bytes);
/// The program's arguments, the first one as it was passed: argv on POSIX,
/// the wide command line of the process as UTF-8 on Windows.
std::vector<std::string> command_line_arguments(int argc, char** argv);

} // namespace brisko::platform
