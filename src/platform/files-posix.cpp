// Files on POSIX systems (Linux first, macOS where it costs nothing). Only
// truly system-dependent code lives here; the rules it keeps are stated
// beside each function in files.h.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix_support.h"

namespace brisko::platform {

namespace {

constexpr int nftw_descriptors = 16;
constexpr unsigned superuser = 0;
// As many links as the system itself follows in one path.
constexpr int most_links_followed = 40;
/// The permission bits a new file may take over from the old one: never
/// set-user-id, set-group-id or sticky.
constexpr mode_t plain_permission_bits = 0777;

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
    return regular_file(open_no_follow(name, flags | O_NONBLOCK));
}

std::int64_t nanoseconds(const struct timespec& time) {
    constexpr std::int64_t per_second = 1000000000;
    return static_cast<std::int64_t>(time.tv_sec) * per_second + time.tv_nsec;
}

// What keeps the entry name from guarding the superuser's reads (owned by
// the superuser, and writable by no one else); empty when nothing does.
std::string unguarded(const std::string& name, const struct stat& info) {
    if (info.st_uid != superuser)
        return name + " belongs to user " + std::to_string(info.st_uid) + ", not to root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return name + " is writable by " + ((info.st_mode & S_IWOTH) ? "others" : "its group") +
           " (mode " + mode + ")";
}

bool failed(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

// The parts of a path, last first, for a walk that takes them from the back.
void push_parts(std::string_view path, std::vector<std::string>& parts) {
    std::vector<std::string> ahead;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) ahead.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    parts.insert(parts.end(), ahead.rbegin(), ahead.rend());
}

// Walks path from the root as the system resolves it, every link followed
// and the directories on the way to its target walked too, and tells whether
// every directory met is owned by the superuser and writable by no one else:
// then no one else can have put or turned any entry on the way. end is what
// the path leads to. A guarded directory's entries change only by the
// superuser's hand, so the walk by names cannot be raced.
bool way_is_guarded(const std::string& path, struct stat& end, std::string& why) {
    std::vector<std::string> parts;
    push_parts(path.starts_with('/') ? path : current_directory() + "/" + path, parts);
    std::vector<std::string> reached; // the real directories from the root down
    auto here = [&reached] {
        std::string joined;
        for (const auto& name : reached)
            joined += "/" + name;
        return joined.empty() ? std::string("/") : joined;
    };
    struct stat info {};
    if (::lstat("/", &info) != 0) return failed(why, "/: " + error_text(errno));
    if (why = unguarded("/", info); !why.empty()) return false;
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.back());
        parts.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (!reached.empty()) reached.pop_back();
            continue;
        }
        std::string entry = here() + (reached.empty() ? "" : "/") + part;
        if (::lstat(entry.c_str(), &info) != 0)
            return failed(why, entry + ": " + error_text(errno));
        if (S_ISLNK(info.st_mode)) {
            if (++links > most_links_followed)
                return failed(why, entry + ": too many links on the way");
            std::string target(path_max, '\0');
            ssize_t length = ::readlink(entry.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
                return failed(why, entry + ": the link cannot be read");
            target.resize(static_cast<std::size_t>(length));
            if (target.starts_with('/')) reached.clear();
            push_parts(target, parts);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (why = unguarded(entry, info); !why.empty()) return false;
            reached.push_back(std::move(part));
            continue;
        }
        // Anything but a directory ends the way.
        if (!parts.empty()) return failed(why, entry + ": not a directory");
        end = info;
        return true;
    }
    return failed(why, path + ": a directory, not a file");
}

} // namespace

uid_t effective_user() {
    static const uid_t user = ::geteuid();
    return user;
}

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

std::unique_ptr<File> open_regular_at(int directory, const std::string& name, int flags) {
    int handle;
    do {
        handle = ::openat(directory, name.c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    return regular_file(handle);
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

std::string current_directory() {
    std::string buffer(path_max, '\0');
    if (!::getcwd(buffer.data(), buffer.size())) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// ---------------------------------------------------------------------------
// Open files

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
        // A write that takes nothing has found no room.
        if (count == 0) errno = ENOSPC;
        if (count <= 0) return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool File::sync() {
    return ::fsync(handle_) == 0;
}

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
    auto seconds = local_seconds(stamp);
    if (!seconds) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = *seconds;
    times[1].tv_nsec = 0;
    return ::futimens(handle_, times) == 0;
}

bool File::is_writable_regular_file() {
    struct stat info {};
    return ::fstat(handle_, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR);
}

std::optional<FileIdentity> File::identity() {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return std::nullopt;
    return identity_of(info);
}

std::unique_ptr<File> open_for_reading(const std::string& name) {
    return open_regular(name, O_RDONLY);
}

std::unique_ptr<File> open_for_update(const std::string& name) {
    return open_regular(name, O_RDWR);
}

std::unique_ptr<File> open_for_reading_through_links(const std::string& path, std::string* why) {
    int handle;
    do {
        handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (handle < 0 && errno == EINTR);
    int error = errno;
    auto file = regular_file(handle);
    if (!file && why) *why = handle < 0 ? error_text(error) : "not a regular file";
    return file;
}

bool configuration_is_trusted(File& file, const std::string& path, std::string* why) {
    if (effective_user() != superuser) return true;
    std::string unused;
    std::string& reason = why ? *why : unused;
    std::string directory = path.substr(0, path.find_last_of('/') + 1);
    struct stat info {
    }, place{}, end{};
    if (::fstat(file.native_handle(), &info) != 0)
        return failed(reason, path + ": " + error_text(errno));
    if (reason = unguarded(path, info); !reason.empty()) return false;
    std::string shown =
        directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory;
    if (::stat(directory.c_str(), &place) != 0)
        return failed(reason, shown + ": " + error_text(errno));
    if (!S_ISDIR(place.st_mode)) return failed(reason, shown + ": not a directory");
    if (reason = unguarded(shown, place); !reason.empty()) return false;
    if (!way_is_guarded(path, end, reason)) return false;
    if (!S_ISREG(end.st_mode) || end.st_dev != info.st_dev || end.st_ino != info.st_ino)
        return failed(reason, path + " no longer leads to the file that was opened");
    return true;
}

// ---------------------------------------------------------------------------
// Entries of the current directory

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

bool carry_attributes_over(const std::string& old_name, File& new_file) {
    struct stat old {};
    bool have_old = ::lstat(old_name.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A file that root rewrites in a user's directory stays that user's; a
    // process that may not give it away keeps it, which costs nothing. A new
    // one that root makes there is that user's as well, so that the BBS or
    // a file manager of the directory's owner can edit it in place. The
    // owner goes first: changing it clears set-id bits.
    struct stat directory {};
    if (have_old)
        ::fchown(new_file.native_handle(), old.st_uid, old.st_gid);
    else if (effective_user() == superuser && ::stat(".", &directory) == 0)
        ::fchown(new_file.native_handle(), directory.st_uid, directory.st_gid);
    mode_t bits;
    if (have_old) {
        bits = old.st_mode & 07777 & plain_permission_bits;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        bits = 0666 & ~mask;
    }
    return ::fchmod(new_file.native_handle(), bits) == 0;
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

bool is_regular_file(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool entry_exists(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
}

bool delete_own_file(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != effective_user())
        return false;
    return ::unlink(name.c_str()) == 0;
}

std::optional<FileIdentity> entry_identity(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

bool leads_to_regular_file(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool disk_nearly_full(std::uint64_t margin) {
    struct statvfs info {};
    if (::statvfs(".", &info) != 0) return false;
    // What may be allocated, for root as for everyone: the free blocks that
    // f_bfree counts include some that no one can have (ext4 keeps a pool of
    // clusters back for itself), and a member written into them would be
    // cut short.
    std::uint64_t blocks = info.f_bavail;
    std::uint64_t inodes = info.f_favail;
    // A file system that counts no inodes (some report 0 of 0) has no limit there.
    bool out_of_inodes = info.f_files > 0 && inodes == 0;
    return blocks * info.f_frsize < margin || out_of_inodes;
}

int last_error() {
    return errno;
}

} // namespace brisko::platform
