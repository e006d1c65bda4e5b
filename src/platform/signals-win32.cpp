// Signals and the console on Windows. The stop signals of Windows are the
// console's control events: Ctrl-C, Ctrl-Break, the console's closing, a
// logoff, a shutdown. The handler runs on a thread of its own. Undeferred,
// it removes the noted temporary file and ends the process with 128 + the
// event's signal number at once, as the POSIX handler does. A Ctrl-C that
// was ignored when brisko started (a process started in a new process group,
// or by one that ignores it) never reaches the handler: Windows keeps it
// ignored. Bytes reach a console as the characters they stand for.

#include "platform/command_names.h"
#include "platform/win32_support.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace brisko::platform {

// The stop state that the console handler (on a thread of its own) shares
// with the run.
std::atomic<int> stop_signal_noted{0};
// The temporary file a stop removes: the last one made that was neither
// renamed nor deleted since. The lock makes the handler wait while one is
// being made and noted, so that it never leaves one behind unknown.
SRWLOCK temporary_lock = SRWLOCK_INIT;
std::wstring temporary_noted;

void forget_temporary(const std::wstring& name) {
    ::AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_noted.empty() && temporary_noted == full_path(name)) temporary_noted.clear();
    ::ReleaseSRWLockExclusive(&temporary_lock);
}

// Set by the console control handler when a stop arrives while deferred, so
// that a wait for an archiver ends at once.
HANDLE stop_event() {
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

namespace {

std::atomic<bool> stop_deferred{false};

// The signal number a console event stands for: Ctrl-C is an interrupt,
// Ctrl-Break a break, and the console's closing, a logoff or a shutdown end
// the process as a termination does.
int signal_of_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default:
        return SIGTERM;
    }
}

// The characters that a line of bytes stands for on the console: UTF-8
// where the line is valid UTF-8 (names, the system's texts and whatever
// brisko says of them), code page 437 otherwise (the banner's letter, text
// of DOS origin).
std::wstring console_text(std::string_view bytes) {
    if (bytes.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                     static_cast<int>(bytes.size()), nullptr, 0);
    UINT code_page = size > 0 ? CP_UTF8 : 437;
    if (size <= 0)
        size = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                     nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, bytes.data(),
                          static_cast<int>(bytes.size()), wide.data(), size);
    return wide;
}

// The one control sequence brisko writes: the progress line's erase.
constexpr std::string_view erase_to_line_end = "\x1b[K";

void write_wide(HANDLE console, const std::wstring& text) {
    const wchar_t* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(left, MAXDWORD / 2));
        if (!::WriteConsoleW(console, data, wanted, &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

// Blanks from the cursor to the end of its row, the cursor left where it
// is. Done here rather than by the console's escape sequences, which not
// every console reads (older Windows, Wine) and which would show there as
// text.
void erase_line_end(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console, &info) || info.dwCursorPosition.X >= info.dwSize.X)
        return;
    DWORD width = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(console, L' ', width, info.dwCursorPosition, &done);
    ::FillConsoleOutputAttribute(console, info.wAttributes, width, info.dwCursorPosition, &done);
}

// Bytes to a console, line by line as the characters they stand for.
void write_console(HANDLE console, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t erase = bytes.find(erase_to_line_end);
        std::string_view text = bytes.substr(0, erase);
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            end = end == std::string_view::npos ? text.size() : end + 1;
            write_wide(console, console_text(text.substr(0, end)));
            text.remove_prefix(end);
        }
        if (erase == std::string_view::npos) return;
        erase_line_end(console);
        bytes.remove_prefix(erase + erase_to_line_end.size());
    }
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Deferred, Ctrl-C and Ctrl-Break are noted and return at once. The system
// ends a process once its handler returns from the other events (about five
// seconds at most after them, in any case), so that handler waits instead:
// the run ends itself, cleaned up, meanwhile.
BOOL WINAPI on_console_event(DWORD event) {
    int number = signal_of_console_event(event);
    if (stop_deferred.load()) {
        int none = 0;
        stop_signal_noted.compare_exchange_strong(none, number);
        if (HANDLE stop = stop_event()) ::SetEvent(stop);
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
        return TRUE;
    }
    ::AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_noted.empty()) ::DeleteFileW(temporary_noted.c_str());
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + number));
    return TRUE;
}

} // namespace

// A closed pipe makes a write fail on Windows anyway (there is no SIGPIPE),
// there is no file size limit to ignore, and the end of a child is always
// seen through its handle: only the console handler is left to set.
void prepare_signals() {
    stop_event();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignalsDeferred::StopSignalsDeferred() {
    stop_deferred = true;
}

// One that was noted meanwhile stays in stop_signal() for the caller, which
// ends the run itself; none is pending, since the handler notes at once.
StopSignalsDeferred::~StopSignalsDeferred() {
    stop_deferred = false;
}

int stop_signal() {
    return stop_signal_noted.load();
}

// The numbers that reach error_text on Windows are the system's own error
// codes (GetLastError), in the words the system has for them.
// What stands for a file that a system message names by an insert.
constexpr const wchar_t* insert_word = L"the program";

std::string error_text(int number) {
    LPWSTR buffer = nullptr;
    DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(number), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = size > 0 && buffer ? std::wstring(buffer, size) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    // Some texts name the file by an insert ("%1 is not a valid Win32
    // application"); the only file they can mean here is the archiver.
    for (std::size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at)) {
        std::size_t end = at + 1;
        while (end < text.size() && std::iswdigit(text[end]))
            ++end;
        if (end == at + 1) {
            ++at;
            continue;
        }
        text.replace(at, end - at, insert_word);
        at += std::wcslen(insert_word);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(number);
    return narrow(text).value_or("error " + std::to_string(number));
}

// The C runtime of Windows has no strsignal: the words for the signal numbers
// it knows.
std::string signal_text(int number) {
    switch (number) {
    case SIGINT:
        return "Interrupt";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating point exception";
    case SIGSEGV:
        return "Segmentation fault";
    case SIGTERM:
        return "Terminated";
    case SIGBREAK:
        return "Break";
    case SIGABRT:
        return "Aborted";
    default:
        return "unknown signal";
    }
}

// A closed pipe makes a write fail on Windows anyway: there is no SIGPIPE.
void keep_running_without_reader() {}

// ---------------------------------------------------------------------------
// The terminal

// The console takes characters, not bytes (see write_output): it is never
// asked for UTF-8, and the banner's letter goes to it as code page 437.
bool output_is_utf8_terminal() {
    return false;
}

// Names and the system's texts cross this layer as UTF-8, and a console is
// written in characters (see write_error): whatever shows standard error
// reads them as UTF-8.
bool locale_is_utf8() {
    return true;
}

bool error_is_terminal() {
    return is_console(::GetStdHandle(STD_ERROR_HANDLE));
}

// ---------------------------------------------------------------------------
// Standard output and the command line

// To a console the bytes go as the characters they stand for, through
// WriteConsoleW (the C runtime would decode them by the ANSI code page); to a
// file or a pipe they go as they are.
void write_output(std::string_view bytes) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!is_console(output)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return;
    }
    std::fflush(stdout);
    write_console(output, bytes);
}

// As write_output; standard output goes first, so that the two keep their
// order on a console they share.
void write_error(std::string_view bytes) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(error)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
        return;
    }
    std::fflush(stdout);
    write_console(error, bytes);
}

// The arguments as the user typed them, from the wide command line: the C
// runtime's argv holds them in the ANSI code page, which loses every
// character outside it.
// Straight to the handle, past the C runtime's buffers; to a console as the
// characters the bytes stand for.
bool write_stream(int stream, std::string_view bytes) {
    HANDLE handle = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (is_console(handle)) {
        write_console(handle, bytes);
        return true;
    }
    while (!bytes.empty()) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), wanted, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index)
        arguments.push_back(narrow(wide[index]).value_or(std::string()));
    ::LocalFree(wide);
    if (!arguments.empty()) arguments[0] = program_name_as_typed(arguments[0]);
    return arguments;
}

namespace {

// Files and pipes take the bytes as they are: the C runtime opens standard
// output and error in text mode, which would write every line feed as CR LF.
const bool streams_take_bytes_as_they_are = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

} // namespace

} // namespace brisko::platform
