// Runs one command and reports how long it took and the most memory it held:
// one line "SECONDS PEAK_RSS_KIB" on standard output. The clock runs from
// just before the spawn to the moment the child has been waited for, so the
// figure includes starting the program, as a user waits for it. The child's
// standard input and output are /dev/null (brisko's closing statistics would
// otherwise be timed as terminal output); standard error is inherited.
//
//   run_timed COMMAND [ARGUMENT...]      COMMAND found through PATH
//
// Exit status 0 when the command exited 0, otherwise 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

extern char** environ;

namespace {

constexpr double nanoseconds_per_second = 1e9;

double now() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) +
           static_cast<double>(time.tv_nsec) / nanoseconds_per_second;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_timed COMMAND [ARGUMENT...]\n");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    double start = now();
    pid_t child = 0;
    int started = ::posix_spawnp(&child, argv[1], &actions, nullptr, argv + 1, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        std::fprintf(stderr, "run_timed: cannot start %s\n", argv[1]);
        return 1;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) return 1;
    double elapsed = now() - start;

    std::printf("%.6f %ld\n", elapsed, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "run_timed: %s failed (status %d)\n", argv[1], status);
        return 1;
    }
    return 0;
}
