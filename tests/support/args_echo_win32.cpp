// A Windows program for the platform tests: writes the arguments it was
// given, as CommandLineToArgvW reads its command line, to the file named by
// ARGS_ECHO_LOG, one UTF-8 line each in brackets; then what its standard
// input held, and exits with the status given by ARGS_ECHO_STATUS. With
// ARGS_ECHO_LEAVE naming a file, it first starts a copy of itself that sleeps
// for a minute, writes that copy's process id there and does not wait for it.
// ARGS_ECHO_SAY=N writes N numbered lines in turn to standard output and
// error; ARGS_ECHO_CRASH makes it die of an access violation, and
// ARGS_ECHO_WAIT makes it sleep for a minute before it exits.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace

constexpr DWORD left_sleep_ms = 60000;

// Starts a sleeping copy of this program and leaves it running.
bool leave_a_child(const char* pid_file) {
    wchar_t self[MAX_PATH] = {};
    if (!::GetModuleFileNameW(nullptr, self, MAX_PATH)) return false;
    ::SetEnvironmentVariableW(L"ARGS_ECHO_SLEEP", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::SetEnvironmentVariableW(L"ARGS_ECHO_SLEEP", nullptr);
    std::FILE* out = std::fopen(pid_file, "wb");
    if (!out) return false;
    std::fprintf(out, "%lu", static_cast<unsigned long>(process.dwProcessId));
    std::fclose(out);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

// Writes straight to the handle, so that the lines of both streams keep
// their order in a pipe they share.
void say(DWORD which, const std::string& line) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(which), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
}

int main() {
    if (std::getenv("ARGS_ECHO_SLEEP")) {
        ::Sleep(left_sleep_ms);
        return 0;
    }
    if (const char* pid_file = std::getenv("ARGS_ECHO_LEAVE"))
        if (!leave_a_child(pid_file)) return 3;
    const char* log = std::getenv("ARGS_ECHO_LOG");
    if (!log) return 2;
    std::FILE* out = std::fopen(log, "wb");
    if (!out) return 2;
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int index = 1; index < count; ++index)
        std::fprintf(out, "[%s]\n", utf8(arguments[index]).c_str());
    std::string input;
    char buffer[256];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
           read > 0)
        input.append(buffer, read);
    std::fprintf(out, "stdin=%zu\n", input.size());
    std::fclose(out);
    if (const char* lines = std::getenv("ARGS_ECHO_SAY")) {
        for (int line = 1; line <= std::atoi(lines); ++line) {
            say(STD_OUTPUT_HANDLE, "out " + std::to_string(line) + "\n");
            say(STD_ERROR_HANDLE, "err " + std::to_string(line) + "\n");
        }
    }
    if (std::getenv("ARGS_ECHO_CRASH"))
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (std::getenv("ARGS_ECHO_WAIT")) ::Sleep(left_sleep_ms);
    const char* status = std::getenv("ARGS_ECHO_STATUS");
    return status ? std::atoi(status) : 0;
}
