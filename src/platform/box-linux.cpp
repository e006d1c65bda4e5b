// Programs on Linux: the start of a child with clone(CLONE_VM | CLONE_VFORK),
// which sets itself up before it executes the program, and the box an
// archiver runs in: no new privileges, no capabilities, a Landlock ruleset
// (the system's programs and libraries, the archive's inode, the work
// directory; no TCP; signals and abstract sockets scoped) and a seccomp
// filter (no socket but AF_UNIX, no io_uring).
//
// What every run shares is made once per process: the handles of the system
// directories, the probed Landlock rights, the null device; and brisko takes
// on itself, at its first boxed start, the two parts of the box that it needs
// no more than its archivers do and that every child inherits: the seccomp
// filter (brisko opens no network socket and no io_uring) and the emptied
// capability bounding set (which takes none of brisko's own capabilities, only
// what an exec could give). Both belong to a thread, not to the process: each
// thread that starts children (brisko's own and its starter threads, see
// programs-posix.cpp) takes them on at its first boxed start, and a child gets
// those of the thread that started it. Made per run instead, the filter's compilation and
// the bounding set's 41 changes of credentials cost a third of a start. Per
// run come only the ruleset with the archive's and the work directory's rules,
// and the child's own few steps. The child shares brisko's memory and runs on a stack in
// the parent's frame while the parent waits for its exec; it makes raw
// system calls only, never glibc's wrappers that take locks or that a
// sanitizer intercepts.
#include "platform/box-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

extern char** environ;

namespace brisko::platform {

namespace {

// The child's code runs on a stack of its own that the sanitizers know
// nothing of: it is left uninstrumented.
#if defined(__clang__) || defined(__GNUC__)
#define BRISKO_CHILD_CODE __attribute__((no_sanitize_address, no_sanitize("undefined"), noinline))
#else
#define BRISKO_CHILD_CODE
#endif

// Landlock's interface up to its ABI 6, for system headers older than that.
// The system call numbers are the same on every architecture.
constexpr long landlock_create_ruleset_call = 444;
constexpr long landlock_add_rule_call = 445;
constexpr long landlock_restrict_self_call = 446;
constexpr long faccessat2_call = 439;
constexpr long io_uring_calls[] = {425, 426, 427}; // setup, enter, register
constexpr unsigned landlock_version_flag = 1;
constexpr long seccomp_spec_allow = 1L << 2; // SECCOMP_FILTER_FLAG_SPEC_ALLOW
constexpr int landlock_rule_path_beneath = 1;

struct LandlockRuleset {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

struct __attribute__((packed)) LandlockPathRule {
    std::uint64_t allowed_access = 0;
    std::int32_t parent_fd = -1;
};

constexpr std::uint64_t fs_execute = 1ULL << 0;
constexpr std::uint64_t fs_write_file = 1ULL << 1;
constexpr std::uint64_t fs_read_file = 1ULL << 2;
constexpr std::uint64_t fs_read_dir = 1ULL << 3;
constexpr std::uint64_t fs_remove_file = 1ULL << 5;
constexpr std::uint64_t fs_make_reg = 1ULL << 8;
constexpr std::uint64_t fs_truncate = 1ULL << 14;
constexpr std::uint64_t fs_ioctl_dev = 1ULL << 15;
/// The rights a rule on a file (not a directory) may hold.
constexpr std::uint64_t fs_file_rights =
    fs_execute | fs_write_file | fs_read_file | fs_truncate | fs_ioctl_dev;
/// What the system's programs and libraries are open to.
constexpr std::uint64_t fs_read_and_run = fs_execute | fs_read_file | fs_read_dir;
/// What the work directory is open to: its regular files, nothing else.
constexpr std::uint64_t fs_work =
    fs_read_file | fs_write_file | fs_read_dir | fs_remove_file | fs_make_reg | fs_truncate;

#if defined(__SANITIZE_ADDRESS__)
#define BRISKO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRISKO_SANITIZED_BUILD 1
#endif
#endif

/// The system's programs and libraries, and what the archivers of the
/// shipped table open besides (found with strace): the loader's cache, the
/// time zone, the user database that glibc's lookups read, arj's settings,
/// the processor count that 7-Zip reads, and the devices anyone may read.
/// Never /etc as a whole, never /proc, /home or /tmp.
struct SystemPath {
    const char* path;
    std::uint64_t access;
};
constexpr SystemPath system_paths[] = {
    {"/usr", fs_read_and_run},
    {"/bin", fs_read_and_run},
    {"/sbin", fs_read_and_run},
    {"/lib", fs_read_and_run},
    {"/lib32", fs_read_and_run},
    {"/lib64", fs_read_and_run},
    {"/libx32", fs_read_and_run},
    {"/etc/ld.so.cache", fs_read_file},
    {"/etc/ld.so.preload", fs_read_file},
    {"/etc/localtime", fs_read_file},
    {"/etc/nsswitch.conf", fs_read_file},
    {"/etc/passwd", fs_read_file},
    {"/etc/group", fs_read_file},
    {"/etc/arj.cfg", fs_read_file},
    {"/etc/arj.key", fs_read_file},
    {"/sys/devices/system/cpu", fs_read_file | fs_read_dir},
    {"/dev/null", fs_read_file | fs_write_file},
    {"/dev/zero", fs_read_file},
    {"/dev/urandom", fs_read_file},
#if defined(BRISKO_SANITIZED_BUILD)
    // A sanitized build's own programs (brisko-diz, the tests' stand-ins)
    // read their maps and threads there; no build that is shipped is one.
    {"/proc", fs_read_file | fs_read_dir},
#endif
};

/// For tests only: acts as if the kernel had no Landlock, so that a test
/// sees what a run on such a kernel does (the notice, the escapes that only
/// Landlock stops).
constexpr const char* test_no_landlock_variable = "BRISKO_TEST_NO_LANDLOCK";
/// For tests only: the stand-in archiver of the tests also plays the other
/// users of the machine (it writes its log beside the archive directory,
/// moves the work directory, plants links owned by others, watches other
/// archivers). Beneath the directory this names the box lets it do all of
/// that, and it keeps its capabilities; everything else stays as it is.
constexpr const char* test_scratch_variable = "BRISKO_TEST_BOX_SCRATCH";

/// The highest capability number when the kernel does not tell.
constexpr int capability_last_default = 63;
/// Locked, so that nothing the program runs gets root's powers back: uid 0
/// gains no capabilities by an exec, nor keeps or raises any.
constexpr unsigned long locked_securebits =
    SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
    SECBIT_KEEP_CAPS_LOCKED | (1UL << 6) /* SECBIT_NO_CAP_AMBIENT_RAISE */ |
    (1UL << 7) /* SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED */;

/// The child's stack, in the parent's frame: the parent waits while the
/// child runs on it, up to its exec.
constexpr std::size_t child_stack_size = 32 * 1024;

#if defined(__x86_64__)
constexpr std::uint32_t native_architecture = AUDIT_ARCH_X86_64;
#define BRISKO_SECCOMP 1
#elif defined(__aarch64__)
constexpr std::uint32_t native_architecture = AUDIT_ARCH_AARCH64;
#define BRISKO_SECCOMP 1
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t native_architecture = AUDIT_ARCH_RISCV64;
#define BRISKO_SECCOMP 1
#endif

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

int open_path(const char* path) {
    return ::open(path, O_PATH | O_CLOEXEC);
}

// The rights of one kind that the kernel takes: each is a bit, and they come
// in order, so the first one refused ends them. Every right the kernel has is
// handled, those this file does not name granted nowhere: a newer kernel's
// rule (such as the one on connecting to named Unix sockets) holds at once.
std::uint64_t probe_rights(std::uint64_t LandlockRuleset::*field) {
    std::uint64_t rights = 0;
    for (int bit = 0; bit < 64; ++bit) {
        LandlockRuleset attributes;
        attributes.*field = 1ULL << bit;
        long ruleset = ::syscall(landlock_create_ruleset_call, &attributes, sizeof attributes, 0U);
        if (ruleset < 0) break;
        ::close(static_cast<int>(ruleset));
        rights |= 1ULL << bit;
    }
    return rights;
}

// One seccomp instruction with its jumps given as labels, resolved once the
// program is laid out; jumps go forward only.
struct Instruction {
    sock_filter code;
    int if_true = -1; ///< label, or -1 for the next instruction
    int if_false = -1;
};

enum Label { allow_label, family_label, no_family_label, no_call_label, kill_label, label_count };

#ifdef BRISKO_SECCOMP
// Refuses a socket of any family but AF_UNIX (no network, whatever Landlock
// has), io_uring (whose operations pass by the other checks), and every
// system call of another architecture's table (a 32-bit call would pass by
// the numbers checked here): that one ends the process.
std::vector<sock_filter> seccomp_program() {
    auto load = [](std::uint32_t offset) {
        return Instruction{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)};
    };
    auto jump_if = [](std::uint32_t op, std::uint32_t value, int yes, int no) {
        return Instruction{BPF_JUMP(BPF_JMP | op | BPF_K, value, 0, 0), yes, no};
    };
    auto give = [](std::uint32_t action) { return Instruction{BPF_STMT(BPF_RET | BPF_K, action)}; };
    std::vector<Instruction> program;
    std::vector<std::size_t> labels(label_count, 0);
    program.push_back(load(offsetof(seccomp_data, arch)));
    program.push_back(jump_if(BPF_JEQ, native_architecture, -1, kill_label));
    program.push_back(load(offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    constexpr std::uint32_t x32_call_bit = 0x40000000;
    program.push_back(jump_if(BPF_JGE, x32_call_bit, no_call_label, -1));
#endif
    program.push_back(jump_if(BPF_JEQ, SYS_socket, family_label, -1));
    program.push_back(jump_if(BPF_JEQ, SYS_socketpair, family_label, -1));
    for (long call : io_uring_calls)
        program.push_back(jump_if(BPF_JEQ, static_cast<std::uint32_t>(call), no_call_label, -1));
    labels[allow_label] = program.size();
    program.push_back(give(SECCOMP_RET_ALLOW));
    labels[family_label] = program.size();
    // The family is an int: the low half of the first argument.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    program.push_back(load(offsetof(seccomp_data, args) + 4));
#else
    program.push_back(load(offsetof(seccomp_data, args)));
#endif
    program.push_back(jump_if(BPF_JEQ, AF_UNIX, -1, no_family_label));
    program.push_back(give(SECCOMP_RET_ALLOW));
    labels[no_family_label] = program.size();
    program.push_back(give(SECCOMP_RET_ERRNO | EAFNOSUPPORT));
    labels[no_call_label] = program.size();
    program.push_back(give(SECCOMP_RET_ERRNO | ENOSYS));
    labels[kill_label] = program.size();
    program.push_back(give(SECCOMP_RET_KILL_PROCESS));

    std::vector<sock_filter> laid;
    for (std::size_t at = 0; at < program.size(); ++at) {
        sock_filter code = program[at].code;
        auto offset = [&](int label) {
            return label < 0 ? __u8{0} : static_cast<__u8>(labels[label] - at - 1);
        };
        if (BPF_CLASS(code.code) == BPF_JMP) {
            code.jt = offset(program[at].if_true);
            code.jf = offset(program[at].if_false);
        }
        laid.push_back(code);
    }
    return laid;
}
#endif

// What every boxed run of this process shares, made at its first.
struct BoxBase {
    int landlock_abi = 0;
    std::uint64_t fs_rights = 0;
    std::uint64_t net_rights = 0;
    std::uint64_t scopes = 0;
    struct Rule {
        int handle;
        std::uint64_t access;
    };
    std::vector<Rule> system;
    std::vector<std::pair<std::string, std::uint64_t>> directories; ///< held, by real path
    std::map<std::string, int> programs; ///< a handle of each program run
    std::mutex programs_lock;            ///< several threads start programs

    int null_device = -1;
    int last_capability = capability_last_default;
    bool can_drop_bounding = false;
    std::vector<sock_filter> filter;
    sock_fprog filter_program{};

    BoxBase() {
        null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        long abi = ::syscall(landlock_create_ruleset_call, nullptr, 0, landlock_version_flag);
        if (abi > 0 && !variable_set(test_no_landlock_variable)) {
            landlock_abi = static_cast<int>(abi);
            LandlockRights rights = landlock_rights();
            fs_rights = rights.fs;
            net_rights = rights.net;
            scopes = rights.scoped;
            for (const SystemPath& entry : system_paths)
                add_system(entry.path, entry.access);
            add_java_settings();
        }
        if (int handle = ::open("/proc/sys/kernel/cap_last_cap", O_RDONLY | O_CLOEXEC);
            handle >= 0) {
            char digits[8] = {};
            if (::read(handle, digits, sizeof digits - 1) > 0) last_capability = std::atoi(digits);
            ::close(handle);
        }
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0)
            can_drop_bounding = (data[0].effective & (1U << CAP_SETPCAP)) != 0;
#ifdef BRISKO_SECCOMP
        filter = seccomp_program();
        filter_program.len = static_cast<unsigned short>(filter.size());
        filter_program.filter = filter.data();
#endif
    }

    // A path that leads into a directory already held with the rights it
    // needs (/bin, /lib and /etc/localtime lead into /usr on most systems)
    // adds no rule: every rule costs each run a little.
    void add_system(const char* path, std::uint64_t access) {
        char* real = ::realpath(path, nullptr);
        if (!real) return;
        std::string resolved(real);
        std::free(real);
        for (const auto& [directory, held] : directories)
            if ((access & ~held) == 0 && resolved.starts_with(directory + "/")) return;
        int handle = open_path(resolved.c_str());
        if (handle < 0) return;
        struct stat info {};
        if (::fstat(handle, &info) != 0) {
            ::close(handle);
            return;
        }
        if (S_ISDIR(info.st_mode))
            directories.emplace_back(resolved, access);
        else
            access &= fs_file_rights;
        system.push_back({handle, access & fs_rights});
    }

    // Java's settings (/etc/java-17-openjdk and the like), which the JVM
    // under jlha reads at its start.
    void add_java_settings() {
        DIR* etc = ::opendir("/etc");
        if (!etc) return;
        std::vector<std::string> found;
        while (const struct dirent* entry = ::readdir(etc))
            if (std::string_view(entry->d_name).starts_with("java"))
                found.push_back(std::string("/etc/") + entry->d_name);
        ::closedir(etc);
        for (const std::string& path : found)
            add_system(path.c_str(), fs_read_file | fs_read_dir);
    }

    int program_handle(const std::string& program) {
        std::lock_guard<std::mutex> hold(programs_lock);
        auto found = programs.find(program);
        if (found != programs.end()) return found->second;
        int handle = open_path(program.c_str());
        programs.emplace(program, handle);
        return handle;
    }
};

BoxBase& box_base() {
    static BoxBase base;
    return base;
}

// What this thread took on of the box (share_box): each thread's own.
struct SharedBox {
    bool shared = false;          ///< the shared parts taken on
    bool filter_attached = false; ///< this thread runs under the filter
};
thread_local SharedBox shared_box;

// The parts of the box that brisko takes on itself, at its first boxed start
// (see the top of this file). A test that keeps the stand-in's capabilities
// keeps the bounding set too; a filter that brisko could not take is set by
// each child instead.
void share_box(const BoxBase& base, bool keep_capabilities) {
    if (shared_box.shared) return;
    shared_box.shared = true;
    if (!keep_capabilities && base.can_drop_bounding)
        for (int capability = 0; capability <= base.last_capability; ++capability)
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    if (base.filter.empty()) return;
    // A filter needs no new privileges, or CAP_SYS_ADMIN; brisko gains
    // nothing by an exec either way.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    shared_box.filter_attached = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, seccomp_spec_allow,
                                           &base.filter_program) == 0;
    // A kernel older than the flag (4.17) takes the filter without it.
    if (!shared_box.filter_attached && errno == EINVAL)
        shared_box.filter_attached =
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &base.filter_program) == 0;
}

bool add_rule(int ruleset, int handle, std::uint64_t access) {
    if (handle < 0 || access == 0) return true;
    LandlockPathRule rule;
    rule.allowed_access = access;
    rule.parent_fd = handle;
    return ::syscall(landlock_add_rule_call, ruleset, landlock_rule_path_beneath, &rule, 0U) == 0;
}

// The ruleset of one run: -1 where the kernel has no Landlock, -2 when it
// could not be made.
int make_ruleset(BoxBase& base, const ChildStart& start, int scratch) {
    if (base.landlock_abi == 0) return -1;
    LandlockRuleset attributes;
    attributes.handled_access_fs = base.fs_rights;
    attributes.handled_access_net = base.net_rights;
    attributes.scoped = scratch >= 0 ? 0 : base.scopes;
    long made = ::syscall(landlock_create_ruleset_call, &attributes, sizeof attributes, 0U);
    if (made < 0) return -2;
    int ruleset = static_cast<int>(made);
    bool added = true;
    for (const BoxBase::Rule& rule : base.system)
        added = added && add_rule(ruleset, rule.handle, rule.access);
    std::uint64_t file_read_and_run = (fs_execute | fs_read_file) & base.fs_rights;
    added = added && add_rule(ruleset, base.program_handle(*start.program), file_read_and_run);
    if (start.box->archive)
        added = added && add_rule(ruleset, start.box->archive->native_handle(),
                                  fs_read_file & base.fs_rights);
    added = added && add_rule(ruleset, start.directory, fs_work & base.fs_rights);
    if (scratch >= 0) {
        added = added && add_rule(ruleset, scratch, base.fs_rights);
        // The tests' sanitized stand-ins read their own maps and tasks there.
        int processes = open_path("/proc");
        added =
            added && add_rule(ruleset, processes, (fs_read_file | fs_read_dir) & base.fs_rights);
        if (processes >= 0) ::close(processes);
    }
    if (added) return ruleset;
    ::close(ruleset);
    return -2;
}

// What the child is to do, and where it leaves why it failed.
struct ChildPlan {
    const char* program;
    char* const* arguments;
    char** environment;
    int input, output, errors, directory;
    rlim_t file_size;
    bool own_group;
    sigset_t mask;
    bool box;
    bool drop_capabilities;
    bool set_securebits;
    const char* archive_name;
    int ruleset;
    const sock_fprog* filter;
    volatile int error;
    volatile bool refused;
};

BRISKO_CHILD_CODE long raw(long call, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    return ::syscall(call, a, b, c, d, e);
}

BRISKO_CHILD_CODE int fail(ChildPlan& plan, int error) {
    plan.error = error != 0 ? error : EINVAL;
    raw(SYS_exit_group, 127);
    return 127;
}

BRISKO_CHILD_CODE int error_number() {
    return errno;
}

// Gives a handle to a standard stream, open across the exec.
BRISKO_CHILD_CODE bool move_handle(int from, int to) {
    if (from == to) return raw(SYS_fcntl, to, F_SETFD, 0) == 0;
    return raw(SYS_dup3, from, to, 0) == to;
}

// The kernel's own form of a signal action (rt_sigaction), without glibc's.
struct KernelAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    std::uint64_t mask;
};

// Every handler of brisko's is brisko's code, which must not run in a child
// that shares its memory: each goes back to the default. A boxed run keeps
// the signals brisko ignores ignored (SIGXFSZ, so that a write past the size
// limit fails), but SIGPIPE; an unboxed one gets every default.
BRISKO_CHILD_CODE void reset_signals(const ChildPlan& plan) {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        KernelAction old{};
        if (raw(SYS_rt_sigaction, signal, 0, reinterpret_cast<long>(&old), 8) != 0) continue;
        if (old.handler == reinterpret_cast<void*>(SIG_DFL)) continue;
        bool ignored = old.handler == reinterpret_cast<void*>(SIG_IGN);
        if (ignored && plan.own_group && signal != SIGPIPE) continue;
        KernelAction to_default{};
        raw(SYS_rt_sigaction, signal, reinterpret_cast<long>(&to_default), 0, 8);
    }
}

BRISKO_CHILD_CODE bool drop_capabilities(const ChildPlan& plan) {
    // The bounding set went in brisko itself (share_box).
    if (plan.set_securebits)
        raw(SYS_prctl, PR_SET_SECUREBITS, static_cast<long>(locked_securebits));
    raw(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return raw(SYS_capset, reinterpret_cast<long>(&header), reinterpret_cast<long>(none)) == 0;
}

BRISKO_CHILD_CODE int enter_box(ChildPlan& plan) {
    if (raw(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1) != 0) return fail(plan, error_number());
    if (plan.drop_capabilities && !drop_capabilities(plan)) return fail(plan, error_number());
    // What the archiver could not open anyway, found before it starts: the
    // archive is then left for a later run, never given the placeholder.
    if (plan.archive_name &&
        raw(faccessat2_call, AT_FDCWD, reinterpret_cast<long>(plan.archive_name), R_OK,
            AT_EACCESS) != 0 &&
        error_number() != ENOSYS) {
        plan.refused = true;
        return fail(plan, error_number());
    }
    if (plan.ruleset >= 0 && raw(landlock_restrict_self_call, plan.ruleset, 0) != 0)
        return fail(plan, error_number());
    // The filter keeps the processor's speculation as it is: by default the
    // kernel turns off speculative store bypass for a filtered process, which
    // guards a process against code it runs itself (a script engine), costs a
    // start a third of its time, and does nothing against an archiver.
    if (plan.filter && raw(SYS_seccomp, SECCOMP_SET_MODE_FILTER, seccomp_spec_allow,
                           reinterpret_cast<long>(plan.filter)) != 0)
        return fail(plan, error_number());
    return 0;
}

BRISKO_CHILD_CODE int child_main(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    reset_signals(plan);
    if (plan.own_group && raw(SYS_setpgid, 0, 0) != 0) return fail(plan, error_number());
    if (!move_handle(plan.input, STDIN_FILENO) || !move_handle(plan.output, STDOUT_FILENO) ||
        !move_handle(plan.errors, STDERR_FILENO))
        return fail(plan, error_number());
    if (plan.directory >= 0 && raw(SYS_fchdir, plan.directory) != 0)
        return fail(plan, error_number());
    if (plan.file_size > 0) {
        struct rlimit limit {};
        if (raw(SYS_prlimit64, 0, RLIMIT_FSIZE, 0, reinterpret_cast<long>(&limit)) == 0 &&
            (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > plan.file_size)) {
            limit.rlim_cur = plan.file_size;
            raw(SYS_prlimit64, 0, RLIMIT_FSIZE, reinterpret_cast<long>(&limit), 0);
        }
    }
    if (plan.box && enter_box(plan) != 0) return 127;
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&plan.mask), 0, 8);
    raw(SYS_execve, reinterpret_cast<long>(plan.program), reinterpret_cast<long>(plan.arguments),
        reinterpret_cast<long>(plan.environment));
    return fail(plan, error_number());
}

} // namespace

bool file_system_box_missing() {
    return box_base().landlock_abi == 0;
}

LandlockRights landlock_rights() {
    return {probe_rights(&LandlockRuleset::handled_access_fs),
            probe_rights(&LandlockRuleset::handled_access_net),
            probe_rights(&LandlockRuleset::scoped)};
}

ChildStarted start_child(const ChildStart& start) {
    BoxBase& base = box_base();
    ChildPlan plan{};
    plan.program = start.program->c_str();
    plan.arguments = start.arguments;
    plan.environment = environ;
    plan.input = base.null_device;
    plan.output = start.output;
    plan.errors = start.errors;
    plan.directory = start.directory;
    plan.file_size = static_cast<rlim_t>(start.file_size);
    plan.own_group = start.own_group;
    plan.ruleset = -1;
    if (plan.input < 0) return {-1, EMFILE, false};

    int scratch = -1;
    if (start.box) {
        if (const char* value = std::getenv(test_scratch_variable); value && *value)
            scratch = open_path(value);
        plan.box = true;
        plan.drop_capabilities = scratch < 0;
        plan.set_securebits = base.can_drop_bounding;
        share_box(base, scratch >= 0);
        plan.archive_name =
            start.box->archive_name.empty() ? nullptr : start.box->archive_name.c_str();
        plan.ruleset = make_ruleset(base, start, scratch);
        if (plan.ruleset == -2) {
            int error = errno;
            if (scratch >= 0) ::close(scratch);
            return {-1, error, false};
        }
        plan.filter =
            base.filter.empty() || shared_box.filter_attached ? nullptr : &base.filter_program;
    }

    // Every signal blocked from before the child exists until its own
    // setting up is done: no handler of brisko's runs in it meanwhile.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    if (plan.own_group)
        ::sigemptyset(&plan.mask);
    else
        plan.mask = start.mask ? *start.mask : before;
    alignas(16) char stack[child_stack_size];
    pid_t child =
        ::clone(child_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

    if (plan.ruleset >= 0) ::close(plan.ruleset);
    if (scratch >= 0) ::close(scratch);
    if (child < 0) return {-1, clone_error, false};
    if (plan.error == 0) return {child, 0, false};
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, plan.error, plan.refused};
}

} // namespace brisko::platform
