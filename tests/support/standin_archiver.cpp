// A stand-in archiver for the end-to-end tests. It logs how it was called and
// then does what the "archive" it is given asks for.
//
// Log: when STANDIN_LOG names a file, one line is appended per call: the
// working directory, then every argument in brackets, e.g.
//   /tmp/x/archives/.$qwirp$.Ab12Cd [-e] [../GAME1.ZIP] [file_id.diz]
//
// Archive: the argument before the last. A file that begins with the line
// "standin" holds directive lines, then a line "===", then the member's
// content (everything after that line, byte for byte). Any other file makes
// the stand-in write nothing, like an archive without the member.
// Directives:
//   name N       the member's name (default file_id.diz)
//   mtime S      the member's modification time, seconds since the epoch
//   symlink T    make the member a symbolic link to T instead of a file
//   dir          make the member a directory instead of a file
//   extra N      also write a file N holding "extra"
//   extradir N   also make a directory N holding a file "extra"
//   movecwd D    move the working directory into directory D first (as
//                another user would rename it mid-run)
//   relink P T U replace the entry P by a symbolic link to T owned by user
//                id U (as another user would retarget a link mid-run)
//   huge N       append N MiB of text lines to the member
//   crash        end by SIGSEGV after writing
//   empty        write the member with no bytes, whatever the content
//   exit N       end with status N after writing (with empty: as an
//                archiver that could not decode the member leaves it)
//   files N S    write N files of S bytes each (bomb.1 ...) at once
//   tree D W     make D folders, each inside the one before, each holding W
//                files of 1 KiB, at once
//   lockdir N    make a folder N holding a file and a folder, then take every
//                permission from both folders (not on Windows)
//   readstdin    read standard input to its end first
//   sleep S      sleep S seconds first
//   say T        write the line T to standard output (\xHH stands for a byte)
//   warn T       write the line T to standard error (\xHH likewise)
//   flood N      write N numbered lines to standard error
//   background S leave a child behind that writes the member after S seconds
//   killgroup    send SIGTERM to its whole process group
//   signal N     die by signal N before writing anything
//   pidfile P    write its process id to the file P
//   logsize      after writing the member, log "size N" of it to STANDIN_LOG
//   nomember     write no member (the other directives still hold)
//   member       write the member after all (after a nomember)
//   touch P      create the file P
//   delete P     remove the file P
//   waitfor P    wait until the file P exists, at most STANDIN_WAIT seconds
//                (none when unset), and log "saw P" when it came
//   waitgone P   wait until the process whose id the file P holds is gone
//                (ended and reaped by its parent), at most STANDIN_WAIT seconds
//   for S        the directives after it, up to the next "for", hold only
//                for a call that has S among its arguments: one archive
//                then acts differently for two rows of brisko.ini
//
// On Windows, where an archiver cannot be a script, each call also appends
// the path of the program file it was started from to the file named by
// STANDIN_PROGRAMS: a copy of the stand-in under another name shows which
// file brisko ran. The arguments are read from the command line as
// CommandLineToArgvW splits it and logged in UTF-8, the working directory as
// Windows shows it. What has no Windows meaning (symlink, relink, killgroup,
// signal) ends the stand-in with status 5 before it writes anything; crash
// is an access violation, and background starts a copy of the stand-in that
// writes the member later.
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <sys/types.h>

#include <csignal>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A directive's text with every \xHH replaced by its byte.
std::string unescaped(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
            continue;
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

// What a directive may not do on this system ends the stand-in so.
constexpr int not_on_this_system = 5;

#ifdef _WIN32

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                          size);
    return text;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    return bytes;
}

fs::path path_of(const std::string& name) {
    return fs::path(wide(name));
}

std::vector<std::string> arguments(int, char**) {
    int count = 0;
    LPWSTR* wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i)
        all.push_back(utf8(wide_arguments[i]));
    ::LocalFree(wide_arguments);
    return all;
}

std::string working_directory() {
    std::wstring buffer(32768, L'\0');
    DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (size == 0) return "?";
    buffer.resize(size);
    return utf8(buffer);
}

void write_all(int fd, const std::string& bytes) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), bytes.data(),
                static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void sleep_seconds(long seconds) {
    ::Sleep(static_cast<DWORD>(seconds * 1000));
}
void sleep_step() {
    ::Sleep(10);
}
unsigned long process_id() {
    return ::GetCurrentProcessId();
}

// Gone: no such process, or one that has ended.
bool process_gone(long pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return true;
    bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool set_mtime(const std::string& name, long long seconds) {
    HANDLE file = ::CreateFileW(path_of(name).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    long long ticks = seconds * 10000000LL + 116444736000000000LL;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    bool set = ::SetFileTime(file, nullptr, &time, &time);
    ::CloseHandle(file);
    return set;
}

[[noreturn]] void crash_now() {
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

// The copy started by background: the same command line in the same
// directory, told by the environment to wait and then write.
bool is_later_copy() {
    return std::getenv("STANDIN_LATER") != nullptr;
}

bool start_later_copy() {
    wchar_t self[MAX_PATH] = {};
    if (!::GetModuleFileNameW(nullptr, self, MAX_PATH)) return false;
    std::wstring line = ::GetCommandLineW();
    ::SetEnvironmentVariableW(L"STANDIN_LATER", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    bool started = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, &process);
    ::SetEnvironmentVariableW(L"STANDIN_LATER", nullptr);
    if (!started) return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

bool move_working_directory(const std::string& into) {
    fs::path from = path_of(working_directory());
    fs::path to = path_of(into) / from.filename();
    return ::MoveFileExW(from.c_str(), to.c_str(), 0);
}

// Notes the program file this copy was started from in STANDIN_PROGRAMS.
void note_program_file() {
    const char* programs = std::getenv("STANDIN_PROGRAMS");
    if (!programs) return;
    wchar_t self[MAX_PATH] = {};
    DWORD size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::ofstream(path_of(programs), std::ios::app | std::ios::binary)
        << utf8(std::wstring(self, size)) << "\n";
}

std::optional<int> relink(const std::string&) {
    return not_on_this_system;
}
std::optional<int> kill_group() {
    return not_on_this_system;
}
std::optional<int> die_by_signal(const std::string&) {
    return not_on_this_system;
}
std::optional<int> locked_directory(const std::string&) {
    return not_on_this_system;
}

// What the member's symbolic link would be.
int make_symlink(const std::string&, const std::string&) {
    return not_on_this_system;
}

// Writes the member after seconds from a copy of the stand-in; the copy
// itself, started again with the same command line, is the one that waits.
void write_later(long seconds, bool later, const std::string& name, const std::string& content) {
    if (later) {
        sleep_seconds(seconds);
        std::ofstream(path_of(name), std::ios::binary) << content;
        return;
    }
    start_later_copy();
}

#else

fs::path path_of(const std::string& name) {
    return fs::path(name);
}

std::vector<std::string> arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

std::string working_directory() {
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) return "?";
    return cwd;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + at, bytes.size() - at);
        if (count <= 0) return;
        at += static_cast<std::size_t>(count);
    }
}

// Dies by the signal whatever handler a sanitizer may have put in place.
void die_by(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void sleep_seconds(long seconds) {
    sleep(static_cast<unsigned>(seconds));
}
void sleep_step() {
    usleep(10000);
}
unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

bool set_mtime(const std::string& name, long long seconds) {
    struct timeval times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    return utimes(name.c_str(), times) == 0;
}

[[noreturn]] void crash_now() {
    die_by(SIGSEGV);
    std::abort();
}

bool move_working_directory(const std::string& into) {
    std::string from = working_directory();
    std::string to = into + "/" + from.substr(from.rfind('/') + 1);
    return rename(from.c_str(), to.c_str()) == 0;
}

bool is_later_copy() {
    return false;
}
void note_program_file() {}

// "P T U": P becomes a symbolic link to T owned by user and group U.
std::optional<int> relink(const std::string& value) {
    std::istringstream fields(value);
    std::string path, target;
    unsigned owner = 0;
    fields >> path >> target >> owner;
    std::string fresh = path + ".new";
    if (symlink(target.c_str(), fresh.c_str()) != 0 || lchown(fresh.c_str(), owner, owner) != 0 ||
        rename(fresh.c_str(), path.c_str()) != 0)
        return 4;
    return std::nullopt;
}

std::optional<int> kill_group() {
    kill(0, SIGTERM);
    return std::nullopt;
}

std::optional<int> die_by_signal(const std::string& value) {
    die_by(std::stoi(value));
    return std::nullopt;
}

std::optional<int> locked_directory(const std::string& name) {
    fs::path folder(name);
    std::error_code ignored;
    fs::create_directories(folder / "inner", ignored);
    std::ofstream(folder / "inner" / "extra") << "extra";
    std::ofstream(folder / "extra") << "extra";
    fs::permissions(folder / "inner", fs::perms::none, ignored);
    fs::permissions(folder, fs::perms::none, ignored);
    return std::nullopt;
}

// A zombie still answers: gone means its parent has reaped it.
bool process_gone(long pid) {
    return kill(static_cast<pid_t>(pid), 0) != 0;
}

int make_symlink(const std::string& target, const std::string& name) {
    unlink(name.c_str());
    return symlink(target.c_str(), name.c_str()) != 0 ? 3 : 0;
}

// A child writes the member after seconds, into whatever directory this one
// ran in.
void write_later(long seconds, bool, const std::string& name, const std::string& content) {
    if (fork() == 0) {
        sleep(static_cast<unsigned>(seconds));
        std::ofstream(name, std::ios::binary) << content;
        _exit(0);
    }
}

#endif

bool exists(const std::string& name) {
    std::error_code ignored;
    return fs::exists(path_of(name), ignored);
}

// Writes count files of size bytes each into folder, named prefix and a
// number, as a bomb of an archive would.
void write_files(const fs::path& folder, const std::string& prefix, long count, long size) {
    const std::string block(64 * 1024, 'b');
    for (long i = 1; i <= count; ++i) {
        std::ofstream file(folder / (prefix + std::to_string(i)), std::ios::binary);
        for (long left = size; left > 0; left -= static_cast<long>(block.size()))
            file.write(block.data(), std::min<long>(left, static_cast<long>(block.size())));
    }
}

// What the directives ask for, gathered before the member is written.
struct Plan {
    std::string name = "file_id.diz";
    std::string symlink_target;
    std::vector<std::string> extras, extra_dirs;
    long long mtime = -1;
    long huge_mib = 0;
    bool as_directory = false, crash = false, log_size = false, no_member = false, empty = false;
    int exit_status = 0;
    long background_seconds = -1;
};

// Steps through STANDIN_WAIT seconds (none when unset) until done() holds;
// whether it came to hold.
bool wait_until(const std::function<bool()>& done) {
    const char* wait = std::getenv("STANDIN_WAIT");
    long steps = wait ? std::atol(wait) * 100 : 0;
    bool seen = done();
    for (long step = 0; !seen && step < steps; ++step) {
        sleep_step();
        seen = done();
    }
    return seen;
}

void log_line(const std::string& line) {
    if (const char* log = std::getenv("STANDIN_LOG"))
        std::ofstream(path_of(log), std::ios::app) << line << "\n";
}

// A directive acts on its value at once or notes it in the plan; a status
// ends the stand-in with it.
using Action = std::function<std::optional<int>(const std::string& value, Plan& plan)>;

// Sets a field of the plan and goes on.
template <typename Set> Action noting(Set set) {
    return [set](const std::string& value, Plan& plan) -> std::optional<int> {
        set(value, plan);
        return std::nullopt;
    };
}

// Does something at once and goes on.
template <typename Do> Action doing(Do act) {
    return [act](const std::string& value, Plan&) -> std::optional<int> {
        act(value);
        return std::nullopt;
    };
}

// Every directive (see the top of this file), by its word.
const std::map<std::string, Action>& directives() {
    using V = const std::string&;
    static const std::map<std::string, Action> table{
        {"nomember", noting([](V, Plan& p) { p.no_member = true; })},
        {"member", noting([](V, Plan& p) { p.no_member = false; })},
        {"name", noting([](V v, Plan& p) { p.name = v; })},
        {"mtime", noting([](V v, Plan& p) { p.mtime = std::stoll(v); })},
        {"symlink", noting([](V v, Plan& p) { p.symlink_target = v; })},
        {"dir", noting([](V, Plan& p) { p.as_directory = true; })},
        {"extra", noting([](V v, Plan& p) { p.extras.push_back(v); })},
        {"extradir", noting([](V v, Plan& p) { p.extra_dirs.push_back(v); })},
        {"huge", noting([](V v, Plan& p) { p.huge_mib = std::stol(v); })},
        {"crash", noting([](V, Plan& p) { p.crash = true; })},
        {"empty", noting([](V, Plan& p) { p.empty = true; })},
        {"exit", noting([](V v, Plan& p) { p.exit_status = std::stoi(v); })},
        {"files", doing([](V v) {
             std::istringstream fields(v);
             long count = 0, size = 0;
             fields >> count >> size;
             write_files(fs::path("."), "bomb.", count, size);
         })},
        {"tree", doing([](V v) {
             std::istringstream fields(v);
             long depth = 0, width = 0;
             fields >> depth >> width;
             fs::path folder = ".";
             for (long level = 1; level <= depth; ++level) {
                 folder /= "d" + std::to_string(level);
                 std::error_code ignored;
                 fs::create_directory(folder, ignored);
                 write_files(folder, "f.", width, 1024);
             }
         })},
        {"background", noting([](V v, Plan& p) { p.background_seconds = std::stol(v); })},
        {"logsize", noting([](V, Plan& p) { p.log_size = true; })},
        {"relink", [](V v, Plan&) { return relink(v); }},
        {"killgroup", [](V, Plan&) { return kill_group(); }},
        {"signal", [](V v, Plan&) { return die_by_signal(v); }},
        {"lockdir", [](V v, Plan&) { return locked_directory(v); }},
        {"movecwd",
         [](V v, Plan&) { return move_working_directory(v) ? std::nullopt : std::optional(4); }},
        {"readstdin", doing([](V) {
             std::string ignored;
             while (std::getline(std::cin, ignored)) {
             }
         })},
        {"sleep", doing([](V v) { sleep_seconds(std::stol(v)); })},
        {"say", doing([](V v) { write_all(1, unescaped(v) + "\n"); })},
        {"warn", doing([](V v) { write_all(2, unescaped(v) + "\n"); })},
        {"flood", doing([](V v) {
             for (long i = 1; i <= std::stol(v); ++i)
                 write_all(2, "flood line " + std::to_string(i) + "\n");
         })},
        {"pidfile", doing([](V v) { std::ofstream(path_of(v)) << process_id() << "\n"; })},
        {"touch", doing([](V v) { std::ofstream(path_of(v)) << ""; })},
        {"delete", doing([](V v) {
             std::error_code ignored;
             fs::remove(path_of(v), ignored);
         })},
        {"waitfor", doing([](V v) {
             if (wait_until([&v] { return exists(v); })) log_line("saw " + v);
         })},
        {"waitgone", doing([](V v) {
             wait_until([&v] {
                 long pid = 0;
                 std::ifstream(path_of(v)) >> pid;
                 return pid > 0 && process_gone(pid);
             });
         })},
    };
    return table;
}

// Writes the member as the plan says: a link, a directory or a file.
int write_member(const Plan& plan, const std::string& content) {
    if (plan.no_member) return 0;
    if (!plan.symlink_target.empty()) return make_symlink(plan.symlink_target, plan.name);
    if (plan.as_directory) {
        std::error_code ignored;
        fs::create_directory(path_of(plan.name), ignored);
        return 0;
    }
    std::ofstream member(path_of(plan.name), std::ios::binary | std::ios::trunc);
    member << content;
    std::string line(79, 'x');
    line += "\r\n";
    for (long mib = 0; mib < plan.huge_mib; ++mib)
        for (int i = 0; i < (1 << 20) / 81; ++i)
            member << line;
    member.close();
    if (plan.mtime >= 0) set_mtime(plan.name, plan.mtime);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = arguments(argc, argv);
    const bool later = is_later_copy();
    if (const char* log = std::getenv("STANDIN_LOG"); log && !later) {
        std::ofstream out(path_of(log), std::ios::app | std::ios::binary);
        out << working_directory();
        for (std::size_t i = 1; i < args.size(); ++i)
            out << " [" << args[i] << "]";
        out << "\n";
    }
    if (!later) note_program_file();
    if (args.size() < 3) return 1;
    std::ifstream in(path_of(args[args.size() - 2]), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("standin\n", 0) != 0) return 2;

    Plan plan;
    bool section_applies = true;
    std::size_t pos = std::string("standin\n").size();
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == "===") break;
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        std::getline(words >> std::ws, value);
        if (key == "for") {
            section_applies = false;
            for (std::size_t i = 1; i < args.size(); ++i)
                if (value == args[i]) section_applies = true;
            continue;
        }
        if (!section_applies) continue;
        // The copy left behind by background only writes the member.
        if (later && key != "background" && key != "name") continue;
        auto directive = directives().find(key);
        if (directive == directives().end()) continue;
        if (auto status = directive->second(value, plan)) return *status;
    }
    std::string content = pos < text.size() ? text.substr(pos) : std::string();

    if (plan.background_seconds >= 0) {
        // The member comes later; this one ends at once, having written nothing.
        write_later(plan.background_seconds, later, plan.name, content);
        return 0;
    }

    for (const auto& extra : plan.extras)
        std::ofstream(path_of(extra), std::ios::binary) << "extra";
    for (const auto& dir : plan.extra_dirs) {
        std::error_code ignored;
        fs::create_directory(path_of(dir), ignored);
        std::ofstream(path_of(dir) / "extra", std::ios::binary) << "extra";
    }
    if (int status = write_member(plan, plan.empty ? std::string() : content); status != 0)
        return status;
    if (plan.log_size) {
        std::error_code error;
        auto size = fs::file_size(path_of(plan.name), error);
        if (!error) log_line("size " + std::to_string(size));
    }
    if (plan.crash) crash_now();
    return plan.exit_status;
}
