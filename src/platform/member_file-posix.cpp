// The POSIX side of member_file.h.
#include "platform/member_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brisko::platform {

std::unique_ptr<File> open_archive_file(const std::string& name) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0) return nullptr;
    auto file = std::make_unique<File>(handle);
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    return file;
}

long read_at(File& file, std::uint64_t offset, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = ::pread(file.native_handle(), data + done, size - done,
                                static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return -1;
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return static_cast<long>(done);
}

std::uint64_t file_size(File& file) {
    struct stat info {};
    if (::fstat(file.native_handle(), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<TemporaryFile> create_member_file(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600 and passes the
    // further flags through.
    int handle = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (handle < 0) return std::nullopt;
    return TemporaryFile{std::make_unique<File>(handle), pattern};
}

bool set_modification_seconds(File& file, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return ::futimens(file.native_handle(), times) == 0;
}

bool publish_file(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link never replaces
    // an existing entry either, and the temporary name goes afterwards.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace brisko::platform
