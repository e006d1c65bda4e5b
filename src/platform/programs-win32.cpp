// Programs on Windows: finding them (NAME.exe or NAME.com, never a batch
// file), running them with CreateProcessW in a job of their own, and what
// the system tells of the process's processors, memory and environment.
#include <algorithm>
#include <array>
#include <csignal>
#include <vector>

#include "platform/win32_support.h"

namespace brisko::platform {

namespace {

// The Windows error of a process that ended by an unhandled exception has
// these two top bits set (NTSTATUS severity "error").
constexpr DWORD exception_status_mask = 0xC0000000u;
// Output read at one go; a program that writes without end is read in these
// steps between the checks of its time.
constexpr std::size_t output_step = 64 * 1024;
// What is still read from the pipe once the program has ended: what it wrote
// last, but not the flood of a child it left behind.
constexpr std::size_t output_after_end = 1024 * 1024;
// An anonymous pipe cannot be waited on: between the waits on the process and
// the stop event, whatever the pipe holds is looked for at least this often.
constexpr DWORD output_check_ms = 10;
constexpr std::size_t pipe_buffer_size = 64 * 1024;

bool ends_with_folded(std::wstring_view name, std::wstring_view suffix) {
    if (name.size() < suffix.size()) return false;
    auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// Drive-letter or UNC paths only: "\tools" hangs on the current drive and
// "C:tools" on the current directory of C:, which can be the archive
// directory.
bool is_fully_qualified(std::wstring_view path) {
    if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
        (path[2] == L'\\' || path[2] == L'/'))
        return true;
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
           (path[1] == L'\\' || path[1] == L'/');
}

bool is_program_file(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

// NAME.exe or NAME.com, or NAME itself where it already ends so. A batch
// file never counts: CreateProcessW would hand it to cmd.exe, which parses
// the arguments (an archive's name among them) once more.
std::optional<std::wstring> program_in(const std::wstring& stem) {
    if (ends_with_folded(stem, L".exe") || ends_with_folded(stem, L".com"))
        return is_program_file(stem) ? std::optional(stem) : std::nullopt;
    for (const wchar_t* extension : {L".exe", L".com"}) {
        std::wstring candidate = stem + extension;
        if (is_program_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// One argument as CommandLineToArgvW and the C runtime's startup code read
// it back: quoted when it holds a blank, a tab or a quote (or is empty);
// backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program's own name is read by other rules (no backslash escapes): it
// is simply quoted, and a path cannot hold a quote.
std::wstring command_line_of(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (index > 0) line += L' ';
        if (index == 0)
            line += L'"' + arguments[0] + L'"';
        else
            append_quoted(line, arguments[index]);
    }
    return line;
}

UniqueHandle inheritable_null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return UniqueHandle(handle);
}

// A job that kills whatever the archiver leaves running once it is closed,
// and lets a crashing archiver end instead of waiting on an error dialog.
UniqueHandle make_archiver_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return UniqueHandle(job);
}

// The C runtime's signal numbers for the exceptions that end a program, so
// that an archiver that crashed reads as one killed by a signal.
int signal_of_exception(DWORD status) {
    switch (status) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return SIGSEGV;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return SIGILL;
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
        return SIGFPE;
    default:
        return SIGABRT;
    }
}

// A pipe for one of the child's output streams: brisko's end not inherited.
struct OutputPipe {
    UniqueHandle reader, writer;
    bool make() {
        HANDLE read_end = nullptr, write_end = nullptr;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!::CreatePipe(&read_end, &write_end, &inherit, pipe_buffer_size)) return false;
        reader.reset(read_end);
        writer.reset(write_end);
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        return true;
    }
};

// True when the pipe has something to read or is broken.
bool pipe_has_news(HANDLE pipe) {
    DWORD available = 0;
    return pipe &&
           (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0);
}

} // namespace

// GetModuleFileNameW, with links resolved through the opened file's final
// path ("\\?\C:\..." given back as "C:\...").
std::string executable_path() {
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        DWORD size =
            ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (size == 0) return {};
        if (size < module.size()) {
            module.resize(size);
            break;
        }
        if (module.size() >= wide_path_limit) return {};
        module.resize(module.size() * 2);
    }
    std::wstring path = module;
    if (auto handle = open_handle(module, FILE_READ_ATTRIBUTES, 0)) {
        std::wstring final_path(wide_path_limit, L'\0');
        DWORD size = ::GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                                 static_cast<DWORD>(final_path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size > 0 && size < final_path.size()) {
            final_path.resize(size);
            if (final_path.starts_with(L"\\\\?\\UNC\\"))
                path = L"\\\\" + final_path.substr(8);
            else if (final_path.starts_with(L"\\\\?\\"))
                path = final_path.substr(4);
            else
                path = final_path;
        }
    }
    return narrow(path).value_or(std::string());
}

// A name with a separator or a drive is taken as written, relative to the
// current directory; a bare one is looked for on the fully qualified PATH
// entries only (quotes around an entry allowed, as cmd.exe allows them), and
// then in home_directory when it is fully qualified. Either way the file is
// NAME.exe or NAME.com (or NAME, when it already ends so), never a batch
// file.
std::optional<std::string> find_program(const std::string& name, const std::string& home_directory,
                                        ProgramSearch* search) {
    ProgramSearch unused;
    ProgramSearch& seen = search ? *search : unused;
    seen = {};
    seen.refusal = unsearchable_name(name);
    if (!seen.refusal.empty()) return std::nullopt;
    auto wide = widen(name);
    if (!wide) {
        seen.refusal = "not a name Windows can hold";
        return std::nullopt;
    }
    if (wide->find_first_of(L"\\/:") != std::wstring::npos) {
        std::wstring written = backslashed(*wide);
        seen.path = narrow(full_path(written)).value_or(name);
        auto found = program_in(written);
        if (!found) {
            seen.refusal = "no program file there (NAME.exe or NAME.com)";
            return std::nullopt;
        }
        std::wstring absolute = full_path(*found);
        if (absolute.empty()) return std::nullopt;
        return narrow(absolute);
    }
    std::vector<std::wstring> directories;
    DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size > 0) {
        std::wstring dirs(size, L'\0');
        size = ::GetEnvironmentVariableW(L"PATH", dirs.data(), size);
        dirs.resize(size);
        std::size_t start = 0;
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(L';', start);
            if (end == std::wstring::npos) end = dirs.size();
            std::wstring dir = dirs.substr(start, end - start);
            start = end + 1;
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
                dir = dir.substr(1, dir.size() - 2);
            if (!dir.empty() && !is_fully_qualified(dir))
                seen.skipped.push_back(narrow(dir).value_or(std::string()));
            directories.push_back(std::move(dir));
        }
    }
    if (auto home = widen(home_directory)) directories.push_back(std::move(*home));
    for (auto& dir : directories) {
        if (dir.empty() || !is_fully_qualified(dir)) continue;
        dir = backslashed(dir);
        if (dir.back() != L'\\') dir += L'\\';
        if (auto found = program_in(dir + *wide)) return narrow(*found);
    }
    return std::nullopt;
}

// The archive an archiver run is started for: a plain disk file, a link
// followed. The run keeps the box it has here (a job); the handle is only
// held while it runs.
ArchiveOpening open_archive_for_run(const std::string& name) {
    ArchiveOpening opening;
    // Whatever is no regular file (a device, a pipe) is never opened.
    if (leads_to_regular_file(name)) opening.file = open_for_reading_through_links(name);
    if (!opening.file) opening.refusal = ArchiveRefusal::not_regular;
    return opening;
}

bool file_system_box_missing() {
    return false;
}

// CreateProcessW of the absolute path (no search, no shell), the argument
// list quoted so that the program's CommandLineToArgvW gives back exactly
// these strings. The child inherits exactly its standard handles (the handle
// list): NUL as standard input and the write end of the output pipe (and of
// the error pipe, when apart) as standard output and error. A boxed run
// starts suspended, is put in a job of its own and only then runs, so that
// nothing it starts escapes the job; the job is ended (TerminateJobObject)
// once the program has ended, has run out of time or a stop reached brisko.
// A process group of its own keeps Ctrl-C of the console from it: brisko
// ends it itself. A file size limit has no Windows counterpart (a job limits
// memory and time, not what is written); the disk-space check after each
// archiver stands in for it. A work directory (or an open directory), when
// given, is the program's current directory, by the path its held handle
// keeps leading to it.
ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       const ProgramSetup& setup)
    : boxed_(setup.boxed) {
    auto application = widen_path(program);
    if (!application || arguments.empty()) {
        result_ = {ProgramEnd::not_started, ERROR_INVALID_PARAMETER};
        return;
    }
    NativeHandle directory = setup.work_directory ? setup.work_directory->native_handle()
                             : setup.directory    ? setup.directory->native_handle()
                                                  : no_handle;
    std::wstring current;
    if (setup.work_directory || setup.directory) {
        if (directory != no_handle) current = path_of(directory);
        if (current.empty()) {
            result_ = {ProgramEnd::not_started, ERROR_PATH_NOT_FOUND};
            return;
        }
    }
    std::vector<std::wstring> wide_arguments;
    for (const auto& argument : arguments) {
        auto wide = widen(argument);
        if (!wide) {
            result_ = {ProgramEnd::not_started, ERROR_NO_UNICODE_TRANSLATION};
            return;
        }
        wide_arguments.push_back(std::move(*wide));
    }
    wide_arguments[0] = *application;
    std::wstring command_line = command_line_of(wide_arguments);
    auto fail = [this] { result_ = {ProgramEnd::not_started, static_cast<int>(::GetLastError())}; };

    auto input = inheritable_null_device();
    OutputPipe output, errors;
    if (!input || !output.make() || (setup.errors_apart && !errors.make())) {
        fail();
        return;
    }
    HANDLE error_end = setup.errors_apart ? errors.writer.get() : output.writer.get();
    std::array<HANDLE, 3> inherited{input.get(), output.writer.get(), error_end};
    std::size_t inherited_count = setup.errors_apart ? 3 : 2;

    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        fail();
        return;
    }
    struct ListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListCleanup() { ::DeleteProcThreadAttributeList(list); }
    } cleanup{list};
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
        fail();
        return;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.writer.get();
    startup.StartupInfo.hStdError = error_end;
    startup.lpAttributeList = list;

    UniqueHandle job;
    if (boxed_) {
        job = make_archiver_job();
        if (!job) {
            fail();
            return;
        }
        // An archiver that crashes must not stop an unattended run on a dialog.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    }

    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (boxed_) flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          nullptr, current.empty() ? nullptr : current.c_str(),
                          &startup.StartupInfo, &process)) {
        fail();
        return;
    }
    UniqueHandle child(process.hProcess);
    UniqueHandle thread(process.hThread);
    if (boxed_) {
        if (!::AssignProcessToJobObject(job.get(), child.get())) {
            fail();
            ::TerminateProcess(child.get(), 1);
            return;
        }
        ::ResumeThread(thread.get());
    }
    // brisko's copies of the write ends go, so that a pipe ends once the
    // program and whatever it started have closed theirs.
    output.writer.reset();
    errors.writer.reset();
    process_ = child.release();
    output_ = output.reader.release();
    errors_ = errors.reader.release();
    job_ = job.release();
    start_clock(setup.limits.seconds);
}

// A broken pipe is at its end: nothing holds the write end open any more.
// Here every run is started before its constructor returns (start_apart is
// taken and changes nothing).
struct PendingStart {};

ProgramRun::~ProgramRun() {
    if (result_.end == ProgramEnd::running) finish(ProgramEnd::stopped, 0);
}

void ProgramRun::read_pipe(HANDLE& pipe, std::string& out, std::size_t most) {
    char buffer[4096];
    std::size_t taken = 0;
    while (pipe && taken < most) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            ::CloseHandle(pipe);
            pipe = nullptr;
            return;
        }
        if (available == 0) return;
        DWORD count = 0;
        DWORD wanted = std::min<DWORD>(available, sizeof buffer);
        if (!::ReadFile(pipe, buffer, wanted, &count, nullptr) || count == 0) return;
        out.append(buffer, count);
        taken += count;
    }
}

// The whole job goes, whatever is left of it, before the program's own end
// is read; an unboxed program that has not ended is ended itself.
void ProgramRun::finish(ProgramEnd end, int code) {
    if (job_)
        ::TerminateJobObject(job_, 1);
    else if (end != ProgramEnd::exited)
        ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    if (end == ProgramEnd::exited) {
        DWORD status = 0;
        ::GetExitCodeProcess(process_, &status);
        if ((status & exception_status_mask) == exception_status_mask)
            result_ = {ProgramEnd::signalled, signal_of_exception(status)};
        else
            result_ = {ProgramEnd::exited, static_cast<int>(status)};
    } else {
        result_ = {end, code};
    }
    for (HANDLE* handle : {&output_, &errors_, &process_, &job_}) {
        if (*handle) ::CloseHandle(*handle);
        *handle = nullptr;
    }
}

bool ProgramRun::wait(std::string& output, std::string& errors, int milliseconds) {
    if (result_.end != ProgramEnd::running) return false;
    if (int stop = stop_signal_noted.load()) {
        finish(ProgramEnd::stopped, stop);
        return false;
    }
    std::int64_t until = monotonic_milliseconds() + std::max(milliseconds, 0);
    if (deadline_ != 0 && deadline_ < until) until = deadline_;
    for (;;) {
        read_output(output, errors, output_step);
        std::int64_t left = until - monotonic_milliseconds();
        DWORD step = static_cast<DWORD>(std::max<std::int64_t>(left, 0));
        if (output_ || errors_) step = std::min(step, output_check_ms);
        std::array<HANDLE, 2> handles{process_, stop_event()};
        DWORD waited = ::WaitForMultipleObjects(handles[1] ? 2 : 1, handles.data(), FALSE, step);
        if (int stop = stop_signal_noted.load()) {
            finish(ProgramEnd::stopped, stop);
            return false;
        }
        if (waited == WAIT_OBJECT_0) {
            read_output(output, errors, output_after_end);
            finish(ProgramEnd::exited, 0);
            return false;
        }
        if (deadline_ != 0 && monotonic_milliseconds() >= deadline_) {
            finish(ProgramEnd::timed_out, 0);
            return false;
        }
        if (monotonic_milliseconds() >= until || !output.empty() || !errors.empty()) return true;
    }
}

// An anonymous pipe cannot be waited on: the runs' pipes are looked at every
// few milliseconds while the wait is on their processes and the stop event.
void ProgramRun::wait_for_any(const std::vector<ProgramRun*>& runs, int milliseconds) {
    std::int64_t until = monotonic_milliseconds() + std::max(milliseconds, 0);
    std::vector<HANDLE> handles;
    for (const ProgramRun* run : runs) {
        if (run->result_.end != ProgramEnd::running) return;
        if (run->deadline_ != 0 && run->deadline_ < until) until = run->deadline_;
        // One slot stays for the stop event; the processes beyond the
        // limit are looked at between the waits.
        if (handles.size() + 1 < MAXIMUM_WAIT_OBJECTS) handles.push_back(run->process_);
    }
    if (HANDLE stop = stop_event()) handles.push_back(stop);
    for (;;) {
        if (stop_signal_noted.load() != 0) return;
        for (const ProgramRun* run : runs) {
            if (pipe_has_news(run->output_) || pipe_has_news(run->errors_)) return;
            if (::WaitForSingleObject(run->process_, 0) == WAIT_OBJECT_0) return;
        }
        std::int64_t left = until - monotonic_milliseconds();
        if (left <= 0) return;
        DWORD step = std::min(static_cast<DWORD>(left), output_check_ms);
        DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, step);
        if (waited != WAIT_TIMEOUT) return;
    }
}

// The processors of the process's affinity mask (of its processor group).
unsigned processor_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++count;
    return count > 0 ? count : 1;
}

// From the wide environment, as UTF-8: the narrow one is in the ANSI code
// page.
std::optional<std::string> environment_value(const std::string& name) {
    auto wide = widen(name);
    if (!wide) return std::nullopt;
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
    if (size == 0)
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                          : std::optional(std::string());
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(wide->c_str(), value.data(), size);
    value.resize(size);
    return narrow(value);
}

std::uint32_t free_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return memory_figure_cap;
    std::uint64_t figure = std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(figure, memory_figure_cap));
}

} // namespace brisko::platform
