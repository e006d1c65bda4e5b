// The end-to-end harness: a scratch folder with a copy of the built brisko and
// its own brisko.ini, an archive directory to run it in, and what a run left.
// e2e.cpp holds what is the same on every system; e2e_posix.cpp and
// e2e_win32.cpp start the programs and read the file system's own facts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brisko::test {

#ifdef _WIN32
/// What brisko puts before an archive's name for the archiver it runs in a
/// subdirectory, and what separates the parts of the paths it shows.
inline const std::string parent_prefix = "..\\";
inline const std::string separator = "\\";
/// What ends the name of a program file; what separates PATH entries.
inline const std::string program_suffix = ".exe";
inline const std::string path_list_separator = ";";
#else
inline const std::string parent_prefix = "../";
inline const std::string separator = "/";
inline const std::string program_suffix = "";
inline const std::string path_list_separator = ":";
#endif

// What this system's file system holds, for the tests whose checks differ
// with it.
#ifdef _WIN32
/// Names that differ in case only name one file: a directory holds one of
/// DESCRIPT.ION and descript.ion, and may keep the case of the old one.
inline constexpr bool case_blind_names = true;
/// The permission bits a file keeps: the owner's write bit alone, which is
/// the R attribute.
inline constexpr unsigned held_mode_bits = 0200;
/// Symbolic links made by the tests (in an archive directory, to brisko):
/// Wine cannot open them, and Windows users make none.
inline constexpr bool symbolic_links = false;
/// A name keeps a trailing dot (Windows drops it).
inline constexpr bool trailing_dots_kept = false;
/// Names may hold the pattern characters "?" and "*".
inline constexpr bool wildcards_in_names = false;
/// Terminals for a test: pseudo-terminals made by script(1).
inline constexpr bool pseudo_terminals = false;
/// What an archiver started goes with it, at once (brisko's job object ends
/// it), so that none of it is left among processes_left_in.
inline constexpr bool jobs_end_what_archivers_start = true;
/// The system's own directories, as the end of a PATH.
inline const std::string system_path = R"(C:\windows\system32;C:\windows)";
/// An access time that setting the modification time leaves alone.
inline constexpr bool separate_access_times = false;
/// TZ sets brisko's time zone (Wine takes its zone from its prefix).
inline constexpr bool zone_from_tz = false;
/// Files enough for a large directory: Wine makes and lists files so slowly
/// that thirty thousand take minutes, and a tenth of them still shows that
/// every line finds its file.
inline constexpr int large_directory_files = 3000;
#else
inline constexpr bool case_blind_names = false;
inline constexpr unsigned held_mode_bits = 07777;
inline constexpr bool symbolic_links = true;
inline constexpr bool trailing_dots_kept = true;
inline constexpr bool wildcards_in_names = true;
inline constexpr bool pseudo_terminals = true;
inline constexpr bool jobs_end_what_archivers_start = false;
inline const std::string system_path = "/usr/bin:/bin";
inline constexpr bool separate_access_times = true;
inline constexpr bool zone_from_tz = true;
inline constexpr int large_directory_files = 30000;
#endif

/// A case of a parameterised test, known by its label: failure messages show
/// the label rather than the case's bytes, and by_label names the test after
/// it. Cases derive from it: struct Case : Labelled<Case> {...}, the label
/// first in their initialisers.
template <class Case> struct Labelled {
    std::string label;
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }
};

/// Names each test of an INSTANTIATE_TEST_SUITE_P after its case's label.
inline constexpr auto by_label = [](const auto& info) { return std::string(info.param.label); };

/// A fresh directory under the system's temporary directory (as root on
/// POSIX, under the build tree, whose directories no one else may write),
/// removed with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    std::string out; ///< everything written to standard output
    std::string err; ///< everything written to standard error
    int status = -1; ///< the exit status, or 128 + signal when killed
};

/// Extra environment for one run: NAME=value pairs; PATH and TZ may be set here.
using Environment = std::vector<std::pair<std::string, std::string>>;

/// A scratch installation of brisko:
///   root/bin/brisko        a copy of the built program (a copy, not a link:
///                          brisko finds brisko.ini through its real path)
///   root/bin/brisko.ini    written by write_ini (empty at first)
///   root/bin/standin       the stand-in archiver
///   root/archives/         the directory brisko runs in
/// Runs have PATH set to root/bin and the system's /usr/bin and /bin, TZ=UTC,
/// and standard input from the null device. On Windows the programs are
/// brisko.exe and standin.exe, PATH leads to root\bin and the system
/// directory, STANDIN_PROGRAMS to root\programs.log (where every stand-in
/// notes the path it was started from), and the rest of the environment is
/// the caller's.
class Brisko {
  public:
    Brisko();
    const std::filesystem::path& root() const { return scratch_.path(); }
    std::filesystem::path bin() const { return root() / "bin"; }
    std::filesystem::path archives() const { return root() / "archives"; }
    std::filesystem::path standin_log() const { return root() / "standin.log"; }

    void write_ini(const std::string& content) const;
    /// Runs brisko in the archive directory (or in cwd when given).
    RunResult run(const std::vector<std::string>& args, const Environment& env = {},
                  const std::filesystem::path& cwd = {}) const;
    /// Runs any program the same way (used for wrappers such as setpriv). A
    /// bare argv[0] is looked for on the run's PATH (on Windows as NAME.exe
    /// too) and shown to the program as written.
    RunResult run_program(const std::vector<std::string>& argv, const Environment& env = {},
                          const std::filesystem::path& cwd = {}) const;

    /// The path of an entry of the archive directory; the name is bytes on
    /// POSIX and UTF-8 on Windows.
    std::filesystem::path entry(const std::string& name) const;
    /// Writes a file into the archive directory.
    void put(const std::string& name, const std::string& bytes) const;
    /// The bytes of a file of the archive directory ("" when missing).
    std::string get(const std::string& name) const;
    bool exists(const std::string& name) const;
    /// Name to bytes of every entry of the archive directory; directories show
    /// as "<dir>" and symbolic links as "-> target".
    std::map<std::string, std::string> files() const;
    /// The stand-in's log lines, with the scratch root replaced by "ROOT" and
    /// the name of each run's work directory by work_pattern.
    std::vector<std::string> standin_calls() const;
    /// The entries of the archive directory named like a run's work directory.
    std::vector<std::string> work_directories() const;

  private:
    ScratchDir scratch_;
};

/// What a run in the background reads as standard input: the null device, or
/// a pipe whose other end stays open until the run is waited for (an archiver
/// that read it would wait for ever).
enum class Input { null_device, open_pipe };

/// brisko started in the background with the environment of Brisko::run,
/// so that a test can watch it, wait for it a bounded time or kill it.
/// Standard output and error go to files of the scratch root. On POSIX it
/// runs in a process group of its own, so that the archiver it may be
/// running goes with it when it is killed; on Windows brisko's own job
/// object ends its archiver when brisko is ended.
class Background {
  public:
    Background(const Brisko& brisko, const std::vector<std::string>& args, const std::string& tag,
               const Environment& extra_env = {}, Input input = Input::null_device);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    /// Ends brisko at once (SIGKILL to its group; TerminateProcess).
    void kill();
    /// Ends brisko alone (SIGKILL to brisko: an archiver it runs goes on as
    /// an orphan until wait() ends the group; on Windows TerminateProcess,
    /// and brisko's job object takes its archiver with it).
    void kill_brisko_only();
    /// The process id of brisko.
    long pid() const;
    /// Waits for brisko to end; its status, or 128 + the signal.
    RunResult wait();
    /// Waits at most timeout for brisko to end; false when it still runs.
    bool wait_for(std::chrono::milliseconds timeout, RunResult& result);

  private:
    void close_input();
    RunResult collect(int status) const;

    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    bool finished_ = false;
#ifdef _WIN32
    void* process_ = nullptr;
    void* input_ = nullptr; // the write end of the open pipe
    unsigned long id_ = 0;
#else
    int pid_ = -1;
    int input_ = -1; // the write end of the open pipe
#endif
};

/// How the stand-in's log shows a run's work directory: its name pattern.
inline const std::string work_pattern = ".$qwirp$.XXXXXX";

#ifndef _WIN32
/// Watches a directory for what is made and written in it (inotify), from
/// construction on.
class DirectoryWatch {
  public:
    explicit DirectoryWatch(const std::filesystem::path& directory);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;
    /// The subdirectories created so far, in order.
    std::vector<std::string> directories_created();
    /// The entries closed after being opened for writing so far, in order.
    std::vector<std::string> files_written();

  private:
    void drain();
    int handle_;
    std::vector<std::string> directories_;
    std::vector<std::string> written_;
};
#endif

/// Watches files and directories outside a run for any touch, from add() on:
/// on POSIX every access through inotify (an open, a read, a write, a change
/// of attributes, an entry created, deleted or moved); on Windows, which has
/// no inotify, a file's modification time (set long ago by add) and a
/// directory's entries.
class OutsideWatch {
  public:
    OutsideWatch();
    ~OutsideWatch();
    OutsideWatch(const OutsideWatch&) = delete;
    OutsideWatch& operator=(const OutsideWatch&) = delete;
    bool add(const std::filesystem::path& path);
    /// What happened to them since, one line per event.
    std::vector<std::string> touched() const;

  private:
    int handle_ = -1;                  // the inotify instance (POSIX)
    std::map<int, std::string> names_; // watch to name (POSIX)
    std::vector<std::pair<std::filesystem::path, std::string>> seen_; // path, state (Windows)
};

/// The content of a stand-in archive: directive lines (see standin_archiver.cpp)
/// and the member's bytes.
std::string standin_archive(const std::string& member,
                            const std::vector<std::string>& directives = {});

/// The last part of a path as the harness names entries (see Brisko::entry).
std::string name_of(const std::filesystem::path& path);

/// Reads a whole file ("" when missing); writes one.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

/// Runs a command (argv[0] looked up on PATH) and returns its result.
RunResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                      const Environment& env = {});

/// True when a program is on PATH (on Windows, NAME.exe or NAME.com).
bool have_program(const std::string& name);

/// CRLF-terminated descript.ion lines from "name description" pieces.
std::string crlf_lines(const std::vector<std::string>& lines);

/// The description of an archive without a file_id.diz, before its line end.
inline const std::string placeholder = "\xC4\xCDNo File_id.diz found\xCD\xC4";
/// The 40 characters a line of file_id.diz adds to a description: its first
/// 39 characters, padded with blanks, and a blank.
std::string cell(const std::string& text);
/// text, times times over.
std::string repeated(const std::string& text, int times);
/// text with every "ROOT" replaced by the scratch root of brisko.
std::string replace_root(const Brisko& brisko, std::string text);
/// A normal run: status 0, and nothing on standard output but the statistics
/// for that many files and archives processed.
::testing::AssertionResult ran_normally(const RunResult& result, int files, int processed);
#ifndef _WIN32
/// Writes an executable script or program (mode 0755).
void make_executable(const std::filesystem::path& path, const std::string& content);
#else
/// Gives an entry exactly the DOS attributes named by letters: R read-only,
/// H hidden, S system, A archive ("" for none).
void set_attributes(const std::filesystem::path& path, const std::string& letters);

/// Holds a file open as a file manager that shows it does: others may read
/// and write it, but neither delete it nor rename another file over it, until
/// release() or the end of the object.
class HeldOpen {
  public:
    explicit HeldOpen(const std::filesystem::path& path);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    void release();

  private:
    void* handle_;
};
#endif
/// An archiver that notes the path it was started by in ROOT/programs.log and
/// then does what the stand-in does: on POSIX a script at path; on Windows a
/// copy of the stand-in at path.exe, which notes that path itself.
void make_tagging_archiver(const Brisko& brisko, const std::filesystem::path& path);
/// Files named like the program path that are no program, which no search
/// for an archiver may take: on POSIX one without execute permission; on
/// Windows a program file without .exe and a batch file (path.bat).
void make_lookalikes_of_a_program(const Brisko& brisko, const std::filesystem::path& path);
/// Entries of the archive directory that are no files of its: on POSIX a
/// name with a control byte and a dangling link; on Windows hidden and
/// system files.
void put_entries_that_are_no_files(const Brisko& brisko);

/// The ids of the running processes whose program file lies in directory
/// (the stand-ins of a scratch bin, say), once none is left or after two
/// seconds: a process that a job object ends may take a moment to go.
std::vector<unsigned long> processes_left_in(const std::filesystem::path& directory);

/// The modification time of an entry (a link itself, not its target); -1 when missing.
std::time_t modification_time(const std::filesystem::path& path);
/// Sets the access and modification times of an entry (a link itself); where
/// separate_access_times is false, both to the modification time.
void set_times(const std::filesystem::path& path, std::time_t access, std::time_t modification);
/// The access time of an entry (a link itself); -1 when missing.
std::time_t access_time(const std::filesystem::path& path);
/// What tells one file from another on its volume: the inode number on POSIX,
/// the file index on Windows; a replaced file has another.
unsigned long long file_index(const std::filesystem::path& path);
/// The permission bits of an entry (a link itself), of which held_mode_bits
/// mean something.
unsigned mode_bits(const std::filesystem::path& path);
/// Seconds since the epoch of a UTC date and time.
std::time_t utc(int year, int month, int day, int hour, int minute, int second);
/// Sets the access and modification times of a file.
void set_modification_time(const std::filesystem::path& path, std::time_t seconds);

/// The lines of a text, without their line feeds.
std::vector<std::string> text_lines(const std::string& text);
/// The lines of a text, sorted: what two runs said, whatever order it came in.
std::vector<std::string> sorted_lines(const std::string& text);
/// The modification time of every file of the archive directory but
/// descript.ion, by name.
std::map<std::string, std::time_t> archive_dates(const Brisko& b);

} // namespace brisko::test
