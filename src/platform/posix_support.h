// What the -posix.cpp files of the platform layer share among themselves:
// never included outside src/platform.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace brisko::platform {

// ---------------------------------------------------------------------------
// Stop signals (signals-posix.cpp)

/// The stop signal noted while deferred, or 0.
extern volatile std::sig_atomic_t stop_signal_noted;
/// The stop signals: an interrupt, a termination, a hang-up.
sigset_t stop_signal_set();
/// The temporary file that a stop signal removes: the last one made that was
/// neither renamed nor deleted since.
void note_temporary(const std::string& name);
void forget_temporary(const std::string& name);
/// ppoll on handles for at most milliseconds, the stop signals let through
/// only while it waits, so that one that arrives just before the wait still
/// ends it at once: -1 with errno EINTR then.
int wait_letting_stops_in(struct pollfd* handles, nfds_t count, int milliseconds);

// ---------------------------------------------------------------------------
// Time (time-posix.cpp)

/// Seconds since the epoch as packed local time.
PackedTime pack_local(std::time_t seconds);
/// Packed local time as seconds since the epoch; nullopt when the system
/// cannot tell.
std::optional<std::time_t> local_seconds(PackedTime stamp);

// ---------------------------------------------------------------------------
// Files (files-posix.cpp)

/// The effective user of this process, asked of the system once: brisko
/// never changes it, and the look before every archiver run asks for it.
uid_t effective_user();
/// A handle opened without blocking, as a File when it is a regular file
/// (blocking from then on); closed otherwise.
std::unique_ptr<File> regular_file(int handle);
/// Opens a regular file of the directory behind handle (AT_FDCWD: the
/// current one), refusing links, devices, pipes and directories, without
/// blocking on a FIFO; the check is made on the open handle.
std::unique_ptr<File> open_regular_at(int directory, const std::string& name, int flags);
/// The identity that a stat gives.
FileIdentity identity_of(const struct stat& info);
/// The absolute path of the current directory; empty when it cannot be told.
std::string current_directory();

// ---------------------------------------------------------------------------
// Directories (directories-posix.cpp)

/// A listing of a directory, "." and ".." left out: every listing of the
/// POSIX side reads through one.
class EntryReader {
  public:
    /// The current directory.
    EntryReader();
    /// How a listing of an open handle reads it.
    enum class Start {
        reopened, ///< through a handle of its own, opened again by ".", from the top
        shared,   ///< through a copy that shares the position of a handle never read
    };
    /// The directory behind an open handle; the handle stays the caller's.
    EntryReader(int directory, Start start);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    /// False when the directory could not be opened (errno tells why).
    bool open() const { return dir_ != nullptr; }
    /// The next entry, or null at the end or on an error (error() tells).
    const struct dirent* next();
    /// The system's error number of a failed read, or 0.
    int error() const { return error_; }
    /// A handle of the directory being read, for lookups beside it.
    int handle() const { return ::dirfd(dir_); }

  private:
    DIR* dir_ = nullptr;
    int error_ = 0;
};

} // namespace brisko::platform
