// Signals and the console on POSIX systems: the stop signals' handler and
// the state it shares with the waits, and standard output and the command
// line as bytes and argv, as they are.
#include <langinfo.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/posix_support.h"

namespace brisko::platform {

volatile std::sig_atomic_t stop_signal_noted = 0;

namespace {

constexpr std::array<int, 3> stop_signal_numbers{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stop_deferred = 0;
// The temporary file a stop signal removes: a fixed buffer, since the
// handler may not allocate.
char temporary_noted[path_max] = {};
volatile std::sig_atomic_t temporary_is_noted = 0;

extern "C" void on_stop_signal(int number) {
    if (stop_deferred) {
        if (stop_signal_noted == 0) stop_signal_noted = number;
        return;
    }
    if (temporary_is_noted) ::unlink(temporary_noted);
    ::_exit(128 + number);
}

} // namespace

sigset_t stop_signal_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int number : stop_signal_numbers)
        ::sigaddset(&set, number);
    return set;
}

void note_temporary(const std::string& name) {
    temporary_is_noted = 0;
    if (name.size() >= sizeof temporary_noted) return;
    std::memcpy(temporary_noted, name.c_str(), name.size() + 1);
    temporary_is_noted = 1;
}

void forget_temporary(const std::string& name) {
    if (temporary_is_noted && name == temporary_noted) temporary_is_noted = 0;
}

int wait_letting_stops_in(struct pollfd* handles, nfds_t count, int milliseconds) {
    struct timespec wait_time {
        milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000
    };
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int number : stop_signal_numbers)
        ::sigdelset(&mask, number);
    return ::ppoll(handles, count, &wait_time, &mask);
}

void prepare_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    // An ignored SIGCHLD, inherited from whoever started brisko, would reap
    // the archivers before their end could be seen.
    struct sigaction children {};
    children.sa_handler = SIG_DFL;
    ::sigemptyset(&children.sa_mask);
    ::sigaction(SIGCHLD, &children, nullptr);
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    // Every stop signal waits while the handler runs; no SA_RESTART, so a
    // wait that one interrupts returns.
    stop.sa_mask = stop_signal_set();
    for (int number : stop_signal_numbers) {
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &stop, nullptr);
    }
}

StopSignalsDeferred::StopSignalsDeferred() {
    sigset_t stops = stop_signal_set();
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    stop_deferred = 1;
}

StopSignalsDeferred::~StopSignalsDeferred() {
    // One that arrived meanwhile and was not taken ends the process now.
    stop_deferred = 0;
    sigset_t stops = stop_signal_set();
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

int stop_signal() {
    if (stop_deferred && stop_signal_noted == 0) {
        // Lets a pending one in, to be noted: one system call to look, as
        // this is asked after every archive, and two more only when one is
        // there.
        sigset_t stops = stop_signal_set();
        sigset_t pending;
        bool waiting = ::sigpending(&pending) != 0;
        for (int number : stop_signal_numbers)
            if (sigismember(&pending, number) == 1) waiting = true;
        if (waiting) {
            ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
            ::sigprocmask(SIG_BLOCK, &stops, nullptr);
        }
    }
    return stop_signal_noted;
}

void keep_running_without_reader() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::string error_text(int number) {
    return std::strerror(number);
}

std::string signal_text(int number) {
    const char* text = ::strsignal(number);
    return text ? text : "unknown signal";
}

// ---------------------------------------------------------------------------
// The terminal

bool output_is_utf8_terminal() {
    return ::isatty(STDOUT_FILENO) && locale_is_utf8();
}

bool error_is_terminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

bool locale_is_utf8() {
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    bool utf8 =
        codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// ---------------------------------------------------------------------------
// Standard output and the command line

void write_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void write_error(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

bool write_stream(int stream, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(stream, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace brisko::platform
