// Programs on POSIX systems: finding them on PATH, running them in a process
// group of their own (on Linux started by box-linux.cpp, in the archivers'
// box, by the caller or by a starter thread; elsewhere with posix_spawn,
// without it), the archive a box holds, and what the system tells of the
// process's processors, memory and environment.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/posix_support.h"
#if defined(__linux__)
#include <sys/eventfd.h>

#include "platform/box-linux.h"
#endif

extern char** environ;

namespace brisko::platform {

namespace {

// Why path is no program file to run; empty when it is one. absent tells
// whether there is nothing of that name at all.
std::string program_refusal(const std::string& path, bool* absent = nullptr) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (absent) *absent = errno == ENOENT || errno == ENOTDIR;
        return error_text(errno);
    }
    if (absent) *absent = false;
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (::access(path.c_str(), X_OK) != 0) return "not executable";
    return {};
}

// True when path is a program file; what is there of that name and is none
// is noted in seen.
bool is_executable_file(const std::string& path, ProgramSearch& seen) {
    bool absent = true;
    std::string refusal = program_refusal(path, &absent);
    if (absent || refusal.empty()) return refusal.empty();
    // The home directory may be on PATH too: one note of it is enough.
    std::string note = path + ": " + refusal;
    if (std::find(seen.passed_over.begin(), seen.passed_over.end(), note) == seen.passed_over.end())
        seen.passed_over.push_back(std::move(note));
    return false;
}

// Reads one "Name: value kB" figure of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfo_bytes(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t kib = 0;
        if (fields >> kib) return kib * 1024;
    }
    return std::nullopt;
}

// The address space the process already uses, in bytes.
std::optional<std::uint64_t> address_space_used() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(in >> pages)) return std::nullopt;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Output read at one go; a program that writes without end is read in these
// steps between the checks of its time.
constexpr std::size_t output_step = 64 * 1024;
// What is still read from the pipe once the program has ended: what it wrote
// last, but not the flood of a child it left behind.
constexpr std::size_t output_after_end = 1024 * 1024;
// Without a handle that shows the end of a process, its end is looked for at
// least this often.
constexpr int exit_check_milliseconds = 10;

// A handle that becomes readable when the process ends, where the system has
// one; -1 otherwise.
int open_exit_handle(pid_t process) {
#if defined(SYS_pidfd_open)
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
#else
    (void)process;
    return -1;
#endif
}

#if !defined(__linux__)
// Lowers brisko's own file size limit for the spawn, which the child inherits,
// and puts it back afterwards; a limit already lower is kept.
class ChildFileSizeLimit {
  public:
    explicit ChildFileSizeLimit(std::uint64_t bytes) {
        if (bytes == 0 || ::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        struct rlimit lowered = saved_;
        if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > bytes) lowered.rlim_cur = bytes;
        changed_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~ChildFileSizeLimit() {
        if (changed_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    }
    ChildFileSizeLimit(const ChildFileSizeLimit&) = delete;
    ChildFileSizeLimit& operator=(const ChildFileSizeLimit&) = delete;

  private:
    struct rlimit saved_ {};
    bool changed_ = false;
};

// Frees what posix_spawn was given, however far the setting up got.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false;
    bool have_attributes = false;
    SpawnSetup() {
        have_actions = ::posix_spawn_file_actions_init(&actions) == 0;
        have_attributes = have_actions && ::posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup() {
        if (have_actions) ::posix_spawn_file_actions_destroy(&actions);
        if (have_attributes) ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};
#endif

// A pipe whose reading end does not block; both ends closed on exec.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    bool make() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        read_end = ends[0];
        write_end = ends[1];
        return true;
    }
    ~Pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
    int take_read_end() {
        int taken = read_end;
        read_end = -1;
        ::fcntl(taken, F_SETFL, ::fcntl(taken, F_GETFL) | O_NONBLOCK);
        return taken;
    }
};

} // namespace

std::string executable_path() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string raw(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
    char* real = ::realpath(raw.c_str(), nullptr);
#else
    char* real = ::realpath("/proc/self/exe", nullptr);
#endif
    if (!real) return {};
    std::string path(real);
    std::free(real);
    return path;
}

std::optional<std::string> find_program(const std::string& name, const std::string& home_directory,
                                        ProgramSearch* search) {
    ProgramSearch unused;
    ProgramSearch& seen = search ? *search : unused;
    seen = {};
    seen.refusal = unsearchable_name(name);
    if (!seen.refusal.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        std::string cwd = name.front() == '/' ? std::string() : current_directory();
        seen.path = cwd.empty() ? name : cwd + "/" + name;
        seen.refusal = program_refusal(name);
        if (!seen.refusal.empty()) return std::nullopt;
        if (name.front() == '/') return name;
        if (!cwd.empty()) return seen.path;
        seen.refusal = "the current directory cannot be told";
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string dirs(path);
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        // A relative entry ("." among them) would lead into the archive
        // directory, whose files are uploads: only absolute entries count.
        if (dir.empty()) continue;
        if (dir.front() != '/') {
            seen.skipped.push_back(dir);
            continue;
        }
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate, seen)) return candidate;
    }
    if (home_directory.empty() || home_directory.front() != '/') return std::nullopt;
    std::string candidate = home_directory + "/" + name;
    if (is_executable_file(candidate, seen)) return candidate;
    return std::nullopt;
}

namespace {

#if defined(__linux__)
// Nothing the child needs is left to the parent: it sets itself up (see
// box-linux.cpp), and brisko's own state is never changed for it.
int start_program(const std::string& program, std::vector<char*>& argv, const ProgramSetup& setup,
                  int output, int errors, pid_t& child, bool& refused) {
    ChildStart start;
    start.program = &program;
    start.arguments = argv.data();
    start.output = output;
    start.errors = errors;
    start.directory = setup.work_directory ? setup.work_directory->native_handle()
                      : setup.directory    ? setup.directory->native_handle()
                                           : -1;
    start.file_size = setup.limits.file_size;
    start.own_group = setup.boxed;
    start.box = setup.work_directory ? setup.archiver_box : nullptr;
    ChildStarted started = start_child(start);
    child = started.process;
    refused = started.refused;
    return started.error;
}
#else
// posix_spawn runs no code of brisko's before the exec: no box here, and the
// file size limit is lowered for the spawn in brisko itself.
int start_program(const std::string& program, std::vector<char*>& argv, const ProgramSetup& setup,
                  int output, int errors, pid_t& child, bool& refused) {
    refused = false;
    SpawnSetup spawn;
    if (!spawn.have_attributes) return ENOMEM;
    int directory = setup.work_directory ? setup.work_directory->native_handle()
                    : setup.directory ? setup.directory->native_handle()
                                      : -1;
    int failure =
        ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (failure == 0)
        failure = ::posix_spawn_file_actions_adddup2(&spawn.actions, output, STDOUT_FILENO);
    if (failure == 0)
        failure = ::posix_spawn_file_actions_adddup2(&spawn.actions, errors, STDERR_FILENO);
#if defined(__GLIBC__) || defined(__APPLE__)
    // The child alone changes directory: brisko's own current directory is
    // the same for every run, however many go on at once.
    if (failure == 0 && directory >= 0)
        failure = ::posix_spawn_file_actions_addfchdir_np(&spawn.actions, directory);
#endif
    sigset_t defaults, none;
    ::sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (setup.boxed) {
        // A group of its own: the whole of it can be killed, and its kill(0)
        // reaches only itself. SIGPIPE is back to its default for the program
        // (brisko ignores it), SIGXFSZ stays ignored, and nothing is blocked.
        ::sigemptyset(&defaults);
        ::sigaddset(&defaults, SIGPIPE);
        if (failure == 0) failure = ::posix_spawnattr_setpgroup(&spawn.attributes, 0);
        if (failure == 0) failure = ::posix_spawnattr_setsigmask(&spawn.attributes, &none);
        flags |= POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK;
    } else {
        // Signals this process ignores (SIGPIPE) are not ignored by the child.
        ::sigfillset(&defaults);
    }
    if (failure == 0) failure = ::posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    if (failure == 0) failure = ::posix_spawnattr_setflags(&spawn.attributes, flags);
    if (failure == 0) {
        ChildFileSizeLimit file_size(setup.limits.file_size);
#if defined(__GLIBC__) || defined(__APPLE__)
        failure = ::posix_spawn(&child, program.c_str(), &spawn.actions, &spawn.attributes,
                                argv.data(), environ);
#else
        // Without a spawn action for it, brisko (which runs no threads)
        // enters the directory for the spawn and returns at once.
        int back = directory >= 0 ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (directory >= 0 && (back < 0 || ::fchdir(directory) != 0)) {
            failure = errno;
        } else {
            failure = ::posix_spawn(&child, program.c_str(), &spawn.actions, &spawn.attributes,
                                    argv.data(), environ);
        }
        if (back >= 0) {
            ::fchdir(back);
            ::close(back);
        }
#endif
    }
    return failure;
}
#endif

} // namespace

#if defined(__linux__)
// A start made apart: the run's own copies of all that the child is given,
// the writing ends of its pipes (closed once it holds them), and what the
// start gave. A starter thread makes the start; done becomes readable once it
// is over.
struct PendingStart {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    ArchiverBox box;
    sigset_t mask{};
    ChildStart start;
    int output_end = -1;
    int errors_end = -1;
    int done = -1;
    ChildStarted started;
    /// Where the start is; guarded by the pool's lock.
    enum class Stage : std::uint8_t { queued, starting, over, called_off } stage = Stage::queued;

    PendingStart() = default;
    PendingStart(const PendingStart&) = delete;
    PendingStart& operator=(const PendingStart&) = delete;
    ~PendingStart() {
        close_ends();
        if (done >= 0) ::close(done);
    }
    void close_ends() {
        for (int* end : {&output_end, &errors_end}) {
            if (*end >= 0) ::close(*end);
            *end = -1;
        }
    }
};
#else
struct PendingStart {};
#endif

namespace {

#if defined(__linux__)
/// The most starter threads: with them, far more programs start in a second
/// than the archivers of the most lanes can use.
constexpr unsigned starter_threads_max = 8;

// The starter threads and the starts waiting for one. A thread is added when
// a start finds none idle, up to starter_threads_max; they wait for work for
// the rest of the process, every signal blocked, so that a stop signal always
// reaches the thread that waits for the runs and never one in the middle of
// a start.
class StarterPool {
  public:
    /// Hands the start to a thread; false when no thread is there to take it
    /// (none could be made), and the caller makes it itself.
    bool submit(PendingStart& start) {
        std::lock_guard<std::mutex> hold(lock_);
        if (idle_ == 0 && threads_ < starter_threads_max) add_thread();
        if (threads_ == 0) return false;
        queue_.push_back(&start);
        work_.notify_one();
        return true;
    }
    /// Once this returns, no thread touches the start again: one still
    /// queued is called off, one under way is waited for.
    void withdraw(PendingStart& start) {
        std::unique_lock<std::mutex> hold(lock_);
        if (start.stage == PendingStart::Stage::queued) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &start));
            start.stage = PendingStart::Stage::called_off;
            return;
        }
        over_.wait(hold, [&] { return start.stage != PendingStart::Stage::starting; });
    }

  private:
    void add_thread() {
        sigset_t all, before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread(&StarterPool::serve, this).detach();
            ++threads_;
        } catch (const std::system_error&) {
            // No thread now: the starts go on in the threads there are.
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            ++idle_;
            work_.wait(hold, [&] { return !queue_.empty(); });
            --idle_;
            PendingStart& start = *queue_.front();
            queue_.pop_front();
            start.stage = PendingStart::Stage::starting;
            hold.unlock();
            start.started = start_child(start.start);
            // The child holds its copies; the pipes end with it alone.
            start.close_ends();
            std::uint64_t one = 1;
            while (::write(start.done, &one, sizeof one) < 0 && errno == EINTR) {
            }
            hold.lock();
            start.stage = PendingStart::Stage::over;
            over_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable over_;
    std::deque<PendingStart*> queue_;
    unsigned threads_ = 0;
    unsigned idle_ = 0;
};

// The pool lives as long as the process, its threads with it: it is never
// destroyed, so that no thread waits on a lock that is gone at the exit.
StarterPool& starter_pool() {
    static StarterPool* pool = new StarterPool;
    return *pool;
}

// The start of a run made apart, from the caller's setup: the copies it
// needs, and the writing ends of its pipes, which it takes over.
std::unique_ptr<PendingStart> pending_start(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const ProgramSetup& setup, int& output_end,
                                            int& errors_end) {
    auto pending = std::make_unique<PendingStart>();
    pending->done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pending->done < 0) return nullptr;
    pending->program = program;
    pending->arguments = arguments;
    pending->argv.reserve(arguments.size() + 1);
    for (auto& argument : pending->arguments)
        pending->argv.push_back(argument.data());
    pending->argv.push_back(nullptr);
    ChildStart& start = pending->start;
    start.program = &pending->program;
    start.arguments = pending->argv.data();
    start.directory = setup.work_directory ? setup.work_directory->native_handle()
                      : setup.directory    ? setup.directory->native_handle()
                                           : -1;
    start.file_size = setup.limits.file_size;
    start.own_group = setup.boxed;
    if (setup.work_directory && setup.archiver_box) {
        pending->box = *setup.archiver_box;
        start.box = &pending->box;
    }
    // Out of its own group the program keeps the mask of the thread that
    // asked for it, not the starter's, which blocks every signal.
    if (!setup.boxed) {
        ::pthread_sigmask(SIG_SETMASK, nullptr, &pending->mask);
        start.mask = &pending->mask;
    }
    pending->output_end = output_end;
    output_end = -1;
    if (errors_end >= 0) {
        pending->errors_end = errors_end;
        errors_end = -1;
    }
    start.output = pending->output_end;
    start.errors = pending->errors_end >= 0 ? pending->errors_end : pending->output_end;
    return pending;
}
#endif

} // namespace

ProgramRun::~ProgramRun() {
    if (result_.end == ProgramEnd::running) finish(ProgramEnd::stopped, 0);
}

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       const ProgramSetup& setup)
    : boxed_(setup.boxed) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Pipe output, errors;
    if (!output.make() || (setup.errors_apart && !errors.make())) {
        result_ = {ProgramEnd::not_started, errno};
        return;
    }
#if defined(__linux__)
    if (setup.start_apart) {
        pending_ = pending_start(program, arguments, setup, output.write_end, errors.write_end);
        if (!pending_) {
            result_ = {ProgramEnd::not_started, errno};
            return;
        }
        output_ = output.take_read_end();
        if (setup.errors_apart) errors_ = errors.take_read_end();
        start_clock(setup.limits.seconds);
        if (starter_pool().submit(*pending_)) return;
        pending_->started = start_child(pending_->start);
        pending_->stage = PendingStart::Stage::over;
        take_start();
        return;
    }
#endif
    int error_end = setup.errors_apart ? errors.write_end : output.write_end;
    pid_t child = -1;
    bool refused = false;
    int failure = start_program(program, argv, setup, output.write_end, error_end, child, refused);
    if (failure != 0) {
        result_ = {refused ? ProgramEnd::refused : ProgramEnd::not_started, failure};
        return;
    }
    process_ = child;
    output_ = output.take_read_end();
    if (setup.errors_apart) errors_ = errors.take_read_end();
    exit_handle_ = open_exit_handle(child);
    start_clock(setup.limits.seconds);
}

void ProgramRun::read_pipe(int& handle, std::string& out, std::size_t most) {
    char buffer[4096];
    std::size_t taken = 0;
    while (handle >= 0 && taken < most) {
        ssize_t count = ::read(handle, buffer, sizeof buffer);
        if (count > 0) {
            out.append(buffer, static_cast<std::size_t>(count));
            taken += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return;
        // End of file: nothing holds the pipe open any more.
        ::close(handle);
        handle = -1;
    }
}

bool ProgramRun::take_start() {
#if defined(__linux__)
    starter_pool().withdraw(*pending_);
    bool called_off = pending_->stage == PendingStart::Stage::called_off;
    ChildStarted started = pending_->started;
    pending_.reset();
    if (!called_off && started.error == 0 && started.process > 0) {
        process_ = started.process;
        exit_handle_ = open_exit_handle(process_);
        return true;
    }
    for (int* handle : {&output_, &errors_}) {
        if (*handle >= 0) ::close(*handle);
        *handle = -1;
    }
    if (!called_off)
        result_ = {started.refused ? ProgramEnd::refused : ProgramEnd::not_started,
                   started.error != 0 ? started.error : EINVAL};
#else
    pending_.reset();
#endif
    return false;
}

// Kills the program (and a boxed run's group) while it is still a zombie at
// the latest, so that its number cannot have passed to another process yet,
// then reaps it. A start still going on apart is waited for first (or called
// off): nothing it starts outlives the run.
void ProgramRun::finish(ProgramEnd end, int code) {
    if (pending_ && !take_start()) {
        if (result_.end == ProgramEnd::running) result_ = {end, code};
        return;
    }
    if (boxed_) ::kill(-process_, SIGKILL);
    ::kill(process_, SIGKILL);
    int status = 0;
    while (::waitpid(process_, &status, 0) < 0 && errno == EINTR) {
    }
    if (end == ProgramEnd::exited) {
        if (WIFSIGNALED(status))
            result_ = {ProgramEnd::signalled, WTERMSIG(status)};
        else
            result_ = {ProgramEnd::exited, WEXITSTATUS(status)};
    } else {
        result_ = {end, code};
    }
    for (int* handle : {&output_, &errors_, &exit_handle_}) {
        if (*handle >= 0) ::close(*handle);
        *handle = -1;
    }
}

bool ProgramRun::wait(std::string& output, std::string& errors, int milliseconds) {
    if (result_.end != ProgramEnd::running) return false;
    if (stop_signal_noted != 0) {
        finish(ProgramEnd::stopped, stop_signal_noted);
        return false;
    }
    int timeout = milliseconds;
    if (deadline_ != 0) {
        std::int64_t left = deadline_ - monotonic_milliseconds();
        if (left <= 0) {
            finish(ProgramEnd::timed_out, 0);
            return false;
        }
        if (left < timeout) timeout = static_cast<int>(left);
    }
#if defined(__linux__)
    if (pending_) {
        struct pollfd started = {pending_->done, POLLIN, 0};
        int ready = wait_letting_stops_in(&started, 1, timeout);
        if (ready < 0 && errno == EINTR && stop_signal_noted != 0) {
            finish(ProgramEnd::stopped, stop_signal_noted);
            return false;
        }
        if (ready <= 0) return true;
        if (!take_start()) return false;
        // What it said at once is taken now; the rest in the next wait.
        timeout = 0;
    }
#endif
    struct pollfd handles[3];
    nfds_t count = 0;
    if (output_ >= 0) handles[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) handles[count++] = {errors_, POLLIN, 0};
    if (exit_handle_ >= 0)
        handles[count++] = {exit_handle_, POLLIN, 0};
    else if (timeout > exit_check_milliseconds)
        timeout = exit_check_milliseconds;
    int ready = wait_letting_stops_in(handles, count, timeout);
    if (ready < 0 && errno == EINTR && stop_signal_noted != 0) {
        finish(ProgramEnd::stopped, stop_signal_noted);
        return false;
    }
    read_output(output, errors, output_step);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == process_) {
        read_output(output, errors, output_after_end);
        finish(ProgramEnd::exited, 0);
        return false;
    }
    return true;
}

void ProgramRun::wait_for_any(const std::vector<ProgramRun*>& runs, int milliseconds) {
    int timeout = milliseconds;
    std::vector<struct pollfd> handles;
    handles.reserve(runs.size() * 3);
    std::int64_t now = monotonic_milliseconds();
    for (const ProgramRun* run : runs) {
        if (run->result_.end != ProgramEnd::running) return;
        if (run->deadline_ != 0) {
            std::int64_t left = run->deadline_ - now;
            if (left <= 0) return;
            if (left < timeout) timeout = static_cast<int>(left);
        }
#if defined(__linux__)
        if (run->pending_) {
            handles.push_back({run->pending_->done, POLLIN, 0});
            continue;
        }
#endif
        if (run->output_ >= 0) handles.push_back({run->output_, POLLIN, 0});
        if (run->errors_ >= 0) handles.push_back({run->errors_, POLLIN, 0});
        if (run->exit_handle_ >= 0)
            handles.push_back({run->exit_handle_, POLLIN, 0});
        else if (timeout > exit_check_milliseconds)
            timeout = exit_check_milliseconds;
    }
    if (stop_signal_noted != 0) return;
    wait_letting_stops_in(handles.data(), handles.size(), timeout);
}

namespace {

// The whole look, for a name that is a link (or became one, or changed,
// since the first look): one that this process must not follow is refused,
// as is one that leads to anything but a regular file (without opening it);
// the open follows the link, and for the superuser the name, looked at
// again once the handle is open, must still lead to the file opened, or be
// a link whose owner owns it.
ArchiveOpening open_archive_through_links(const std::string& name) {
    ArchiveOpening opening;
    if (DirectorySearch::is_guarded_link(name)) {
        opening.refusal = ArchiveRefusal::guarded_link;
        return opening;
    }
    opening.refusal = ArchiveRefusal::not_regular;
    if (!leads_to_regular_file(name)) return opening;
    opening.refusal = ArchiveRefusal::none;
    int handle;
    do {
        handle = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        opening.error = errno;
        opening.refusal = errno == EACCES || errno == EPERM ? ArchiveRefusal::unreadable
                                                            : ArchiveRefusal::not_regular;
        return opening;
    }
    auto file = regular_file(handle);
    if (!file) {
        opening.refusal = ArchiveRefusal::not_regular;
        return opening;
    }
    if (effective_user() != 0) {
        opening.file = std::move(file);
        return opening;
    }
    struct stat opened {
    }, entry{};
    if (::fstat(file->native_handle(), &opened) != 0 || ::lstat(name.c_str(), &entry) != 0) {
        opening.refusal = ArchiveRefusal::not_regular;
        return opening;
    }
    bool same = S_ISLNK(entry.st_mode)
                    ? entry.st_uid == opened.st_uid
                    : entry.st_dev == opened.st_dev && entry.st_ino == opened.st_ino;
    if (same)
        opening.file = std::move(file);
    else
        opening.refusal =
            S_ISLNK(entry.st_mode) ? ArchiveRefusal::guarded_link : ArchiveRefusal::not_regular;
    return opening;
}

} // namespace

// Nearly every archive is a plain entry of the directory, and its look is
// the few system calls a run over thousands of archives pays for each: one
// look at the entry, an open that follows no link, and the handle must be
// the very file looked at. A link, or an entry that changed between the
// look and the open, takes the whole look. The handle keeps O_NONBLOCK,
// which means nothing to a regular file: it is only read by offset, and it
// anchors the box's rule for the archive.
ArchiveOpening open_archive_for_run(const std::string& name) {
    ArchiveOpening opening;
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) != 0) {
        opening.refusal = ArchiveRefusal::not_regular;
        return opening;
    }
    if (S_ISLNK(entry.st_mode)) return open_archive_through_links(name);
    if (!S_ISREG(entry.st_mode)) {
        opening.refusal = ArchiveRefusal::not_regular;
        return opening;
    }
    int handle;
    do {
        handle = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    } while (handle < 0 && errno == EINTR);
    // A link now (EMLINK on the BSDs): the whole look decides.
    if (handle < 0 && (errno == ELOOP || errno == EMLINK)) return open_archive_through_links(name);
    if (handle < 0) {
        opening.error = errno;
        opening.refusal = errno == EACCES || errno == EPERM ? ArchiveRefusal::unreadable
                                                            : ArchiveRefusal::not_regular;
        return opening;
    }
    struct stat opened {};
    if (::fstat(handle, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
        ::close(handle);
        return open_archive_through_links(name);
    }
    opening.file = std::make_unique<File>(handle);
    return opening;
}

#if !defined(__linux__)
bool file_system_box_missing() {
    return true;
}
#endif

unsigned processor_count() {
#if defined(__linux__)
    // The processors this process may use, which a container or taskset
    // may make fewer than the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::uint32_t free_memory() {
    std::uint64_t figure = memory_figure_cap;
    if (auto available = meminfo_bytes("MemAvailable")) figure = std::min(figure, *available);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::uint64_t used = address_space_used().value_or(0);
        std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        figure = std::min(figure, left);
    }
    return static_cast<std::uint32_t>(figure);
}

} // namespace brisko::platform
