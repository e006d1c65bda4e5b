// The end-to-end harness on POSIX (see e2e.h): scratch directories, programs
// started by fork and exec, inotify, file times.
#include "e2e.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// Runs brisko and other programs under a controlled environment, gathers their output and exit
// status, and observes what they touch on disk. A blocking run goes through spawn_and_wait, which
// captures into two files and reads them back once the child has ended. Background starts brisko
// in a process group of its own and collects the same kind of result later, from files named by a
// tag. Both build the child's variables with make_environment, where a later pair replaces an
// earlier one. The inotify watches let events queue in the kernel and read them only when asked.
extern char** environ;

namespace fs = std::filesystem;

namespace brisko::test {

// As root, brisko takes a brisko.ini only on a way of directories that no
// one else may write, which the shared temporary directory is not: root's
// scratch directories lie in the build tree instead.
namespace {
fs::path scratch_base() {
    if (::geteuid() != 0) return fs::temp_directory_path();
    fs::path base = BRISKO_ROOT_SCRATCH;
    fs::create_directories(base);
    // The mode is replaced at each call, whatever the umask gave: under umask 002 the new
    // directory would be 0775, and this makes it 0755.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return base;
}
} // namespace

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the final name
    // afterwards.
    std::string pattern = (scratch_base() / "brisko-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests may leave entries without write permission behind.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A link is passed over first, because is_directory and permissions both follow links and
        // could change a directory outside the scratch tree. A directory is handled before the
        // iterator enters it, so the added rights come in time for the descent.
        if (!it->is_symlink() && it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

namespace {

// Runs argv with stdout and stderr captured into files of the scratch root.
RunResult spawn_and_wait(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::vector<std::string>& environment, const fs::path& capture_dir,
                         bool search_path) {
    // Each run uses these same two names, so two runs sharing a capture_dir must not overlap.
    fs::path out_path = capture_dir / ".stdout";
    fs::path err_path = capture_dir / ".stderr";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit leaves the child without running the exit handlers or flushing the stream buffers
        // it shares by copy with the test process. 126 marks a failure before the program could be
        // tried.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // An empty cwd keeps the test process's own directory. The change comes before exec, so a
        // relative argv[0] with a slash is resolved against cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (search_path) {
            // execvp looks up PATH in environ, so replacing environ first makes the search use the
            // child's PATH and not the one of the test process.
            environ = envp.data();
            execvp(args[0], args.data());
        } else {
            execve(args[0], args.data(), envp.data());
        }
        // Reached only when exec has failed; a shell reports a command it cannot find with the
        // same 127.
        _exit(127);
    }
    int wstatus = 0;
    // A wait interrupted by a signal is started again.
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    // A normal end gives the exit code; a death by signal gives 128 plus its number, so SIGKILL
    // reads as 128 + 9 = 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

// Starts from four fixed variables and inherits nothing from the test process. The prefix includes
// the equals sign, so TZ replaces "TZ=UTC" in place but would leave a variable named TZX alone.
// Since each pair is applied in turn, the last one of a name wins and the name appears once.
std::vector<std::string> make_environment(const Environment& extra, const std::string& path) {
    std::vector<std::string> env{"PATH=" + path, "TZ=UTC", "LC_ALL=C", "HOME=/nonexistent"};
    for (const auto& [name, value] : extra) {
        std::string prefix = name + "=";
        bool replaced = false;
        for (auto& e : env)
            if (e.rfind(prefix, 0) == 0) {
                e = prefix + value;
                replaced = true;
            }
        if (!replaced) env.push_back(prefix + value);
    }
    return env;
}

} // namespace

fs::path Brisko::entry(const std::string& name) const {
    return archives() / name;
}

std::string name_of(const fs::path& path) {
    return path.filename().string();
}

RunResult Brisko::run_program(const std::vector<std::string>& argv, const Environment& env,
                              const fs::path& cwd) const {
    // Later pairs win, so the caller's PATH or STANDIN_LOG overrides these.
    Environment ordered{{"STANDIN_LOG", standin_log().string()},
                        {"BRISKO_TEST_BOX_SCRATCH", root().string()}};
    ordered.insert(ordered.end(), env.begin(), env.end());
    auto environment = make_environment(ordered, bin().string() + ":/usr/bin:/bin");
    // As in a shell, a name with a slash is a path and is not searched for. argv must hold at
    // least the program.
    bool search = argv[0].find('/') == std::string::npos;
    return spawn_and_wait(argv, cwd.empty() ? archives() : cwd, environment, root(), search);
}

Background::Background(const Brisko& brisko, const std::vector<std::string>& args,
                       const std::string& tag, const Environment& extra_env, Input input)
    : out_path_(brisko.root() / (".bg-" + tag + ".out")),
      err_path_(brisko.root() / (".bg-" + tag + ".err")) {
    std::vector<std::string> argv{(brisko.bin() / "brisko").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment ordered{{"STANDIN_LOG", brisko.standin_log().string()},
                        {"BRISKO_TEST_BOX_SCRATCH", brisko.root().string()}};
    ordered.insert(ordered.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> env =
        make_environment(ordered, brisko.bin().string() + ":/usr/bin:/bin");
    int read_end = -1;
    if (input == Input::open_pipe) {
        int ends[2];
        // Both ends close on exec, so brisko keeps only the copy that dup2 puts on descriptor 0,
        // which does not carry the flag. Were the write end to leak into it, brisko would never
        // see the end of its own input.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_end = ends[0];
        input_ = ends[1];
    }
    // Everything the child needs is made before the fork.
    std::vector<char*> argp, envp;
    for (const auto& a : argv)
        argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string directory = brisko.archives().string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        int in = read_end >= 0 ? read_end : ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    if (read_end >= 0) ::close(read_end);
    // Set it from this side too, so that a kill right after the start
    // already reaches the group.
    ::setpgid(pid_, pid_);
}

// A child still running is killed and then reaped, so neither a process nor a zombie outlives the
// object.
Background::~Background() {
    if (!finished_) {
        kill();
        wait();
    }
    close_input();
    std::error_code ignored;
    fs::remove(out_path_, ignored);
    fs::remove(err_path_, ignored);
}

// Closing the write end lets the child read end of file. The -1 makes further calls harmless,
// which matters because wait, wait_for and the destructor each call this.
void Background::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void Background::kill() {
    // The negative number addresses the whole group, so archivers started by brisko die too. After
    // finished_ the pid has been reaped and may belong to a stranger, so nothing is sent.
    if (!finished_) ::kill(-pid_, SIGKILL);
}

void Background::kill_brisko_only() {
    // Only brisko itself gets the signal; its children run on until wait() kills the group.
    if (!finished_) ::kill(pid_, SIGKILL);
}

long Background::pid() const {
    return pid_;
}

// Reaps the child, so it works once: after it, or after a wait_for that returned true, waitpid has
// no child left and this throws.
RunResult Background::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    finished_ = true;
    // An archiver still running when brisko was killed ends with it.
    ::kill(-pid_, SIGKILL);
    close_input();
    return collect(status);
}

// Polls every 5 ms. On a timeout it returns false, leaves result as it was and the child running,
// so the caller may wait again or kill. A timeout of zero returns false without polling.
bool Background::wait_for(std::chrono::milliseconds timeout, RunResult& result) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            finished_ = true;
            close_input();
            result = collect(status);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

RunResult Background::collect(int status) const {
    RunResult result;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Covers the entries directly in directory, not those of its subdirectories, and only from this
// moment on; build it before starting the program to be observed.
DirectoryWatch::DirectoryWatch(const fs::path& directory)
    : handle_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (handle_ < 0 ||
        inotify_add_watch(handle_, directory.c_str(), IN_CREATE | IN_CLOSE_WRITE) < 0)
        throw std::runtime_error("cannot watch " + directory.string());
}

DirectoryWatch::~DirectoryWatch() {
    close(handle_);
}

void DirectoryWatch::drain() {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t count = read(handle_, buffer, sizeof buffer);
        // The handle does not block, so an empty queue ends the loop with -1 instead of hanging
        // the test.
        if (count <= 0) return;
        for (char* at = buffer; at < buffer + count;) {
            auto* event = reinterpret_cast<struct inotify_event*>(at);
            std::string name = event->len ? event->name : "";
            if ((event->mask & IN_CREATE) && (event->mask & IN_ISDIR)) directories_.push_back(name);
            if (event->mask & IN_CLOSE_WRITE) written_.push_back(name);
            // Events vary in length: len counts the name with its null padding and is 0 when there
            // is no name.
            at += sizeof(struct inotify_event) + event->len;
        }
    }
}

// The list keeps growing over the life of the watch: each call returns all names so far, not just
// the new ones.
std::vector<std::string> DirectoryWatch::directories_created() {
    drain();
    return directories_;
}

std::vector<std::string> DirectoryWatch::files_written() {
    drain();
    return written_;
}

RunResult run_command(const std::vector<std::string>& argv, const fs::path& cwd,
                      const Environment& env) {
    const char* path = std::getenv("PATH");
    // The test's own PATH comes first, so a PATH in env overrides it. The program is then searched
    // for on the resulting PATH.
    Environment full{{"PATH", path ? path : "/usr/bin:/bin"}};
    full.insert(full.end(), env.begin(), env.end());
    ScratchDir capture;
    return spawn_and_wait(argv, cwd, make_environment(full, path ? path : "/usr/bin:/bin"),
                          capture.path(), true);
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        // Empty entries are skipped. For "/usr/bin::/bin" the pairs of start and end are 0-8, 9-9
        // (skipped) and 10-14; then start is 15, past the size of 14, and the loop ends.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

void make_executable(const fs::path& path, const std::string& content) {
    write_file(path, content);
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
}

void make_tagging_archiver(const Brisko& brisko, const fs::path& path) {
    make_executable(path, replace_root(brisko, "#!/bin/sh\n"
                                               "printf '%s\\n' \"$0\" >> 'ROOT/programs.log'\n"
                                               "exec 'ROOT/bin/standin' \"$@\"\n"));
}

void make_lookalikes_of_a_program(const Brisko&, const fs::path& path) {
    // If it is ever run, NOT-RUN appears one level above its working directory.
    write_file(path, "#!/bin/sh\ntouch ../NOT-RUN\n");
}

void put_entries_that_are_no_files(const Brisko& brisko) {
    // One name holds a control character, and one entry is a link whose target is not created
    // here.
    brisko.put("BAD\x01.ZIP", standin_archive("Control\n"));
    fs::create_symlink("nowhere.zip", brisko.archives() / "DANGLE.ZIP");
}

namespace {

// The running processes (by /proc) whose program file lies in directory.
std::vector<unsigned long> processes_started_from(const fs::path& directory) {
    std::vector<unsigned long> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable; // a process that ended, or another user's
        fs::path program = fs::read_symlink(entry.path() / "exe", unreadable);
        // Only programs directly in directory count, and the kernel reports resolved paths, so
        // directory must not lead through links. A running script shows up as its interpreter.
        if (!unreadable && program.parent_path() == directory) found.push_back(std::stoul(name));
    }
    return found;
}

} // namespace

std::vector<unsigned long> processes_left_in(const fs::path& directory) {
    std::vector<unsigned long> left = processes_started_from(directory);
    // Allows processes that are just ending 40 steps of 50 ms, about two seconds; what is returned
    // has outlasted that.
    for (int step = 0; !left.empty() && step < 40; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = processes_started_from(directory);
    }
    return left;
}

OutsideWatch::OutsideWatch() : handle_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

OutsideWatch::~OutsideWatch() {
    if (handle_ >= 0) close(handle_);
}

bool OutsideWatch::add(const fs::path& path) {
    // IN_DONT_FOLLOW watches a link itself, not its target. A missing path makes this fail and add
    // return false.
    int watch = inotify_add_watch(handle_, path.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW);
    if (watch < 0) return false;
    names_[watch] = path.filename().string();
    return true;
}

// Reading empties the queue although the method is const, so a second call reports only later
// events.
std::vector<std::string> OutsideWatch::touched() const {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t count = read(handle_, buffer, sizeof buffer);
        if (count <= 0) break;
        for (char* at = buffer; at < buffer + count;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            // An event without a known watch, such as the kernel's notice of an overflowed queue,
            // is still reported, under "?".
            std::string name = names_.count(event->wd) ? names_.at(event->wd) : "?";
            if (event->len > 0) name += "/" + std::string(event->name);
            seen.push_back(name + " mask " + std::to_string(event->mask));
            at += sizeof(inotify_event) + event->len;
        }
    }
    return seen;
}

std::time_t modification_time(const fs::path& path) {
    struct stat info {};
    // lstat gives a link's own time, not its target's; -1 stands for a missing entry.
    if (lstat(path.c_str(), &info) != 0) return -1;
    return info.st_mtime;
}

void set_times(const fs::path& path, std::time_t access, std::time_t modification) {
    struct timespec times[2] = {{access, 0}, {modification, 0}};
    // Sets a link's own times, whereas set_modification_time below follows links.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::time_t access_time(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return -1;
    return info.st_atime;
}

// The inode number tells whether two paths are the same file, or whether a file was replaced;
// compare it only within one file system.
unsigned long long file_index(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

unsigned mode_bits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    // Keeps the setuid, setgid and sticky bits with the permissions and drops the file type:
    // 0100644 gives 0644.
    return info.st_mode & 07777;
}

void set_modification_time(const fs::path& path, std::time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

} // namespace brisko::test
