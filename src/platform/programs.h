// Programs: finding them, running them (start, limits, output, wait, and the
// box that nothing they start gets out of), and what the system tells about
// the process itself (its processors, its memory, its environment).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "platform/directories.h"

namespace brisko::platform {

#ifdef _WIN32
/// What the name of a program file ends in.
inline constexpr std::string_view executable_suffix = ".exe";
#else
inline constexpr std::string_view executable_suffix = "";
#endif

/// The running executable's own path as the system reports it, with every
/// symbolic link resolved; empty when the system cannot tell.
std::string executable_path();
/// What find_program saw, for telling why a name was not found.
struct ProgramSearch {
    /// A name taken as written: the path looked at. Empty for a bare name.
    std::string path;
    /// Why the name names no program: for a name taken as written the
    /// system's error text, "not a regular file" or "not executable"; for an
    /// empty name or a wildcard, that it is never looked for. Empty for a
    /// bare name that the directories searched do not hold.
    std::string refusal;
    /// The PATH entries left out of the search for not being absolute, as
    /// they are written there.
    std::vector<std::string> skipped;
    /// Files of the name that the search met and did not take, each with
    /// why: "/usr/bin/unzip: not executable".
    std::vector<std::string> passed_over;
};

/// Why find_program never looks for name: it is empty or holds a wildcard
/// (*, ?, [). Empty for a name it looks for.
std::string_view unsearchable_name(std::string_view name);
/// Finds a program file. A name holding a "/" is taken as written, relative
/// to the current directory; a bare name is looked for in the PATH
/// directories, in order, empty and relative entries skipped, and then in
/// home_directory when one is given (an absolute path), never in the current
/// directory. A match is a regular file with execute permission. An empty
/// name or one with a wildcard (*, ?, [) is never found. Returns the
/// absolute path; search, when given, receives what the search saw.
std::optional<std::string> find_program(const std::string& name,
                                        const std::string& home_directory = {},
                                        ProgramSearch* search = nullptr);
/// How a program run ended.
enum class ProgramEnd : std::uint8_t {
    running,     ///< not yet ended
    exited,      ///< ended by itself; code is its exit status
    signalled,   ///< killed by a signal of its own doing; code is the signal
    timed_out,   ///< still ran at its time limit; its group was killed
    stopped,     ///< a stop signal reached brisko; its group was killed
    not_started, ///< could not be started; code is the system's error number
    refused,     ///< not started: its box keeps it from its archive; code likewise
};

/// How a run ended, with its reason: the exit status, the signal, or the
/// system's error number (error_text tells it in words).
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

/// The box of an archiver run, on Linux: no new privileges, no capabilities
/// (as the superuser too), no network, no signals beyond its own processes,
/// and of the file system only the system's programs and libraries (read and
/// run), its archive (read, by the inode of the handle brisko opened and
/// checked, so that a name swapped afterwards leads to nothing it may open)
/// and its work directory (read, and make, write and remove regular files:
/// no directories, links, FIFOs or devices). The file-system part needs
/// Landlock; without it (file_system_box_missing) the rest still holds. On
/// Windows the fields are taken and the run keeps the box it has there.
struct ArchiverBox {
    /// The archive as open_archive_for_run gave it.
    const File* archive = nullptr;
    /// The name the archiver opens it by, from its work directory: the child
    /// checks, once its capabilities are gone, that it may read it.
    std::string archive_name;
};

/// Why open_archive_for_run gave no handle.
enum class ArchiveRefusal : std::uint8_t {
    none,
    guarded_link, ///< a link this process must not follow (see DirectorySearch)
    not_regular,  ///< gone, or no regular file (a FIFO, a device, a directory)
    unreadable,   ///< brisko itself may not read it
};

/// The archive opened for an archiver run, or why not (error: the system's
/// error number of a failed open).
struct ArchiveOpening {
    std::unique_ptr<File> file;
    ArchiveRefusal refusal = ArchiveRefusal::none;
    int error = 0;
};

/// Opens the archive an archiver is about to be started for, as its box
/// holds it: a symbolic link is followed, but only to a regular file (a
/// FIFO or a device is refused without being opened), and never where
/// DirectorySearch::is_guarded_link says so (guarded_link); for the superuser
/// the name, looked at again once the handle is open, must not be a link
/// whose owner does not own the file opened.
ArchiveOpening open_archive_for_run(const std::string& name);

/// True when archivers run without the file-system part of their box: on
/// Linux without Landlock (or when a test asks for it, see box-linux.cpp),
/// and on every other POSIX system; false on Windows, whose box is a job.
bool file_system_box_missing();

/// Where and how a run starts.
struct ProgramSetup {
    ProgramLimits limits;
    /// The work directory it runs in, or (directory) an open directory;
    /// neither: brisko's own current directory.
    const WorkDirectory* work_directory = nullptr;
    const DirectoryHandle* directory = nullptr;
    /// Standard error into a pipe of its own, read apart from the output.
    bool errors_apart = false;
    /// In a box of its own (a process group; on Windows a job and a process
    /// group): whatever it starts is killed with it, and a Ctrl-C at the
    /// terminal reaches brisko alone. Unboxed, it is one more process of
    /// brisko's own group, with the default action of every signal.
    bool boxed = true;
    /// With a work directory: an archiver run in this box (see ArchiverBox);
    /// ProgramEnd::refused when the box keeps it from its archive.
    const ArchiverBox* archiver_box = nullptr;
    /// Started apart, by one of a few starter threads of brisko's own, so that
    /// the caller goes on at once and several starts go on together: a start
    /// holds its thread until the program runs. The run is under way from the
    /// constructor on, its time limit counted from there; wait() and
    /// wait_for_any take the end of the start as one more thing to wait for,
    /// and a run that could not start ends as not_started or refused. The
    /// program, its arguments and the archive's name are the run's own
    /// copies; the handles the setup names (the work directory, the
    /// directory, the archive) must stay open as long as the run exists. On
    /// Linux; elsewhere the run is started before the constructor returns.
    bool start_apart = false;
};

/// A start made apart (ProgramSetup::start_apart), as the platform holds it.
struct PendingStart;

/// One run of a program (an absolute path) with exactly the given argument
/// list, no shell: standard input from the null device, standard output and
/// error together into one pipe (or each into one of its own) that the
/// caller reads through wait(), the environment inherited, with a work
/// directory (when given) as its current directory. The run is started,
/// waited for in steps (so a caller can relay output and keep several runs
/// going, see wait_for_any), and a boxed run's whole group is killed once
/// the program has ended, has run out of time, or a stop signal reached
/// brisko: nothing it started outlives it. Destroying a run that has not
/// ended kills it (and its group) too.
class ProgramRun {
  public:
    ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
               ProgramLimits limits, const WorkDirectory* directory = nullptr);
    /// The run as setup says; with start_apart, one whose start goes on apart.
    ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
               const ProgramSetup& setup);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    /// Waits at most milliseconds for output, the end or the time limit,
    /// appends what the program wrote to output, and returns false once the
    /// run is over (result() then tells how) and true while it goes on.
    bool wait(std::string& output, int milliseconds);
    /// The same with standard error apart (ProgramSetup::errors_apart).
    bool wait(std::string& output, std::string& errors, int milliseconds);
    /// How the run ended; ProgramEnd::running while it goes on.
    ProgramResult result() const { return result_; }
    /// The set of runs under way: waits at most milliseconds until one of
    /// them has output, has ended or has reached its time limit, or a stop
    /// signal arrived; each run's wait(output, 0) then takes what there is
    /// and tells whether it is the one that finished.
    static void wait_for_any(const std::vector<ProgramRun*>& runs, int milliseconds);

  private:
    void start_clock(std::uint32_t seconds);
    void finish(ProgramEnd end, int code);
    void read_output(std::string& output, std::string& errors, std::size_t most);
    /// Reads what a pipe holds now, about most bytes at most, never waiting;
    /// at its end the pipe is closed and becomes no_handle.
    static void read_pipe(NativeHandle& pipe, std::string& out, std::size_t most);
    /// Takes what a start made apart gave, waiting while a thread makes it
    /// (one that no thread has begun is called off): false when no program
    /// runs, result() then telling why (running still, for a start called
    /// off).
    bool take_start();

    ProgramResult result_;
    std::unique_ptr<PendingStart> pending_; ///< while a start made apart is not taken
    std::int64_t deadline_ = 0;
    bool boxed_ = true;
#ifdef _WIN32
    void* process_ = nullptr; ///< HANDLE of the process
    void* output_ = nullptr;  ///< HANDLE of the pipe's reading end
    void* errors_ = nullptr;  ///< HANDLE of standard error's pipe, when apart
    void* job_ = nullptr;     ///< HANDLE of the job that boxes it
#else
    pid_t process_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int exit_handle_ = -1; ///< a pidfd, readable once the process ends
#endif
};

/// The number of processors this process may run on (at least 1).
unsigned processor_count();
/// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment_value(const std::string& name);

/// The largest figure free_memory gives.
inline constexpr std::uint32_t memory_figure_cap = 4294967295u;
/// The smaller of the memory the system still has available and what the
/// process's address-space limit still allows, capped at memory_figure_cap.
std::uint32_t free_memory();

} // namespace brisko::platform
