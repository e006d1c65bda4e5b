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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Opens a regular file, refusing links, devices, pipes and directories. The
// open does not block on a FIFO, and the check is made on the open handle.
std::unique_ptr<File> open_regular(const std::string& name, int flags) {
    int handle = open_no_follow(name, flags | O_NONBLOCK);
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

std::optional<TemporaryFile> create_temporary_file(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle < 0) return std::nullopt;
    return TemporaryFile{std::make_unique<File>(handle), pattern};
}

bool delete_file(const std::string& name) { return ::unlink(name.c_str()) == 0; }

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
    return ::rename(from.c_str(), to.c_str()) == 0;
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

// ---------------------------------------------------------------------------
// Directories

DirectorySearch::DirectorySearch() : handle_(::opendir(".")) {}

DirectorySearch::~DirectorySearch() {
    if (handle_) ::closedir(static_cast<DIR*>(handle_));
}

std::optional<std::string> DirectorySearch::next() {
    if (!handle_) return std::nullopt;
    DIR* dir = static_cast<DIR*>(handle_);
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) return std::nullopt;
        unsigned char type = entry->d_type;
        if (type == DT_REG) return std::string(entry->d_name);
        if (type != DT_LNK && type != DT_UNKNOWN) continue;
        // A link counts when it leads to a regular file; stat follows it.
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            return std::string(entry->d_name);
    }
}

bool make_directory(const std::string& name) { return ::mkdir(name.c_str(), 0700) == 0; }

bool enter_directory(const std::string& name) {
    int handle = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return false;
    bool entered = ::fchdir(handle) == 0;
    ::close(handle);
    return entered;
}

bool leave_to_parent() { return ::chdir("..") == 0; }

bool remove_directory(const std::string& name) { return ::rmdir(name.c_str()) == 0; }

std::vector<std::string> list_entries() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    if (!dir) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

DirectoryLock::DirectoryLock() : handle_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (handle_ < 0) return;
    int result;
    do {
        result = ::flock(handle_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

DirectoryLock::~DirectoryLock() {
    if (handle_ >= 0) ::close(handle_);
}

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

std::optional<std::string> find_program(const std::string& name) {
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
    return std::nullopt;
}

int run_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    int started = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

} // namespace brisko::platform
