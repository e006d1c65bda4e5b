// The operating-system services of brisko-tree: walking directories through
// open handles without following links, starting a program in one of them
// with its output in pipes, and watching several such programs at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::platform {

/// An open directory. The walk and the runs reach every directory through
/// its parent's handle, so a directory that is renamed or replaced by a link
/// while the walk goes on is never entered through the link.
class DirectoryHandle {
  public:
    DirectoryHandle() = default;
    explicit DirectoryHandle(int handle) : handle_(handle) {}
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept : handle_(other.handle_) {
        other.handle_ = -1;
    }
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int native_handle() const { return handle_; }

  private:
    int handle_ = -1;
};

/// Why a directory could not be opened or read: the system's words, and
/// whether it is simply gone (removed, or replaced by a link or a file).
struct DirectoryError {
    std::string reason;
    bool gone = false;
};

/// Opens a directory the user named; a symbolic link to a directory is
/// followed here, at the top only.
std::optional<DirectoryHandle> open_named_directory(const std::string& path, DirectoryError& error);
/// Opens the subdirectory name of parent; a symbolic link, or anything else
/// that is not a directory, is not opened.
std::optional<DirectoryHandle> open_subdirectory(const DirectoryHandle& parent,
                                                 const std::string& name, DirectoryError& error);

/// What an entry is, by the entry itself (a link is a link, never its target).
enum class EntryKind { directory, regular_file, other };
struct TreeEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
};
/// The entries of an open directory, "." and ".." left out, in the order the
/// system yields them; false (and error set) when it cannot be read.
bool list_directory(const DirectoryHandle& directory, std::vector<TreeEntry>& entries,
                    DirectoryError& error);

/// A program started by spawn_in_directory: its process and the reading
/// ends of the pipes that are its standard output and standard error.
struct ChildProcess {
    int pid = -1;
    int output = -1;
    int errors = -1;
};
/// Starts program (an absolute path) with exactly the given argument list,
/// no shell, in directory, with standard input from the null device and
/// standard output and error each into a pipe of its own (read ends not
/// blocking). The child gets the environment and the default action of
/// every signal; it inherits no other handle of this process.
std::optional<ChildProcess> spawn_in_directory(const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const DirectoryHandle& directory,
                                               std::string& error);

/// Waits until one of handles can be read (or is at its end) or timeout_ms
/// passes; ready gets one flag per handle.
void wait_for_input(const std::vector<int>& handles, int timeout_ms, std::vector<bool>& ready);
/// What one read of a pipe gave.
enum class ReadResult { data, nothing_yet, end };
/// Appends what the pipe holds now to into, without waiting.
ReadResult read_available(int handle, std::string& into);
/// Closes a handle of this process.
void close_handle(int handle);
/// The exit status of a child process once it has ended (128 + the signal's
/// number when a signal ended it), without waiting; nullopt while it runs.
std::optional<int> child_status(int pid);

/// Writes all of bytes to standard output (1) or standard error (2); false
/// once the reader has gone. A reader that has gone ends no process.
bool write_stream(int stream, std::string_view bytes);
/// Makes a write to a pipe whose reader has gone fail instead of ending this
/// process, so that the runs go on when the output is no longer read.
void keep_running_without_reader();

} // namespace brisko::platform
