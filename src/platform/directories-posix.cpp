// Directories on POSIX systems (see directories.h). Every listing reads
// through an EntryReader; every directory below one that is held is reached
// through its parent's handle, never by a path a link could redirect.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix_support.h"

namespace brisko::platform {

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t private_directory_mode = 0700;
// Deeper trees than this are left in place rather than holding a handle per
// level without bound.
constexpr int deepest_removal = 64;

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool is_private_directory(int handle) {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == effective_user() && (info.st_mode & 07777) == private_directory_mode;
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mark that a work directory gets the moment it is made: a file that
// only the run which made the directory can have created in it (exclusively,
// while the directory was its own at mode 0700). A directory of the work
// directories' name pattern that lacks it is not a work directory, whoever
// renamed it into the pattern.
constexpr const char* work_mark_name = ".brisko-work-directory";
constexpr mode_t work_mark_mode = 0600;

bool make_work_mark(int directory) {
    int handle = ::openat(directory, work_mark_name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, work_mark_mode);
    if (handle < 0) return false;
    // Its mode whatever the umask, so that the next run knows it.
    bool made = ::fchmod(handle, work_mark_mode) == 0;
    return ::close(handle) == 0 && made;
}

// The mark, opened without following a link and checked on its handle: a
// regular file of the effective user's, with no other name.
bool has_work_mark(int directory) {
    int handle = ::openat(directory, work_mark_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat info {};
    bool marked = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) &&
                  info.st_uid == effective_user() && info.st_nlink == 1 &&
                  (info.st_mode & 07777) == work_mark_mode;
    ::close(handle);
    return marked;
}

// Empties the open directory through handles only: every entry is unlinked
// where it is, and a subdirectory is opened without following a link.
bool empty_directory(int handle, int depth) {
    std::vector<std::string> names;
    {
        EntryReader reader(handle, EntryReader::Start::shared);
        if (!reader.open()) return false;
        while (const struct dirent* entry = reader.next())
            names.emplace_back(entry->d_name);
    }
    bool emptied = true;
    for (const auto& name : names) {
        if (::unlinkat(handle, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            emptied = false;
            continue;
        }
        int below = ::openat(handle, name.c_str(), directory_flags | O_NOFOLLOW);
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
    struct stat entry {
    }, opened{};
    if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(handle, &opened) != 0 || !same_entry(entry, opened))
        return false;
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The listing

EntryReader::EntryReader() : dir_(::opendir(".")) {}

// fdopendir takes over the handle it is given, so it gets one of its own: a
// handle opened again needs the right to search the directory, a copy (whose
// position is the original's) only the right to read it, which is all that a
// directory an archiver left without x permission still gives.
EntryReader::EntryReader(int directory, Start start) {
    if (directory < 0) return;
    int copy =
        start == Start::shared ? ::dup(directory) : ::openat(directory, ".", directory_flags);
    if (copy < 0) return;
    dir_ = ::fdopendir(copy);
    if (!dir_) {
        int error = errno;
        ::close(copy);
        errno = error;
    }
}

EntryReader::~EntryReader() {
    if (dir_) ::closedir(dir_);
}

const struct dirent* EntryReader::next() {
    if (!dir_) return nullptr;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir_);
        if (!entry) {
            error_ = errno;
            return nullptr;
        }
        // "." and ".." are directories: a file's entry needs no look at its name.
        bool may_be_dots = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (!may_be_dots || !is_dot_or_dot_dot(entry->d_name)) return entry;
    }
}

// ---------------------------------------------------------------------------
// The scan of the current directory

DirectorySearch::DirectorySearch() : reader_(std::make_unique<EntryReader>()) {}

DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::is_guarded_link(const std::string& name) {
    if (effective_user() != 0) return false;
    struct stat link {
    }, target{};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    return ::stat(name.c_str(), &target) != 0 || link.st_uid != target.st_uid;
}

std::optional<std::string> DirectorySearch::next() {
    guarded_link_ = false;
    for (;;) {
        const struct dirent* entry = reader_->next();
        if (!entry) return std::nullopt;
        unsigned char type = entry->d_type;
        if (type == DT_REG) return std::string(entry->d_name);
        struct stat own {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(reader_->handle(), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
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
        if (::fstatat(reader_->handle(), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        // The superuser follows a link only where its owner owns the target
        // too: anyone who can write the directory can link a file that only
        // the superuser may read.
        if (effective_user() == 0) {
            if (own.st_ino == 0 &&
                ::fstatat(reader_->handle(), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            guarded_link_ = own.st_uid != info.st_uid;
        }
        return std::string(entry->d_name);
    }
}

std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names;
    EntryReader reader;
    while (const struct dirent* entry = reader.next()) {
        std::string_view name = entry->d_name;
        if (keep && !keep(name)) continue;
        names.emplace_back(name);
    }
    return names;
}

std::string current_directory_path() {
    return current_directory();
}

// ---------------------------------------------------------------------------
// Work directories

bool remove_private_directory(const std::string& name) {
    int handle = ::open(name.c_str(), directory_flags | O_NOFOLLOW);
    if (handle < 0) return false;
    bool removed = is_private_directory(handle) && has_work_mark(handle) &&
                   empty_directory(handle, 0) && remove_emptied(AT_FDCWD, name, handle);
    ::close(handle);
    return removed;
}

WorkDirectory::WorkDirectory(const std::string& prefix) {
#if defined(O_PATH)
    // A directory the process may search but not read can still be used.
    home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    home_ = ::open(".", directory_flags);
#endif
    if (home_ < 0) {
        error_ = errno;
        return;
    }
    std::string pattern = prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error_ = errno;
        return;
    }
    name_ = pattern;
    // Between the mkdtemp and the open another user may have renamed the
    // new directory and put one of their own in its place: the checks are
    // made on the handle that is then used.
    int handle = ::openat(home_, name_.c_str(), directory_flags | O_NOFOLLOW);
    if (handle < 0) {
        error_ = errno;
        return;
    }
    if (!is_private_directory(handle) || !make_work_mark(handle)) {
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
    struct stat parent {
    }, home{}, held{}, named{};
    return work_ >= 0 && ::fstat(work_, &held) == 0 && held.st_nlink > 0 &&
           ::fstatat(work_, "..", &parent, 0) == 0 && ::fstat(home_, &home) == 0 &&
           same_entry(parent, home) &&
           ::fstatat(home_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_entry(named, held);
}

void WorkDirectory::leave() {
    if (work_ < 0) return;
    if (empty_directory(work_, 0)) remove_emptied(home_, name_, work_);
    ::close(work_);
    work_ = -1;
}

std::vector<std::string> WorkDirectory::entries() const {
    std::vector<std::string> names;
    EntryReader reader(work_, EntryReader::Start::reopened);
    while (const struct dirent* entry = reader.next())
        names.emplace_back(entry->d_name);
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
    int below = ::openat(work_, name.c_str(), directory_flags | O_NOFOLLOW);
    if (below < 0) return false;
    bool emptied = empty_directory(below, 0);
    ::close(below);
    return emptied && ::unlinkat(work_, name.c_str(), AT_REMOVEDIR) == 0;
}

bool WorkDirectory::make_symlink(const std::string& target, const std::string& name) const {
    return ::symlinkat(target.c_str(), work_, name.c_str()) == 0;
}

// ---------------------------------------------------------------------------
// The lock

namespace {

constexpr long lock_poll_nanoseconds = 100'000'000;
constexpr unsigned lock_polls_per_second = 10;
constexpr mode_t lock_file_mode = 0600;
/// The superuser's lock directory: /run is the superuser's alone.
constexpr const char* superuser_lock_directory = "/run/brisko";
constexpr const char* own_lock_directory = "brisko";
constexpr const char* runtime_variable = "XDG_RUNTIME_DIR";
constexpr const char* temporary_variable = "TMPDIR";
constexpr const char* temporary_default = "/tmp";

bool try_lock(int handle) {
    int result;
    do {
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// A directory that this user alone may enter: owned by the effective user,
// nothing for group or others, checked on the open handle.
bool is_own_closed_directory(int handle) {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == effective_user() && (info.st_mode & 077) == 0;
}

// Opens the directory name of parent (made with mode 0700 when missing),
// never through a link, when it is this user's closed directory; -1 else.
int open_own_directory(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), private_directory_mode) != 0 && errno != EEXIST) return -1;
    int handle = ::openat(parent, name.c_str(), directory_flags | O_NOFOLLOW);
    if (handle < 0) return -1;
    if (is_own_closed_directory(handle)) return handle;
    ::close(handle);
    return -1;
}

std::string absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

// Where this user's locks lie, as an open handle: for the superuser
// /run/brisko; for another user "brisko" in the private runtime directory
// the session gives, else a directory "brisko-UID" of its own in the
// temporary directory. -1 when none can be had.
int open_lock_directory() {
    if (effective_user() == 0) return open_own_directory(AT_FDCWD, superuser_lock_directory);
    std::string runtime = absolute_variable(runtime_variable);
    if (!runtime.empty()) {
        int parent = ::open(runtime.c_str(), directory_flags);
        if (parent >= 0) {
            int handle = is_own_closed_directory(parent)
                             ? open_own_directory(parent, own_lock_directory)
                             : -1;
            ::close(parent);
            if (handle >= 0) return handle;
        }
    }
    std::string temporary = absolute_variable(temporary_variable);
    if (temporary.empty()) temporary = temporary_default;
    int parent = ::open(temporary.c_str(), directory_flags);
    if (parent < 0) return -1;
    int handle = open_own_directory(
        parent, std::string(own_lock_directory) + "-" +
                    std::to_string(static_cast<unsigned long>(effective_user())));
    ::close(parent);
    return handle;
}

// The lock file's name: the archive directory's device and inode.
std::string lock_key(const struct stat& directory) {
    char key[64];
    std::snprintf(key, sizeof key, "%llx-%llx.lock",
                  static_cast<unsigned long long>(directory.st_dev),
                  static_cast<unsigned long long>(directory.st_ino));
    return key;
}

} // namespace

DirectoryLock::DirectoryLock() {
    struct stat here {};
    if (::stat(".", &here) != 0) return;
    place_ = open_lock_directory();
    if (place_ >= 0) {
        key_ = lock_key(here);
        if (!open_lock_file()) return;
    } else {
        // Without a lock directory of its own, the lock is the directory's,
        // which anyone who may read it can take too: it is waited for only
        // so long.
        handle_ = ::open(".", directory_flags);
        if (handle_ < 0) return;
    }
    if (take() || handle_ < 0) return;
    if (errno != EWOULDBLOCK) {
        // A lock the system cannot give (no support for it) is no lock that
        // another run holds.
        ::close(handle_);
        handle_ = -1;
    }
}

bool DirectoryLock::open_lock_file() {
    if (handle_ >= 0) ::close(handle_);
    handle_ =
        ::openat(place_, key_.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, lock_file_mode);
    struct stat info {};
    if (handle_ >= 0 && ::fstat(handle_, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == effective_user())
        return true;
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    return false;
}

// A lock file is removed by the run that held it last, so the one a waiting
// run has taken may since have lost its name: it counts only while its name
// still leads to it, and a new one is made and taken otherwise.
bool DirectoryLock::take() {
    for (;;) {
        if (!try_lock(handle_)) return false;
        if (place_ < 0) return held_ = true;
        struct stat held {
        }, named{};
        if (::fstat(handle_, &held) == 0 &&
            ::fstatat(place_, key_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_entry(held, named))
            return held_ = true;
        if (!open_lock_file()) return false;
    }
}

DirectoryLock::~DirectoryLock() {
    // Removed while still held, so that no other run can have taken it.
    if (held_ && place_ >= 0) ::unlinkat(place_, key_.c_str(), 0);
    if (handle_ >= 0) ::close(handle_);
    if (place_ >= 0) ::close(place_);
}

bool DirectoryLock::wait(unsigned seconds) {
    if (held_ || handle_ < 0) return held_;
    for (unsigned poll = 0; poll < seconds * lock_polls_per_second; ++poll) {
        struct timespec pause {
            0, lock_poll_nanoseconds
        };
        ::nanosleep(&pause, nullptr);
        if (take()) return true;
        if (handle_ < 0) return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The walk of a tree

namespace {

DirectoryError directory_error(int error_number) {
    // A link in the way reads as "not a directory", which it is.
    if (error_number == ELOOP) error_number = ENOTDIR;
    return {error_text(error_number), error_number == ENOENT || error_number == ENOTDIR};
}

} // namespace

DirectoryHandle::~DirectoryHandle() {
    if (handle_ >= 0) ::close(handle_);
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

std::optional<DirectoryHandle> open_named_directory(const std::string& path,
                                                    DirectoryError& error) {
    int handle = ::open(path.c_str(), directory_flags);
    if (handle < 0) {
        error = directory_error(errno);
        return std::nullopt;
    }
    return DirectoryHandle(handle);
}

std::optional<DirectoryHandle> open_subdirectory(const DirectoryHandle& parent,
                                                 const std::string& name, DirectoryError& error) {
    int handle = ::openat(parent.native_handle(), name.c_str(), directory_flags | O_NOFOLLOW);
    if (handle < 0) {
        error = directory_error(errno);
        return std::nullopt;
    }
    return DirectoryHandle(handle);
}

bool list_directory(const DirectoryHandle& directory, std::vector<TreeEntry>& entries,
                    DirectoryError& error) {
    entries.clear();
    EntryReader reader(directory.native_handle(), EntryReader::Start::reopened);
    if (!reader.open()) {
        error = directory_error(errno);
        return false;
    }
    while (const struct dirent* entry = reader.next()) {
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(directory.native_handle(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) ==
                0) {
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
        }
        EntryKind kind = type == DT_DIR   ? EntryKind::directory
                         : type == DT_REG ? EntryKind::regular_file
                                          : EntryKind::other;
        entries.push_back({entry->d_name, kind});
    }
    if (reader.error() != 0) {
        error = directory_error(reader.error());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The measure of a work directory

namespace {

// Adds what the open directory holds to usage, and what its subdirectories
// hold, one handle per level; false once a bound is passed.
bool measure_below(int handle, int depth, const DirectoryUsage& bounds, DirectoryUsage& usage,
                   std::string_view leave_out) {
    EntryReader reader(handle, EntryReader::Start::reopened);
    while (const struct dirent* entry = reader.next()) {
        if (depth == 0 && entry->d_name == leave_out) continue;
        if (++usage.entries > bounds.entries) return false;
        unsigned char type = entry->d_type;
        if (type == DT_REG || type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(reader.handle(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(info.st_mode)) {
                usage.bytes += static_cast<std::uint64_t>(info.st_size);
                if (usage.bytes > bounds.bytes) return false;
                continue;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type != DT_DIR) continue;
        std::uint64_t level = static_cast<std::uint64_t>(depth) + 1;
        if (level > usage.levels) usage.levels = level;
        if (usage.levels > bounds.levels) return false;
        int below = ::openat(reader.handle(), entry->d_name, directory_flags | O_NOFOLLOW);
        if (below < 0) continue;
        bool within = measure_below(below, depth + 1, bounds, usage, {});
        ::close(below);
        if (!within) return false;
    }
    return true;
}

} // namespace

DirectoryUsage measure_work_directory(const WorkDirectory& work, const DirectoryUsage& bounds,
                                      std::string_view leave_out) {
    DirectoryUsage usage;
    if (work.native_handle() >= 0) measure_below(work.native_handle(), 0, bounds, usage, leave_out);
    return usage;
}

namespace {

// One directory on the way down an emptying: its name in its parent, its
// identity, and its entries as first listed, with how far they are done.
struct EmptyingLevel {
    std::string name;
    struct stat identity {};
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Opens a directory an archiver left, for emptying: one it left without
// permission for its owner to list or change it gets them back, by its
// handle, or by its entry (never through a link) where even the open is
// refused.
int open_for_emptying(int parent, const std::string& name) {
    int below = ::openat(parent, name.c_str(), directory_flags | O_NOFOLLOW);
    if (below < 0 && errno == EACCES &&
        ::fchmodat(parent, name.c_str(), private_directory_mode, AT_SYMLINK_NOFOLLOW) == 0)
        below = ::openat(parent, name.c_str(), directory_flags | O_NOFOLLOW);
    if (below < 0) return -1;
    struct stat info {};
    if (::fstat(below, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(below, (info.st_mode & 07777) | S_IRWXU);
    return below;
}

std::vector<std::string> listed_names(int handle) {
    std::vector<std::string> names;
    EntryReader reader(handle, EntryReader::Start::reopened);
    while (const struct dirent* entry = reader.next())
        names.emplace_back(entry->d_name);
    return names;
}

} // namespace

bool empty_work_directory(const WorkDirectory& work, std::string_view keep) {
    int top = work.native_handle();
    if (top < 0) return false;
    // However deep the tree, two handles at most: down by openat, never
    // through a link, and up by "..", which must be the very directory the
    // way down came through.
    std::vector<EmptyingLevel> levels(1);
    if (::fstat(top, &levels[0].identity) != 0) return false;
    levels[0].names = listed_names(top);
    int current = ::dup(top);
    if (current < 0) return false;
    bool emptied = true;
    while (current >= 0) {
        EmptyingLevel& level = levels.back();
        if (level.next < level.names.size()) {
            const std::string& name = level.names[level.next++];
            if (levels.size() == 1 && name == keep) continue;
            if (::unlinkat(current, name.c_str(), 0) == 0) continue;
            if (errno != EISDIR && errno != EPERM) {
                emptied = false;
                continue;
            }
            if (::unlinkat(current, name.c_str(), AT_REMOVEDIR) == 0) continue;
            int below = open_for_emptying(current, name);
            EmptyingLevel down;
            down.name = name;
            if (below < 0 || ::fstat(below, &down.identity) != 0) {
                if (below >= 0) ::close(below);
                emptied = false;
                continue;
            }
            down.names = listed_names(below);
            ::close(current);
            current = below;
            levels.push_back(std::move(down));
            continue;
        }
        if (levels.size() == 1) break;
        int up = ::openat(current, "..", directory_flags);
        struct stat up_identity {};
        EmptyingLevel done = std::move(levels.back());
        levels.pop_back();
        ::close(current);
        current = -1;
        if (up < 0 || ::fstat(up, &up_identity) != 0 ||
            !same_entry(up_identity, levels.back().identity)) {
            if (up >= 0) ::close(up);
            return false;
        }
        current = up;
        // Removed only while its entry is still the directory just emptied.
        struct stat entry {};
        if (::fstatat(current, done.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_entry(entry, done.identity) ||
            ::unlinkat(current, done.name.c_str(), AT_REMOVEDIR) != 0)
            emptied = false;
    }
    if (current >= 0) ::close(current);
    return emptied;
}

} // namespace brisko::platform
