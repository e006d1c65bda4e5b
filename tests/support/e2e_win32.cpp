// The end-to-end harness on Windows (see e2e.h): scratch directories,
// programs started by CreateProcessW with their arguments quoted by the
// CommandLineToArgvW rules, and file times. Names are UTF-8 here and UTF-16
// on the disk.
#include <windows.h>

#include <tlhelp32.h>

#include "e2e.h"

#include <algorithm>
#include <cwctype>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brisko::test {

namespace {

// The first call only measures, the second fills the string. The length is passed explicitly, so
// no terminator is counted. An empty string is answered beforehand because the API treats a length
// of 0 as an error.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                          size);
    return text;
}

// The reverse of wide(), with the same two calls and the same exception for an empty string.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    return bytes;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds a
// blank, a tab or a quote or is empty; backslashes doubled only before a
// quote, the closing one included.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character decides. Before a quote, one
        // backslash becomes 1 * 2 + 1 = 3: two that read back as one, and one that escapes the
        // quote. Before any other character they are written unchanged.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    // Backslashes at the end stand before the closing quote and are doubled; otherwise the last of
    // them would escape that quote and the argument would run on into the next one.
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// The program's own name takes no escapes: CommandLineToArgvW reads it up to
// the next quote, or up to a blank when it does not begin with one.
std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring program = wide(argv[0]);
    std::wstring line = program.find_first_of(L" \t") == std::wstring::npos && !program.empty()
                            ? program
                            : L"\"" + program + L"\"";
    // An empty argument comes out as a pair of quotes, so the program still counts it.
    for (std::size_t i = 1; i < argv.size(); ++i)
        line += L" " + quoted(wide(argv[i]));
    return line;
}

using Variables = std::vector<std::pair<std::wstring, std::wstring>>;

Variables inherited_environment() {
    Variables variables;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a row of null-terminated strings closed by an empty one; each step goes past a
    // string and its null.
    for (const wchar_t* at = block; *at; at += std::wcslen(at) + 1) {
        std::wstring entry(at);
        // "=C:=C:\dir" entries keep each drive's current directory.
        std::size_t equals = entry.find(L'=', 1);
        // The search began at 1, so in "=C:=C:\dir" it finds the sign at 3 and the name is "=C:".
        // An entry with no such sign is dropped.
        if (equals == std::wstring::npos) continue;
        variables.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    ::FreeEnvironmentStringsW(block);
    return variables;
}

// Names match without regard to case and take the new spelling: an inherited "Path" becomes "PATH"
// instead of standing beside it, which would leave it open which one a program reads.
void set_variable(Variables& variables, const std::string& name, const std::string& value) {
    std::wstring wide_name = wide(name);
    for (auto& [existing, text] : variables)
        if (same_name(existing, wide_name)) {
            existing = wide_name;
            text = wide(value);
            return;
        }
    variables.emplace_back(wide_name, wide(value));
}

// A missing variable and an empty one both give an empty string.
std::wstring variable(const Variables& variables, const std::wstring& name) {
    for (const auto& [existing, text] : variables)
        if (same_name(existing, name)) return text;
    return {};
}

std::wstring environment_block(Variables variables) {
    // Windows expects the block sorted by name without regard to case or locale, which the ordinal
    // comparison gives. The list is taken by value, so the caller's order stays.
    std::sort(variables.begin(), variables.end(), [](const auto& a, const auto& b) {
        return ::CompareStringOrdinal(a.first.c_str(), -1, b.first.c_str(), -1, TRUE) ==
               CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& [name, text] : variables)
        block += name + L"=" + text + L'\0';
    // Each variable ends with its own null; this further one ends the block.
    return block + L'\0';
}

std::wstring system_directory() {
    wchar_t buffer[MAX_PATH] = {};
    UINT size = ::GetSystemDirectoryW(buffer, MAX_PATH);
    // On success the size excludes the terminator, so the string is exactly the path; a failure
    // returns 0 and gives an empty string.
    return std::wstring(buffer, size);
}

bool is_program_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// A bare name on a PATH list, as NAME itself or NAME.exe and NAME.com.
std::wstring search_path(const std::wstring& name, const std::wstring& path_list) {
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t end = path_list.find(L';', start);
        if (end == std::wstring::npos) end = path_list.size();
        fs::path dir = path_list.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        // All three endings are tried in one directory before the next, so an earlier directory
        // wins: NAME.com in the first is taken before NAME.exe in the second.
        for (const wchar_t* suffix : {L"", L".exe", L".com"}) {
            fs::path candidate = dir / (name + suffix);
            if (is_program_file(candidate)) return candidate.wstring();
        }
    }
    return {};
}

bool names_a_path(const std::wstring& name) {
    // The colon counts as well, since "C:tool" names a drive and must not be searched for on PATH.
    return name.find_first_of(L"\\/:") != std::wstring::npos;
}

// Owns one handle and closes it once, hence no copying. Null and INVALID_HANDLE_VALUE both mean
// none, because Windows calls differ in which of them they return on failure.
struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() {
        if (value && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return value && value != INVALID_HANDLE_VALUE; }
};

Handle inheritable(const fs::path& path, DWORD access, DWORD disposition) {
    // A child receives a handle only if it was made inheritable, as here, and CreateProcessW is
    // told to pass handles on, as start_process does.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return Handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// CreateProcessW, tried again when Wine, under many starts at once, fails it
// with an internal error before the program has run at all.
bool start_process(const std::wstring& program, std::wstring line, std::wstring block,
                   const std::wstring& directory, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& process) {
    // line and block are parameters by value because CreateProcessW may write into the command
    // line it is given.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, block.data(),
                             directory.empty() ? nullptr : directory.c_str(), &startup, &process))
            return true;
        // Any other error is returned at once. The internal error is tried three times in all,
        // with two pauses of 100 ms between.
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return false;
        ::Sleep(100);
    }
}

// A run that has not ended by then has hung; ctest's own limit is above it.
constexpr DWORD run_limit_ms = 45000;

// Runs argv with standard output and error captured into files of
// capture_dir and standard input from NUL.
RunResult spawn_and_wait(const std::vector<std::string>& argv, const fs::path& cwd,
                         const Variables& variables, const fs::path& capture_dir) {
    fs::path out_path = capture_dir / ".stdout";
    fs::path err_path = capture_dir / ".stderr";
    RunResult result;
    {
        // The handles live in this inner block so that they are closed before the files are read
        // and removed: they do not share deletion, so removing a file while one is open would
        // fail.
        Handle in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
        Handle out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
        Handle err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
        if (!in || !out || !err) throw std::runtime_error("cannot open the capture files");

        std::wstring program = wide(argv[0]);
        // A bare name is looked up on the PATH meant for the child, not on the test's own. When
        // nothing is found the bare name stays, and CreateProcessW does not search PATH for a
        // program passed this way.
        if (!names_a_path(program)) {
            std::wstring found = search_path(program, variable(variables, L"PATH"));
            if (!found.empty()) program = found;
        }
        std::wstring line = command_line(argv);
        std::wstring block = environment_block(variables);
        std::wstring directory = cwd.wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.value;
        startup.hStdOutput = out.value;
        startup.hStdError = err.value;
        PROCESS_INFORMATION process{};
        if (!start_process(program, line, block, directory, startup, process)) {
            // The same status as on POSIX when exec fails, so tests can expect one value on both.
            result.status = 127;
            result.err = "CreateProcessW failed with error " + std::to_string(::GetLastError());
            return result;
        }
        Handle thread(process.hThread), child(process.hProcess);
        // A hung child is ended with status 124. Termination is not immediate, so the second wait
        // makes sure it has really ended before its exit code and output are read.
        if (::WaitForSingleObject(child.value, run_limit_ms) != WAIT_OBJECT_0) {
            ::TerminateProcess(child.value, 124);
            ::WaitForSingleObject(child.value, INFINITE);
        }
        DWORD code = 0;
        ::GetExitCodeProcess(child.value, &code);
        // The conversion makes large codes negative: an access violation, 0xC0000005, reads as
        // -1073741819.
        result.status = static_cast<int>(code);
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    // A grandchild may have inherited the capture files and still hold them open; removal then
    // fails without failing the run.
    std::error_code ignored;
    fs::remove(out_path, ignored);
    fs::remove(err_path, ignored);
    return result;
}

void apply(Variables& variables, const Environment& env) {
    for (const auto& [name, value] : env)
        set_variable(variables, name, value);
}

HANDLE open_for_times(const fs::path& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to be opened, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, as lstat does on
    // POSIX.
    return ::CreateFileW(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr long long filetime_per_second = 10000000;
// The start of 1970 in those steps: 11644473600 seconds times 10000000.
constexpr long long filetime_at_epoch = 116444736000000000LL;

} // namespace

ScratchDir::ScratchDir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("brisko-test-" + std::to_string(entropy()));
        std::error_code error;
        // create_directory returns false for a name that already exists, so a directory made by
        // another test is never taken over; the next random number is tried instead.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests may leave read-only files behind, which Windows will not delete.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path_, ignored);
}

fs::path Brisko::entry(const std::string& name) const {
    // The name is converted explicitly because a path built from a narrow string would be read in
    // the system's code page, not as UTF-8.
    return archives() / wide(name);
}

std::string name_of(const fs::path& path) {
    return utf8(path.filename().wstring());
}

namespace {

// The environment of a run of brisko (see e2e.h).
Variables run_variables(const Brisko& brisko, const Environment& env) {
    // Later pairs win, so the caller's PATH or STANDIN_LOG overrides these.
    Variables variables = inherited_environment();
    std::wstring system = system_directory();
    std::wstring windows = fs::path(system).parent_path().wstring();
    // The inherited variables stay, but PATH is cut down to the test's bin directory and the two
    // system ones, so programs installed elsewhere on the machine are not found by name.
    set_variable(variables, "PATH",
                 brisko.bin().string() + ";" + utf8(system) + ";" + utf8(windows));
    set_variable(variables, "TZ", "UTC");
    set_variable(variables, "STANDIN_LOG", brisko.standin_log().string());
    set_variable(variables, "STANDIN_PROGRAMS", (brisko.root() / "programs.log").string());
    apply(variables, env);
    return variables;
}

} // namespace

RunResult Brisko::run_program(const std::vector<std::string>& argv, const Environment& env,
                              const fs::path& cwd) const {
    // Since the program is looked up on the PATH of these variables, a PATH in env also decides
    // which program is started.
    return spawn_and_wait(argv, cwd.empty() ? archives() : cwd, run_variables(*this, env), root());
}

Background::Background(const Brisko& brisko, const std::vector<std::string>& args,
                       const std::string& tag, const Environment& extra_env, Input input)
    : out_path_(brisko.root() / (".bg-" + tag + ".out")),
      err_path_(brisko.root() / (".bg-" + tag + ".err")) {
    std::vector<std::string> argv{(brisko.bin() / "brisko.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Handle out = inheritable(out_path_, GENERIC_WRITE, CREATE_ALWAYS);
    Handle err = inheritable(err_path_, GENERIC_WRITE, CREATE_ALWAYS);
    Handle null_device = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    // Stays invalid unless a pipe is asked for; once set, the read end is closed here when the
    // constructor ends, leaving the child's copy.
    Handle pipe_end(INVALID_HANDLE_VALUE);
    if (input == Input::open_pipe) {
        // Only the read end is inherited; the write end stays here, open.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
            throw std::runtime_error("cannot make a pipe");
        ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        pipe_end.value = read_end;
        input_ = write_end;
    }
    // Only the chosen input is checked and passed on: the pipe's read end or NUL, which gives end
    // of file at once.
    const Handle& in = input == Input::open_pipe ? pipe_end : null_device;
    if (!in || !out || !err) throw std::runtime_error("cannot open the standard handles");
    std::wstring program = wide(argv[0]);
    std::wstring line = command_line(argv);
    std::wstring block = environment_block(run_variables(brisko, extra_env));
    std::wstring directory = brisko.archives().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.value;
    startup.hStdOutput = out.value;
    startup.hStdError = err.value;
    PROCESS_INFORMATION process{};
    if (!start_process(program, line, block, directory, startup, process))
        throw std::runtime_error("CreateProcessW failed with error " +
                                 std::to_string(::GetLastError()));
    ::CloseHandle(process.hThread);
    // The handle is kept until the destructor. While it is open, Windows does not give the process
    // id to another process, so id_ stays unambiguous.
    process_ = process.hProcess;
    id_ = process.dwProcessId;
}

Background::~Background() {
    // The process is ended and waited for before its output files are removed, since it holds them
    // open while it runs.
    if (!finished_) {
        kill();
        wait();
    }
    close_input();
    if (process_) ::CloseHandle(process_);
    std::error_code ignored;
    fs::remove(out_path_, ignored);
    fs::remove(err_path_, ignored);
}

void Background::close_input() {
    if (input_) ::CloseHandle(input_);
    // Null marks the input as closed, so the calls from wait_for and the destructor do not close
    // the handle twice.
    input_ = nullptr;
}

// A kill reads as SIGKILL does on POSIX: 128 + 9.
constexpr UINT killed_status = 137;

void Background::kill() {
    if (!finished_) ::TerminateProcess(process_, killed_status);
}

void Background::kill_brisko_only() {
    // TerminateProcess ends a single process and leaves its children running, so both kills come
    // to the same here.
    kill();
}

long Background::pid() const {
    return static_cast<long>(id_);
}

RunResult Background::wait() {
    RunResult result;
    // INFINITE is 4294967295, which survives the trip through milliseconds and back to DWORD, so
    // this wait has no time limit.
    wait_for(std::chrono::milliseconds(INFINITE), result);
    return result;
}

// On a timeout result stays as it was and the process runs on. An ended process stays signalled
// while its handle is open, so a later call succeeds again and collects the same status.
bool Background::wait_for(std::chrono::milliseconds timeout, RunResult& result) {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return false;
    finished_ = true;
    close_input();
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    result = collect(static_cast<int>(code));
    return true;
}

RunResult Background::collect(int status) const {
    RunResult result;
    // The files stay in place after reading; the destructor removes them.
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    result.status = status;
    return result;
}

RunResult run_command(const std::vector<std::string>& argv, const fs::path& cwd,
                      const Environment& env) {
    // Unlike a run of brisko, this keeps the test's whole environment, PATH included, and changes
    // only what env names.
    Variables variables = inherited_environment();
    apply(variables, env);
    ScratchDir capture;
    return spawn_and_wait(argv, cwd, variables, capture.path());
}

bool have_program(const std::string& name) {
    return !search_path(wide(name), variable(inherited_environment(), L"PATH")).empty();
}

namespace {

// The last access time of an entry, or its last write time; -1 when missing.
std::time_t file_time(const fs::path& path, bool access) {
    HANDLE file = open_for_times(path, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) return -1;
    FILETIME accessed{}, written{};
    bool read = ::GetFileTime(file, nullptr, &accessed, &written);
    ::CloseHandle(file);
    if (!read) return -1;
    const FILETIME& time = access ? accessed : written;
    // The time comes in two halves of 32 bits; the high one is widened before the shift so that no
    // bits are lost.
    long long ticks = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    long long since = ticks - filetime_at_epoch;
    // Whole seconds, rounded down also before 1970.
    long long seconds = since / filetime_per_second;
    // Division truncates toward zero. 1.5 seconds before 1970 is -15000000: the quotient is -1
    // with remainder -5000000, so one more is taken off to give -2.
    if (since % filetime_per_second < 0) --seconds;
    return static_cast<std::time_t>(seconds);
}

} // namespace

std::time_t modification_time(const fs::path& path) {
    return file_time(path, false);
}

void set_modification_time(const fs::path& path, std::time_t seconds) {
    HANDLE file = open_for_times(path, FILE_WRITE_ATTRIBUTES);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    long long ticks = static_cast<long long>(seconds) * filetime_per_second + filetime_at_epoch;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    // The one value goes to both the access and the write time, as on POSIX; the creation time is
    // left alone.
    bool set = ::SetFileTime(file, nullptr, &time, &time);
    ::CloseHandle(file);
    ASSERT_TRUE(set) << path;
}

// The access time asked for is not used here: access and write time both become modification.
void set_times(const fs::path& path, std::time_t, std::time_t modification) {
    set_modification_time(path, modification);
}

std::time_t access_time(const fs::path& path) {
    return file_time(path, true);
}

unsigned long long file_index(const fs::path& path) {
    HANDLE file = open_for_times(path, FILE_READ_ATTRIBUTES);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    BY_HANDLE_FILE_INFORMATION information{};
    bool read = ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    EXPECT_TRUE(read) << path;
    // The index identifies a file on its volume, as the inode number does on POSIX, so compare it
    // only between files of one volume.
    return (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
           information.nFileIndexLow;
}

unsigned mode_bits(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

void make_tagging_archiver(const Brisko& brisko, const fs::path& path) {
    fs::copy_file(brisko.bin() / "standin.exe", path.string() + ".exe");
}

void make_lookalikes_of_a_program(const Brisko& brisko, const fs::path& path) {
    // Leaves two neighbours of a program name: a real program file without the .exe ending, and a
    // batch file that would create NOT-RUN one level up if it ran.
    fs::copy_file(brisko.bin() / "standin.exe", path);
    write_file(path.string() + ".bat", "@echo off\r\necho > ..\\NOT-RUN\r\n");
}

void put_entries_that_are_no_files(const Brisko& brisko) {
    // The contents are written first and the attributes set afterwards: one archive becomes
    // hidden, the other a system file.
    brisko.put("HIDDEN.ZIP", standin_archive("Hidden\n"));
    set_attributes(brisko.entry("HIDDEN.ZIP"), "H");
    brisko.put("SYSTEM.ZIP", standin_archive("System\n"));
    set_attributes(brisko.entry("SYSTEM.ZIP"), "SA");
}

namespace {

constexpr std::time_t watched_since = 978307200; // 2001-01-01 00:00 UTC

// What add() noted of an entry: a directory's entries, a file's time.
std::string state_of(const fs::path& path) {
    if (!fs::is_directory(path)) return "time " + std::to_string(modification_time(path));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.push_back(name_of(entry.path()));
    // The order of a directory listing is not specified, so the names are sorted; otherwise an
    // untouched directory could seem changed.
    std::sort(names.begin(), names.end());
    std::string state = "entries";
    for (const auto& name : names)
        state += " " + name;
    return state;
}

} // namespace

OutsideWatch::OutsideWatch() = default;
OutsideWatch::~OutsideWatch() = default;

bool OutsideWatch::add(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return false;
    // A file gets a fixed old time, so that even a write within the same second as add() moves it.
    // A directory is judged by its names instead.
    if (!fs::is_directory(path)) set_modification_time(path, watched_since);
    seen_.emplace_back(path, state_of(path));
    return true;
}

// Compares each entry with its state at add() and does not reset it, so repeated calls report the
// same change again. Something created and removed in between leaves no trace here.
std::vector<std::string> OutsideWatch::touched() const {
    std::vector<std::string> changed;
    for (const auto& [path, state] : seen_) {
        std::string now = state_of(path);
        if (now != state) changed.push_back(name_of(path) + ": " + state + " -> " + now);
    }
    return changed;
}

void set_attributes(const fs::path& path, const std::string& letters) {
    // The letters replace all settable attributes and do not add to them: "SA" gives system and
    // archive only. Other letters are ignored, and no letters at all give FILE_ATTRIBUTE_NORMAL.
    DWORD attributes = 0;
    for (char letter : letters) {
        if (letter == 'R') attributes |= FILE_ATTRIBUTE_READONLY;
        if (letter == 'H') attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (letter == 'S') attributes |= FILE_ATTRIBUTE_SYSTEM;
        if (letter == 'A') attributes |= FILE_ATTRIBUTE_ARCHIVE;
    }
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
        << path;
}

namespace {

std::vector<unsigned long> processes_started_from(const fs::path& directory) {
    std::vector<unsigned long> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    // The closing backslash keeps a directory "bin" from matching programs in "bin2". Programs in
    // subdirectories do match.
    const std::wstring wanted = directory.wstring() + L"\\";
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        // Processes that may not be opened, such as those of the system, are passed over.
        if (!process) continue;
        wchar_t path[MAX_PATH * 4] = {};
        DWORD size = MAX_PATH * 4;
        DWORD code = 0;
        // An ended process can still be opened while someone holds a handle to it, as Background
        // does, so its exit code must say that it is still active.
        bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
        if (running && ::QueryFullProcessImageNameW(process, 0, path, &size) &&
            same_name(std::wstring(path, size).substr(0, wanted.size()), wanted))
            found.push_back(entry.th32ProcessID);
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

} // namespace

std::vector<unsigned long> processes_left_in(const fs::path& directory) {
    std::vector<unsigned long> left = processes_started_from(directory);
    // Gives processes that are just ending 40 steps of 50 ms, about two seconds, before they count
    // as left over.
    for (int step = 0; !left.empty() && step < 40; ++step) {
        ::Sleep(50);
        left = processes_started_from(directory);
    }
    return left;
}

// Deletion is missing from the sharing flags, so until release() others can read and write the
// file but not delete or rename it.
HeldOpen::HeldOpen(const fs::path& path)
    : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path.string());
}

HeldOpen::~HeldOpen() {
    release();
}

void HeldOpen::release() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    // Resetting the handle lets a test release early and the destructor call release() again
    // without closing twice.
    handle_ = INVALID_HANDLE_VALUE;
}

} // namespace brisko::test
