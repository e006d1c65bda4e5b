// Reader lanes on Linux (see reader_lane.h; reader_lane-none.cpp is every
// other system's). brisko and the reader share a Unix socket of the
// sequenced-packet kind, so that one message is one request or one answer,
// and the archive goes over it as a handle (SCM_RIGHTS); the reader closes
// itself in with a seccomp filter that lets through only what reading
// handles needs, and with a Landlock ruleset that grants nothing of the file
// system, the network or signals.
#include "platform/reader_lane.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include "platform/box-linux.h"

#include "platform/posix_support.h"

namespace brisko::platform {

namespace {

/// The reader's end of the channel: its standard output.
constexpr int channel_handle = STDOUT_FILENO;
/// The fixed part of an answer: its status, flags, time and two lengths.
constexpr std::size_t answer_head_size = 4 + 4 + 8 + 4 + 4;
constexpr std::size_t request_max = 64 * 1024;
constexpr std::size_t answer_max = answer_head_size + lane_message_max + lane_member_max;
/// What a reader sends once, when it is ready.
constexpr std::string_view ready_message = "brisko-diz reader lane 1";
constexpr std::uint32_t answer_has_member = 1;
constexpr std::uint32_t answer_has_mtime = 2;
/// For tests only: no lanes (see reader_lanes_available).
constexpr const char* test_no_lanes_variable = "BRISKO_TEST_NO_LANES";
/// The most a reader's standard error is read at one go.
constexpr std::size_t errors_step = 64 * 1024;

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// Reads the little-endian fields of a message, each only once it is there.
struct Fields {
    std::string_view bytes;
    bool u32(std::uint32_t& value) {
        if (bytes.size() < 4) return false;
        value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        bytes.remove_prefix(4);
        return true;
    }
    bool u64(std::uint64_t& value) {
        std::uint32_t low = 0, high = 0;
        if (!u32(low) || !u32(high)) return false;
        value = static_cast<std::uint64_t>(high) << 32 | low;
        return true;
    }
    bool text(std::size_t size, std::string& out) {
        if (bytes.size() < size) return false;
        out.assign(bytes.substr(0, size));
        bytes.remove_prefix(size);
        return true;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The reader's side.

namespace {

/// How long a reader that has answered looks for its next archive before it
/// goes to sleep on the channel: brisko sends the next one within a round of
/// its lanes, and a message to a reader that sleeps costs brisko a wake-up
/// of another processor, the dearest part of handing an archive over. With
/// a single processor to run on, a reader that looked would only keep brisko
/// from sending: it sleeps at once (see enter_reader_box).
constexpr std::int64_t awake_nanoseconds = 200'000;
bool stays_awake = false;

std::int64_t monotonic_nanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The next message on the channel: looked for without waiting for
// awake_nanoseconds, giving way to whatever else would run meanwhile, then
// waited for.
ssize_t receive_waiting_awake(msghdr& message) {
    std::int64_t until = stays_awake ? monotonic_nanoseconds() + awake_nanoseconds : 0;
    while (stays_awake) {
        ssize_t count = ::recvmsg(channel_handle, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return count;
        if (monotonic_nanoseconds() >= until) break;
        ::sched_yield();
    }
    return ::recvmsg(channel_handle, &message, MSG_CMSG_CLOEXEC);
}

// brisko's side does the same: it looks at the lanes' handles without
// waiting, for awake_nanoseconds at most, before it waits milliseconds for
// them as wait_letting_stops_in does; an answer to a brisko that sleeps
// would cost the reader a wake-up of brisko's processor, once per archive
// in a run of one lane.
int wait_awake(struct pollfd* handles, nfds_t count, int milliseconds) {
    static const bool awake = processor_count() > 1;
    if (awake && milliseconds > 0) {
        std::int64_t until = monotonic_nanoseconds() + awake_nanoseconds;
        do {
            int ready = wait_letting_stops_in(handles, count, 0);
            if (ready != 0) return ready;
            ::sched_yield();
        } while (monotonic_nanoseconds() < until);
    }
    return wait_letting_stops_in(handles, count, milliseconds);
}

} // namespace

std::optional<LaneRequest> receive_lane_request() {
    // Made once: a request is read into it, never cleared.
    static const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(request_max);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    for (;;) {
        iovec part{buffer.get(), request_max};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t count = receive_waiting_awake(message);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        std::vector<int> handles;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            std::size_t bytes = header->cmsg_len - CMSG_LEN(0);
            for (std::size_t at = 0; at + sizeof(int) <= bytes; at += sizeof(int)) {
                int handle = -1;
                std::memcpy(&handle, CMSG_DATA(header) + at, sizeof handle);
                handles.push_back(handle);
            }
        }
        LaneRequest request;
        Fields fields{std::string_view(buffer.get(), static_cast<std::size_t>(count))};
        std::uint32_t arguments = 0;
        bool whole = handles.size() == 1 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                     fields.u32(arguments);
        for (std::uint32_t i = 0; whole && i < arguments; ++i) {
            std::uint32_t size = 0;
            std::string argument;
            whole = fields.u32(size) && fields.text(size, argument);
            if (whole) request.arguments.push_back(std::move(argument));
        }
        if (!whole || !fields.bytes.empty()) {
            for (int handle : handles)
                ::close(handle);
            return std::nullopt;
        }
        // The size as it is now, as a run of its own would take it; the
        // position is no one's, every read goes by offset.
        off_t end = ::lseek(handles.front(), 0, SEEK_END);
        request.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        request.archive = std::make_unique<File>(handles.front());
        return request;
    }
}

bool send_lane_answer(const LaneAnswer& answer) {
    std::string message;
    std::string_view words = std::string_view(answer.message).substr(0, lane_message_max);
    std::string_view member = std::string_view(answer.member).substr(0, lane_member_max);
    put_u32(message, static_cast<std::uint32_t>(answer.status));
    put_u32(message,
            (answer.has_member ? answer_has_member : 0) | (answer.mtime ? answer_has_mtime : 0));
    put_u64(message, static_cast<std::uint64_t>(answer.mtime.value_or(0)));
    put_u32(message, static_cast<std::uint32_t>(words.size()));
    put_u32(message, static_cast<std::uint32_t>(member.size()));
    message += words;
    message += member;
    for (;;) {
        ssize_t sent = ::send(channel_handle, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(message.size());
    }
}

bool announce_lane() {
    for (;;) {
        ssize_t sent =
            ::send(channel_handle, ready_message.data(), ready_message.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(ready_message.size());
    }
}

namespace {

// Landlock's interface, for system headers older than it: the calls, and the
// ruleset with every right the kernel has handled and none granted.
constexpr long landlock_create_ruleset_call = 444;
constexpr long landlock_restrict_self_call = 446;
constexpr unsigned landlock_version_flag = 1;

struct LandlockRuleset {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

bool enter_landlock() {
    long abi = ::syscall(landlock_create_ruleset_call, nullptr, 0, landlock_version_flag);
    if (abi <= 0) return true; // no Landlock: the filter alone holds
    LandlockRuleset rules;
    // Every right the kernel has is handled and none granted.
    LandlockRights rights = landlock_rights();
    rules.handled_access_fs = rights.fs;
    rules.handled_access_net = rights.net;
    rules.scoped = rights.scoped;
    long ruleset = ::syscall(landlock_create_ruleset_call, &rules, sizeof rules, 0U);
    if (ruleset < 0) return false;
    bool entered = ::syscall(landlock_restrict_self_call, ruleset, 0U) == 0;
    ::close(static_cast<int>(ruleset));
    return entered;
}

#if defined(__x86_64__)
constexpr std::uint32_t native_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_architecture = AUDIT_ARCH_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t native_architecture = AUDIT_ARCH_RISCV64;
#else
constexpr std::uint32_t native_architecture = 0;
#endif

/// What a reader does once it is closed in: read and write its handles,
/// pass messages on its channel, close what it was given, manage its memory
/// and its own signal mask, tell the time, and end. Everything else (an
/// open, a socket, a signal to anyone, a new process) fails with EPERM.
constexpr long reader_calls[] = {
    SYS_read,         SYS_write,          SYS_writev,      SYS_pread64,       SYS_lseek,
    SYS_recvmsg,      SYS_sendmsg,        SYS_sendto,      SYS_recvfrom,      SYS_close,
    SYS_mmap,         SYS_munmap,         SYS_mremap,      SYS_brk,           SYS_madvise,
    SYS_mprotect,     SYS_futex,          SYS_getrandom,   SYS_clock_gettime, SYS_gettimeofday,
    SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_exit,        SYS_exit_group,    SYS_getpid,
    SYS_getppid,      SYS_gettid,         SYS_sched_yield,
#if defined(SYS_fstat)
    SYS_fstat,
#endif
#if defined(SYS_sigaltstack)
    SYS_sigaltstack,
#endif
};

std::vector<sock_filter> reader_filter() {
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_architecture, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // Each allowed number jumps to the allow at the end; anything else falls
    // through to the refusal before it.
    constexpr std::size_t count = sizeof reader_calls / sizeof reader_calls[0];
    for (std::size_t i = 0; i < count; ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                   static_cast<std::uint32_t>(reader_calls[i]),
                                   static_cast<__u8>(count - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
}

} // namespace

bool enter_reader_box() {
    if (native_architecture == 0) return false;
    // Without TZ the C library would look at /etc/localtime again on every
    // conversion, which the box would not let it open; a TZ that names it
    // is read once, now.
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 1);
    ::tzset();
    stays_awake = processor_count() > 1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (!enter_landlock()) return false;
    std::vector<sock_filter> filter = reader_filter();
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    constexpr long spec_allow = 1L << 2; // SECCOMP_FILTER_FLAG_SPEC_ALLOW
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, spec_allow, &program) == 0) return true;
    return errno == EINVAL && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool try_escape_for_test(std::string_view what) {
    if (what == "open") {
        int handle = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        if (handle < 0) return false;
        ::close(handle);
        return true;
    }
    if (what == "socket") {
        int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (handle < 0) return false;
        ::close(handle);
        return true;
    }
    if (what == "signal") {
        // SIGURG, which nobody acts on by default: a signal that got
        // through shows in the answer, not in brisko's end.
        pid_t parent = ::getppid();
        return parent > 1 && ::kill(parent, SIGURG) == 0;
    }
    return false;
}

// ---------------------------------------------------------------------------
// brisko's side.

bool reader_lanes_available() {
    // For tests only: every archive gets a run of its own, as on a system
    // without lanes, so that a test can hold a run with lanes against one
    // without.
    static const bool lanes = !std::getenv(test_no_lanes_variable);
    return lanes;
}

ReaderLane::ReaderLane(const std::string& program) : program_(program) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        result_ = {ProgramEnd::not_started, errno};
        return;
    }
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        result_ = {ProgramEnd::not_started, errno};
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    std::string name = program;
    std::string serve(reader_lane_argument);
    char* arguments[] = {name.data(), serve.data(), nullptr};
    static const ArchiverBox no_archive;
    ChildStart start;
    start.program = &program_;
    start.arguments = arguments;
    start.output = ends[1];
    start.errors = errors[1];
    start.box = &no_archive;
    ChildStarted started = start_child(start);
    ::close(ends[1]);
    ::close(errors[1]);
    if (started.process < 0) {
        result_ = {ProgramEnd::not_started, started.error};
        ::close(ends[0]);
        ::close(errors[0]);
        return;
    }
    process_ = started.process;
    channel_ = ends[0];
    errors_ = errors[0];
    ::fcntl(errors_, F_SETFL, ::fcntl(errors_, F_GETFL) | O_NONBLOCK);
    result_ = {ProgramEnd::exited, 0};
}

bool ReaderLane::ready() {
    if (process_ < 0) return false;
    if (ready_) return true;
    ready_ = await_ready();
    if (!ready_) end(ProgramEnd::not_started, 0);
    return ready_;
}

// Waits for the reader's word that it is ready; what it says on standard
// error meanwhile is dropped (a program that is no lane is then run once
// per archive, and says it all again).
bool ReaderLane::await_ready() {
    std::int64_t deadline = monotonic_milliseconds() + std::int64_t{lane_start_seconds} * 1000;
    char word[64];
    for (;;) {
        std::int64_t left = deadline - monotonic_milliseconds();
        if (left <= 0 || stop_signal_noted != 0) return false;
        struct pollfd handles[2] = {{channel_, POLLIN, 0}, {errors_, POLLIN, 0}};
        wait_letting_stops_in(handles, errors_ >= 0 ? 2 : 1, static_cast<int>(left));
        if (handles[1].revents != 0) {
            ssize_t count = ::read(errors_, word, sizeof word);
            if (count == 0) {
                ::close(errors_);
                errors_ = -1;
            }
        }
        if (handles[0].revents == 0) continue;
        ssize_t count = ::recv(channel_, word, sizeof word, MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return count == static_cast<ssize_t>(ready_message.size()) &&
               std::string_view(word, ready_message.size()) == ready_message;
    }
}

ReaderLane::~ReaderLane() {
    if (process_ >= 0) end(ProgramEnd::stopped, 0);
}

// Kills the reader's group while the reader is a zombie at the latest (see
// ProgramRun::finish), reaps it, and closes the lane. A reader that ended by
// itself tells how.
void ReaderLane::end(ProgramEnd end, int code) {
    ::kill(-process_, SIGKILL);
    ::kill(process_, SIGKILL);
    int status = 0;
    while (::waitpid(process_, &status, 0) < 0 && errno == EINTR) {
    }
    process_ = -1;
    if (end == ProgramEnd::exited)
        result_ = WIFSIGNALED(status) ? ProgramResult{ProgramEnd::signalled, WTERMSIG(status)}
                                      : ProgramResult{ProgramEnd::exited, WEXITSTATUS(status)};
    else
        result_ = {end, code};
    for (int* handle : {&channel_, &errors_}) {
        if (*handle >= 0) ::close(*handle);
        *handle = -1;
    }
}

bool ReaderLane::send(const File& archive, const std::vector<std::string>& arguments,
                      std::uint32_t seconds) {
    if (process_ < 0) return false;
    answer_ = {};
    unanswered_ = false;
    std::string message;
    put_u32(message, static_cast<std::uint32_t>(arguments.size()));
    for (const std::string& argument : arguments) {
        put_u32(message, static_cast<std::uint32_t>(argument.size()));
        message += argument;
    }
    if (message.size() > request_max) {
        end(ProgramEnd::not_started, E2BIG);
        return false;
    }
    iovec part{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    int handle = archive.native_handle();
    std::memcpy(CMSG_DATA(rights), &handle, sizeof handle);
    ssize_t sent;
    do {
        sent = ::sendmsg(channel_, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size())) {
        // The reader is gone, and never took the archive.
        unanswered_ = true;
        end(ProgramEnd::exited, 0);
        return false;
    }
    deadline_ = seconds > 0 ? monotonic_milliseconds() + std::int64_t{seconds} * 1000 : 0;
    result_ = {ProgramEnd::running, 0};
    return true;
}

// Takes the answer that is there; false when none can be had now. An answer
// out of form ends the lane, as if the reader had failed.
bool ReaderLane::read_answer(std::string& errors) {
    // One byte more than an answer may have: a longer one shows as such.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(answer_max + 1);
    ssize_t count;
    do {
        count = ::recv(channel_, buffer_.get(), answer_max + 1, MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (count <= 0) {
        // The reader ended: all it said is its archive's.
        read_errors(errors, errors_step);
        unanswered_ = true;
        end(ProgramEnd::exited, 0);
        return true;
    }
    Fields fields{std::string_view(buffer_.get(), static_cast<std::size_t>(count))};
    std::uint32_t status = 0, flags = 0, words = 0, member = 0;
    std::uint64_t mtime = 0;
    bool whole = fields.u32(status) && fields.u32(flags) && fields.u64(mtime) &&
                 fields.u32(words) && fields.u32(member) && status <= 255 &&
                 words <= lane_message_max && member <= lane_member_max &&
                 fields.text(words, answer_.message) && fields.text(member, answer_.member) &&
                 fields.bytes.empty();
    if (!whole) {
        answer_ = {};
        read_errors(errors, errors_step);
        end(ProgramEnd::signalled, SIGSYS);
        return true;
    }
    answer_.status = static_cast<int>(status);
    answer_.has_member = (flags & answer_has_member) != 0;
    if (flags & answer_has_mtime) answer_.mtime = static_cast<std::int64_t>(mtime);
    result_ = {ProgramEnd::exited, answer_.status};
    return true;
}

// Reads what the reader wrote on standard error, about most bytes at most,
// never waiting; at its end the pipe is closed.
void ReaderLane::read_errors(std::string& errors, std::size_t most) {
    char block[4096];
    std::size_t taken = 0;
    while (errors_ >= 0 && taken < most) {
        ssize_t count = ::read(errors_, block, sizeof block);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return;
        if (count == 0) {
            ::close(errors_);
            errors_ = -1;
            return;
        }
        errors.append(block, static_cast<std::size_t>(count));
        taken += static_cast<std::size_t>(count);
    }
}

bool ReaderLane::wait(std::string& errors, int milliseconds) {
    if (result_.end != ProgramEnd::running) return false;
    if (stop_signal_noted != 0) {
        end(ProgramEnd::stopped, stop_signal_noted);
        return false;
    }
    int timeout = milliseconds;
    if (deadline_ != 0) {
        std::int64_t left = deadline_ - monotonic_milliseconds();
        if (left <= 0) {
            read_errors(errors, errors_step);
            end(ProgramEnd::timed_out, 0);
            return false;
        }
        if (left < timeout) timeout = static_cast<int>(left);
    }
    // What wait_for_any saw stands for a look of this lane's own: the
    // channel is looked at before standard error, so that what the reader
    // said before an answer seen is seen too.
    if (!polled_) {
        struct pollfd handles[2] = {{channel_, POLLIN, 0}, {errors_, POLLIN, 0}};
        int ready = wait_awake(handles, 2, timeout);
        if (ready < 0 && errno == EINTR && stop_signal_noted != 0) {
            end(ProgramEnd::stopped, stop_signal_noted);
            return false;
        }
        channel_events_ = handles[0].revents;
        errors_events_ = handles[1].revents;
    }
    polled_ = false;
    if (errors_events_ != 0) read_errors(errors, errors_step);
    if (channel_events_ == 0) return true;
    return !read_answer(errors);
}

void ReaderLane::wait_for_any(const std::vector<ReaderLane*>& lanes, int milliseconds) {
    int timeout = milliseconds;
    std::vector<struct pollfd> handles;
    handles.reserve(lanes.size() * 2);
    std::int64_t now = monotonic_milliseconds();
    for (const ReaderLane* lane : lanes) {
        if (lane->result_.end != ProgramEnd::running) return;
        if (lane->deadline_ != 0) {
            std::int64_t left = lane->deadline_ - now;
            if (left <= 0) return;
            if (left < timeout) timeout = static_cast<int>(left);
        }
        handles.push_back({lane->channel_, POLLIN, 0});
        handles.push_back({lane->errors_, POLLIN, 0});
    }
    if (stop_signal_noted != 0) return;
    if (wait_awake(handles.data(), handles.size(), timeout) < 0) return;
    for (std::size_t at = 0; at < lanes.size(); ++at) {
        lanes[at]->channel_events_ = handles[2 * at].revents;
        lanes[at]->errors_events_ = handles[2 * at + 1].revents;
        lanes[at]->polled_ = true;
    }
}

} // namespace brisko::platform
