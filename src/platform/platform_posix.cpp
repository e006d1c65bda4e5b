// The platform layer for POSIX systems (Linux first, macOS where it costs
// nothing). Only TRULY system-dependent code lives here; the rules it keeps are
// stated beside each function in platform.h.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace brisko::platform {

namespace {

constexpr int dos_first_year = 1980;
constexpr int dos_last_year = 2107;
constexpr std::uint32_t memory_figure_cap = 4294967295u;
constexpr int nftw_descriptors = 16;

int open_no_follow(const std::string& name, int flags) {
    int handle;
    do {
        handle = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// A handle opened without blocking, as a File when it is a regular file
// (blocking from then on); closed otherwise.
std::unique_ptr<File> regular_file(int handle) {
    if (handle < 0) return nullptr;
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(handle);
        return nullptr;
    }
    int status = ::fcntl(handle, F_GETFL);
    if (status >= 0) ::fcntl(handle, F_SETFL, status & ~O_NONBLOCK);
    return std::make_unique<File>(handle);
}

// Opens a regular file, refusing links, devices, pipes and directories. The
// open does not block on a FIFO, and the check is made on the open handle.
std::unique_ptr<File> open_regular(const std::string& name, int flags) {
    return regular_file(open_no_follow(name, flags | O_NONBLOCK));
}

// The same for an entry of the directory behind handle.
std::unique_ptr<File> open_regular_at(int directory, const std::string& name, int flags) {
    int handle;
    do {
        handle = ::openat(directory, name.c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    return regular_file(handle);
}

PackedTime pack_local(std::time_t seconds) {
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return {};
    return pack_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string current_directory() {
    std::string buffer(path_max, '\0');
    if (!::getcwd(buffer.data(), buffer.size())) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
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

constexpr std::array<int, 3> stop_signal_numbers{SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int number : stop_signal_numbers) ::sigaddset(&set, number);
    return set;
}

volatile std::sig_atomic_t stop_signal_noted = 0;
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

// The temporary file that a stop signal removes: the last one made that was
// neither renamed nor deleted since.
void note_temporary(const std::string& name) {
    temporary_is_noted = 0;
    if (name.size() >= sizeof temporary_noted) return;
    std::memcpy(temporary_noted, name.c_str(), name.size() + 1);
    temporary_is_noted = 1;
}

void forget_temporary(const std::string& name) {
    if (temporary_is_noted && name == temporary_noted) temporary_is_noted = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Time

PackedTime pack_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < dos_first_year) return {0, (1 << 5) | 1}; // 1980-01-01 00:00:00
    if (year > dos_last_year)
        return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | (58 / 2)),
                static_cast<std::uint16_t>(((dos_last_year - dos_first_year) << 9) | (12 << 5) |
                                           31)};
    PackedTime packed;
    packed.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    packed.date = static_cast<std::uint16_t>(((year - dos_first_year) << 9) | (month << 5) | day);
    return packed;
}

bool is_real_date(PackedTime stamp) {
    int month = (stamp.date >> 5) & 0x0F;
    int day = stamp.date & 0x1F;
    return stamp.date != 0 && month >= 1 && month <= 12 && day >= 1;
}

// ---------------------------------------------------------------------------
// Files

File::~File() {
    if (handle_ >= 0) ::close(handle_);
}

long File::read(char* data, std::size_t size) {
    for (;;) {
        ssize_t count = ::read(handle_, data, size);
        if (count >= 0) return static_cast<long>(count);
        if (errno != EINTR) return -1;
    }
}

bool File::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t count = ::write(handle_, data, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool File::sync() { return ::fsync(handle_) == 0; }

bool File::close() {
    if (handle_ < 0) return true;
    int result = ::close(handle_);
    handle_ = -1;
    return result == 0;
}

std::optional<PackedTime> File::modification_time() {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return std::nullopt;
    return pack_local(info.st_mtime);
}

bool File::set_modification_time(PackedTime stamp) {
    if (!is_real_date(stamp)) return false;
    struct tm local {};
    local.tm_year = ((stamp.date >> 9) & 0x7F) + dos_first_year - 1900;
    local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
    local.tm_mday = stamp.date & 0x1F;
    local.tm_hour = (stamp.time >> 11) & 0x1F;
    local.tm_min = (stamp.time >> 5) & 0x3F;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    local.tm_isdst = -1;
    std::time_t seconds = ::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    return ::futimens(handle_, times) == 0;
}

bool File::is_writable_regular_file() {
    struct stat info {};
    return ::fstat(handle_, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR);
}

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    constexpr std::int64_t per_second = 1000000000;
    return static_cast<std::int64_t>(time.tv_sec) * per_second + time.tv_nsec;
}

FileIdentity identity_of(const struct stat& info) {
#if defined(__APPLE__)
    const struct timespec& modified = info.st_mtimespec;
    const struct timespec& changed = info.st_ctimespec;
#else
    const struct timespec& modified = info.st_mtim;
    const struct timespec& changed = info.st_ctim;
#endif
    return FileIdentity{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), nanoseconds(modified), nanoseconds(changed)};
}

} // namespace

std::optional<FileIdentity> File::identity() {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return std::nullopt;
    return identity_of(info);
}

std::optional<FileIdentity> entry_identity(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

std::unique_ptr<File> open_for_reading(const std::string& name) {
    return open_regular(name, O_RDONLY);
}

std::unique_ptr<File> open_for_update(const std::string& name) {
    return open_regular(name, O_RDWR);
}

std::unique_ptr<File> open_for_reading_through_links(const std::string& path) {
    int handle;
    do {
        handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (handle < 0 && errno == EINTR);
    return regular_file(handle);
}

std::optional<FileGuard> file_guard(File& file) {
    struct stat info {};
    if (::fstat(file.native_handle(), &info) != 0) return std::nullopt;
    return FileGuard{static_cast<unsigned>(info.st_uid), (info.st_mode & (S_IWGRP | S_IWOTH)) != 0};
}

std::optional<FileGuard> directory_guard(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FileGuard{static_cast<unsigned>(info.st_uid), (info.st_mode & (S_IWGRP | S_IWOTH)) != 0};
}

bool is_superuser() { return ::geteuid() == 0; }

std::optional<TemporaryFile> create_temporary_file(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    // A stop signal waits until the new file is noted, so that its handler
    // never leaves one behind that it did not know of.
    sigset_t stops = stop_signal_set();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle >= 0) note_temporary(pattern);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (handle < 0) return std::nullopt;
    return TemporaryFile{std::make_unique<File>(handle), pattern};
}

bool delete_file(const std::string& name) {
    forget_temporary(name);
    return ::unlink(name.c_str()) == 0;
}

bool remove_entry(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return ::unlink(name.c_str()) == 0;
    // Depth first and physical: every entry is removed itself, and a link
    // below is never followed out of the tree.
    auto remove_one = [](const char* path, const struct stat*, int, struct FTW*) {
        return ::remove(path) == 0 ? 0 : -1;
    };
    return ::nftw(name.c_str(), remove_one, nftw_descriptors, FTW_DEPTH | FTW_PHYS) == 0;
}

bool make_symlink(const std::string& target, const std::string& name) {
    return ::symlink(target.c_str(), name.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
    bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
    if (renamed) forget_temporary(from);
    return renamed;
}

bool clear_attributes(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    mode_t wanted = (info.st_mode & 07777) | S_IRUSR | S_IWUSR;
    if (wanted == (info.st_mode & 07777)) return true;
    // AT_SYMLINK_NOFOLLOW: should the entry have become a link since the
    // lstat, the change fails instead of reaching the link's target.
    return ::fchmodat(AT_FDCWD, name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<unsigned> permission_bits(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

std::optional<FileOwner> file_owner(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileOwner{static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_gid)};
}

bool set_file_owner(File& file, FileOwner owner) {
    return ::fchown(file.native_handle(), static_cast<uid_t>(owner.user),
                    static_cast<gid_t>(owner.group)) == 0;
}

unsigned default_file_permissions() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

bool set_permission_bits(File& file, unsigned bits) {
    return ::fchmod(file.native_handle(), static_cast<mode_t>(bits)) == 0;
}

bool entry_exists(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
}

bool delete_own_file(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return ::unlink(name.c_str()) == 0;
}

// ---------------------------------------------------------------------------
// Directories

DirectorySearch::DirectorySearch() : handle_(::opendir(".")) {}

DirectorySearch::~DirectorySearch() {
    if (handle_) ::closedir(static_cast<DIR*>(handle_));
}

bool DirectorySearch::is_guarded_link(const std::string& name) {
    if (::geteuid() != 0) return false;
    struct stat link {}, target {};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    return ::stat(name.c_str(), &target) != 0 || link.st_uid != target.st_uid;
}

void DirectorySearch::note_directories(std::string prefix, std::vector<std::string>& into) {
    directory_prefix_ = std::move(prefix);
    directories_ = &into;
}

std::optional<std::string> DirectorySearch::next() {
    guarded_link_ = false;
    if (!handle_) return std::nullopt;
    DIR* dir = static_cast<DIR*>(handle_);
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) return std::nullopt;
        unsigned char type = entry->d_type;
        if (type == DT_REG) return std::string(entry->d_name);
        struct stat own {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(own.st_mode)) return std::string(entry->d_name);
            type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISLNK(own.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (directories_ && std::string_view(entry->d_name).starts_with(directory_prefix_))
                directories_->emplace_back(entry->d_name);
            continue;
        }
        if (type != DT_LNK) continue;
        // A link counts when it leads to a regular file; stat follows it.
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        // The superuser follows a link only where its owner owns the target
        // too: anyone who can write the directory can link a file that only
        // the superuser may read.
        if (::geteuid() == 0) {
            if (own.st_ino == 0 &&
                ::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            guarded_link_ = own.st_uid != info.st_uid;
        }
        return std::string(entry->d_name);
    }
}

namespace {

constexpr mode_t private_directory_mode = 0700;
// Deeper trees than this are left in place rather than holding a handle per
// level without bound.
constexpr int deepest_removal = 64;

bool is_private_directory(int handle) {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 07777) == private_directory_mode;
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empties the open directory through handles only: every entry is unlinked
// where it is, and a subdirectory is opened without following a link.
bool empty_directory(int handle, int depth) {
    int listing = ::dup(handle);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    bool emptied = true;
    for (const auto& name : names) {
        if (::unlinkat(handle, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            emptied = false;
            continue;
        }
        int below = ::openat(handle, name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0 || depth >= deepest_removal) {
            if (below >= 0) ::close(below);
            emptied = false;
            continue;
        }
        bool inner = empty_directory(below, depth + 1);
        ::close(below);
        if (!inner || ::unlinkat(handle, name.c_str(), AT_REMOVEDIR) != 0) emptied = false;
    }
    return emptied;
}

// Removes the entry name of the directory parent once it is empty, but only
// while the entry is still the directory behind handle.
bool remove_emptied(int parent, const std::string& name, int handle) {
    struct stat entry {}, opened {};
    if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(handle, &opened) != 0 || !same_entry(entry, opened))
        return false;
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

bool remove_private_directory(const std::string& name) {
    int handle = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return false;
    bool removed = is_private_directory(handle) && empty_directory(handle, 0) &&
                   remove_emptied(AT_FDCWD, name, handle);
    ::close(handle);
    return removed;
}

WorkDirectory::WorkDirectory(const std::string& prefix) {
#if defined(O_PATH)
    // A directory the process may search but not read can still be used.
    home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (home_ < 0) return;
    std::string pattern = prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    name_ = pattern;
    // Between the mkdtemp and the open another user may have renamed the
    // new directory and put one of their own in its place: the checks are
    // made on the handle that is then used.
    int handle = ::openat(home_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return;
    if (!is_private_directory(handle)) {
        ::close(handle);
        return;
    }
    work_ = handle;
}

WorkDirectory::~WorkDirectory() {
    leave();
    if (home_ >= 0) ::close(home_);
}

bool WorkDirectory::in_place() const {
    struct stat parent {}, home {};
    return work_ >= 0 && ::fstatat(work_, "..", &parent, 0) == 0 && ::fstat(home_, &home) == 0 &&
           same_entry(parent, home);
}

void WorkDirectory::leave() {
    if (work_ < 0) return;
    if (empty_directory(work_, 0)) remove_emptied(home_, name_, work_);
    ::close(work_);
    work_ = -1;
}

std::vector<std::string> WorkDirectory::entries() const {
    std::vector<std::string> names;
    int listing = work_ >= 0 ? ::openat(work_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool WorkDirectory::holds_regular_file(const std::string& name) const {
    struct stat info {};
    return ::fstatat(work_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<File> WorkDirectory::open_for_reading(const std::string& name) const {
    return open_regular_at(work_, name, O_RDONLY);
}

bool WorkDirectory::clear_attributes(const std::string& name) const {
    struct stat info {};
    if (::fstatat(work_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    mode_t wanted = (info.st_mode & 07777) | S_IRUSR | S_IWUSR;
    if (wanted == (info.st_mode & 07777)) return true;
    // Should the entry have become a link since, the change fails instead of
    // reaching the link's target.
    return ::fchmodat(work_, name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

bool WorkDirectory::remove_entry(const std::string& name) const {
    if (work_ < 0) return false;
    if (::unlinkat(work_, name.c_str(), 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    int below = ::openat(work_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) return false;
    bool emptied = empty_directory(below, 0);
    ::close(below);
    return emptied && ::unlinkat(work_, name.c_str(), AT_REMOVEDIR) == 0;
}

bool WorkDirectory::make_symlink(const std::string& target, const std::string& name) const {
    return ::symlinkat(target.c_str(), work_, name.c_str()) == 0;
}

std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    if (!dir) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (keep && !keep(name))) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

namespace {

constexpr long lock_poll_nanoseconds = 100'000'000;
constexpr unsigned lock_polls_per_second = 10;

bool try_lock(int handle) {
    int result;
    do {
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

DirectoryLock::DirectoryLock() : handle_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (handle_ < 0) return;
    if (try_lock(handle_)) {
        held_ = true;
    } else if (errno != EWOULDBLOCK) {
        // A lock the system cannot give (no support for it) is no lock that
        // another run holds.
        ::close(handle_);
        handle_ = -1;
    }
}

DirectoryLock::~DirectoryLock() {
    if (handle_ >= 0) ::close(handle_);
}

bool DirectoryLock::wait(unsigned seconds) {
    if (held_ || handle_ < 0) return held_;
    for (unsigned poll = 0; poll < seconds * lock_polls_per_second; ++poll) {
        struct timespec pause {0, lock_poll_nanoseconds};
        ::nanosleep(&pause, nullptr);
        if (try_lock(handle_)) return held_ = true;
    }
    return false;
}

std::string current_directory_path() { return current_directory(); }

// ---------------------------------------------------------------------------
// Programs and processes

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

std::optional<std::string> find_program(const std::string& name, const std::string& home_directory) {
    if (name.empty() || name.find_first_of("*?[") != std::string::npos) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (!is_executable_file(name)) return std::nullopt;
        if (name.front() == '/') return name;
        std::string cwd = current_directory();
        if (cwd.empty()) return std::nullopt;
        return cwd + "/" + name;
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
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) return candidate;
    }
    if (home_directory.empty() || home_directory.front() != '/') return std::nullopt;
    std::string candidate = home_directory + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

namespace {

// Output read at one go; a program that writes without end is read in these
// steps between the checks of its time.
constexpr std::size_t output_step = 64 * 1024;
// What is still read from the pipe once the program has ended: what it wrote
// last, but not the flood of a child it left behind.
constexpr std::size_t output_after_end = 1024 * 1024;
// Without a handle that shows the end of a process, its end is looked for at
// least this often.
constexpr int exit_check_milliseconds = 10;

std::int64_t now_milliseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

} // namespace

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       ProgramLimits limits, const WorkDirectory* directory) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        result_ = {ProgramEnd::not_started, errno};
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
#if defined(__GLIBC__) || defined(__APPLE__)
    // The child alone changes directory: brisko's own current directory is
    // the same for every run, however many go on at once.
    if (directory) ::posix_spawn_file_actions_addfchdir_np(&actions, directory->native_handle());
#endif
    // A group of its own: the whole of it can be killed, and its kill(0)
    // reaches only itself. SIGPIPE is back to its default for the program (brisko
    // ignores it), SIGXFSZ stays ignored, and nothing is blocked.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults, none;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    int started;
    {
        ChildFileSizeLimit file_size(limits.file_size);
#if defined(__GLIBC__) || defined(__APPLE__)
        started = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
#else
        // Without a spawn action for it, brisko (which runs no threads)
        // enters the directory for the spawn and returns at once.
        int back = directory ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (directory && (back < 0 || ::fchdir(directory->native_handle()) != 0)) {
            started = errno;
        } else {
            started = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(),
                                    environ);
        }
        if (back >= 0) {
            ::fchdir(back);
            ::close(back);
        }
#endif
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(pipe_ends[1]);
    if (started != 0) {
        ::close(pipe_ends[0]);
        result_ = {ProgramEnd::not_started, started};
        return;
    }
    process_ = child;
    output_ = pipe_ends[0];
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
    exit_handle_ = open_exit_handle(child);
    if (limits.seconds > 0)
        deadline_ = now_milliseconds() + static_cast<std::int64_t>(limits.seconds) * 1000;
}

ProgramRun::~ProgramRun() {
    if (result_.end == ProgramEnd::running) finish(ProgramEnd::stopped, 0);
}

void ProgramRun::read_output(std::string& output, std::size_t most) {
    char buffer[4096];
    std::size_t taken = 0;
    while (output_ >= 0 && taken < most) {
        ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
            taken += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return;
        // End of file: nothing holds the pipe open any more.
        ::close(output_);
        output_ = -1;
    }
}

// Kills the group while the program is still a zombie at the latest, so that
// the group's number cannot have passed to another process yet, then reaps it.
void ProgramRun::finish(ProgramEnd end, int code) {
    ::kill(-process_, SIGKILL);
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
    if (output_ >= 0) ::close(output_);
    if (exit_handle_ >= 0) ::close(exit_handle_);
    output_ = exit_handle_ = -1;
}

bool ProgramRun::wait(std::string& output, int milliseconds) {
    if (result_.end != ProgramEnd::running) return false;
    if (stop_signal_noted != 0) {
        finish(ProgramEnd::stopped, stop_signal_noted);
        return false;
    }
    int timeout = milliseconds;
    if (deadline_ != 0) {
        std::int64_t left = deadline_ - now_milliseconds();
        if (left <= 0) {
            finish(ProgramEnd::timed_out, 0);
            return false;
        }
        if (left < timeout) timeout = static_cast<int>(left);
    }
    struct pollfd handles[2];
    nfds_t count = 0;
    if (output_ >= 0) handles[count++] = {output_, POLLIN, 0};
    if (exit_handle_ >= 0)
        handles[count++] = {exit_handle_, POLLIN, 0};
    else if (timeout > exit_check_milliseconds)
        timeout = exit_check_milliseconds;
    struct timespec wait_time {timeout / 1000, static_cast<long>(timeout % 1000) * 1000000};
    // The stop signals are let through only while waiting, so that one that
    // arrives just before the wait still ends it at once.
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int number : stop_signal_numbers) ::sigdelset(&mask, number);
    int ready = ::ppoll(handles, count, &wait_time, &mask);
    if (ready < 0 && errno == EINTR && stop_signal_noted != 0) {
        finish(ProgramEnd::stopped, stop_signal_noted);
        return false;
    }
    read_output(output, output_step);
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == process_) {
        read_output(output, output_after_end);
        finish(ProgramEnd::exited, 0);
        return false;
    }
    return true;
}

void ProgramRun::wait_for_any(const std::vector<ProgramRun*>& runs, int milliseconds) {
    int timeout = milliseconds;
    std::vector<struct pollfd> handles;
    handles.reserve(runs.size() * 2);
    std::int64_t now = now_milliseconds();
    for (const ProgramRun* run : runs) {
        if (run->result_.end != ProgramEnd::running) return;
        if (run->deadline_ != 0) {
            std::int64_t left = run->deadline_ - now;
            if (left <= 0) return;
            if (left < timeout) timeout = static_cast<int>(left);
        }
        if (run->output_ >= 0) handles.push_back({run->output_, POLLIN, 0});
        if (run->exit_handle_ >= 0)
            handles.push_back({run->exit_handle_, POLLIN, 0});
        else if (timeout > exit_check_milliseconds)
            timeout = exit_check_milliseconds;
    }
    if (stop_signal_noted != 0) return;
    struct timespec wait_time {timeout / 1000, static_cast<long>(timeout % 1000) * 1000000};
    // The stop signals are let through only while waiting, as in wait().
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int number : stop_signal_numbers) ::sigdelset(&mask, number);
    ::ppoll(handles.data(), handles.size(), &wait_time, &mask);
}

// ---------------------------------------------------------------------------
// Signals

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
        // Lets a pending one in, to be noted.
        sigset_t stops = stop_signal_set();
        ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    }
    return stop_signal_noted;
}

bool leads_to_regular_file(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool disk_nearly_full(std::uint64_t margin) {
    struct statvfs info {};
    if (::statvfs(".", &info) != 0) return false;
    // Root may use the blocks kept back for it; everyone else may not.
    std::uint64_t blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    std::uint64_t inodes = ::geteuid() == 0 ? info.f_ffree : info.f_favail;
    // A file system that counts no inodes (some report 0 of 0) has no limit there.
    bool out_of_inodes = info.f_files > 0 && inodes == 0;
    return blocks * info.f_frsize < margin || out_of_inodes;
}

std::string error_text(int number) { return std::strerror(number); }

std::string signal_text(int number) {
    const char* text = ::strsignal(number);
    return text ? text : "unknown signal";
}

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

// ---------------------------------------------------------------------------
// Memory and the terminal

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

bool output_is_utf8_terminal() {
    if (!::isatty(STDOUT_FILENO)) return false;
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

bool error_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

bool locale_is_utf8() {
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

} // namespace brisko::platform
