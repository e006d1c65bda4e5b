// The services of brisko-tree on POSIX systems (see tree.h).
#include "platform/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace brisko::platform {

namespace {

// O_DIRECTORY makes the open itself refuse anything but a directory, leaving no gap between a
// check and its use. O_CLOEXEC keeps these handles out of the programs started later.
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Enough for a pipe's usual capacity in one read.
constexpr std::size_t pipe_read_size = 65536;

std::string reason(int error_number) {
    return std::strerror(error_number);
}

// Sorts an error into "gone" or a real failure: ENOENT and ENOTDIR set gone, while a refused
// permission (EACCES) leaves it false.
DirectoryError directory_error(int error_number) {
    // A link in the way reads as "not a directory", which it is.
    if (error_number == ELOOP) error_number = ENOTDIR;
    return {reason(error_number), error_number == ENOENT || error_number == ENOTDIR};
}

// Frees what posix_spawn was given, however far the setting up got.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Each flag is set only after its init call succeeded, since destroying an object that was not
    // initialised is undefined.
    bool have_actions = false;
    bool have_attributes = false;
    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attributes) posix_spawnattr_destroy(&attributes);
    }
};

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

// On failure pipe keeps its -1 ends, so close_pipe may be called on it all the same. O_CLOEXEC is
// set as the pipe is made; a child that inherited a stray write end would keep the reader from
// seeing the end.
bool make_pipe(Pipe& pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];
    // Only the read end stops blocking, which read_available relies on. The child's end still
    // blocks, so a program that fills the pipe waits as usual.
    fcntl(pipe.read_end, F_SETFL, fcntl(pipe.read_end, F_GETFL) | O_NONBLOCK);
    return true;
}

// Accepts a pipe that was never made, and resets both ends to -1 so that a second call closes
// nothing.
void close_pipe(Pipe& pipe) {
    if (pipe.read_end >= 0) close(pipe.read_end);
    if (pipe.write_end >= 0) close(pipe.write_end);
    pipe = {};
}

} // namespace

DirectoryHandle::~DirectoryHandle() {
    if (handle_ >= 0) close(handle_);
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    // Without this check, assigning a handle to itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (handle_ >= 0) close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

std::optional<DirectoryHandle> open_named_directory(const std::string& path,
                                                    DirectoryError& error) {
    int handle = open(path.c_str(), directory_flags);
    if (handle < 0) {
        error = directory_error(errno);
        return std::nullopt;
    }
    return DirectoryHandle(handle);
}

std::optional<DirectoryHandle> open_subdirectory(const DirectoryHandle& parent,
                                                 const std::string& name, DirectoryError& error) {
    // O_NOFOLLOW guards only the last part of a path, so name must be a single entry name, as
    // list_directory yields it.
    int handle = openat(parent.native_handle(), name.c_str(), directory_flags | O_NOFOLLOW);
    if (handle < 0) {
        error = directory_error(errno);
        return std::nullopt;
    }
    return DirectoryHandle(handle);
}

bool list_directory(const DirectoryHandle& directory, std::vector<TreeEntry>& entries,
                    DirectoryError& error) {
    entries.clear();
    // fdopendir takes over the handle it is given, so it gets a copy that
    // starts at the directory's first entry.
    int copy = openat(directory.native_handle(), ".", directory_flags);
    if (copy < 0) {
        error = directory_error(errno);
        return false;
    }
    DIR* stream = fdopendir(copy);
    if (!stream) {
        // The error is taken before close, which may change errno. After a failed fdopendir the
        // copy still belongs to this function.
        error = directory_error(errno);
        close(copy);
        return false;
    }
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (dirent* entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report the type, so the entry itself is asked, without
        // following a link. DT_LNK here stands for whatever is neither directory nor regular file;
        // if fstatat fails too, the kind is also other.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(directory.native_handle(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) ==
                0) {
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
        }
        EntryKind kind = type == DT_DIR   ? EntryKind::directory
                         : type == DT_REG ? EntryKind::regular_file
                                          : EntryKind::other;
        entries.push_back({std::move(name), kind});
        // The calls in this round may have left a value in errno that would look like a read error
        // at the end.
        errno = 0;
    }
    // Saved before closedir can overwrite it. On an error, the entries read so far stay in
    // entries.
    int read_error = errno;
    closedir(stream);
    if (read_error != 0) {
        error = directory_error(read_error);
        return false;
    }
    return true;
}

// Makes the pipes, queues what the child does before the program starts, then spawns. failure
// holds the first error and skips the later steps, so there is one cleanup path at the end.
std::optional<ChildProcess> spawn_in_directory(const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const DirectoryHandle& directory,
                                               std::string& error) {
    Pipe output, errors;
    // If only the second pipe fails, the first is open and is closed here; errno is read before
    // that.
    if (!make_pipe(output) || !make_pipe(errors)) {
        error = reason(errno);
        close_pipe(output);
        close_pipe(errors);
        return std::nullopt;
    }
    SpawnSetup setup;
    // The posix_spawn family returns the error number instead of setting errno.
    int failure = posix_spawn_file_actions_init(&setup.actions);
    setup.have_actions = failure == 0;
    if (failure == 0) failure = posix_spawnattr_init(&setup.attributes);
    setup.have_attributes = setup.have_actions && failure == 0;
    // The child enters the directory through its open handle, so a rename or replacement of its
    // path meanwhile makes no difference.
    if (failure == 0)
        failure = posix_spawn_file_actions_addfchdir_np(&setup.actions, directory.native_handle());
    if (failure == 0)
        failure = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null",
                                                   O_RDONLY, 0);
    // The duplicate does not carry close-on-exec, so the child keeps descriptors 1 and 2 while the
    // original pipe ends close when the program starts.
    if (failure == 0)
        failure = posix_spawn_file_actions_adddup2(&setup.actions, output.write_end, STDOUT_FILENO);
    if (failure == 0)
        failure = posix_spawn_file_actions_adddup2(&setup.actions, errors.write_end, STDERR_FILENO);
    // Signals this process ignores (SIGPIPE) are not ignored by the child.
    sigset_t every_signal;
    sigfillset(&every_signal);
    if (failure == 0) failure = posix_spawnattr_setsigdefault(&setup.attributes, &every_signal);
    // Without this flag the signal set above would be ignored.
    if (failure == 0) failure = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow the strings in arguments, which must stay unchanged until posix_spawn
    // returns. The first argument is what the program sees as its own name; program is not added.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (failure == 0)
        failure = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                              environ);
    // Needed on success too: while this process holds a write end, reading the pipe never reports
    // its end, even after the child has exited.
    close(output.write_end);
    close(errors.write_end);
    if (failure != 0) {
        error = reason(failure);
        close(output.read_end);
        close(errors.read_end);
        return std::nullopt;
    }
    // The caller now owns both read ends, to be closed with close_handle, and the process, to be
    // collected with child_status.
    return ChildProcess{pid, output.read_end, errors.read_end};
}

void wait_for_input(const std::vector<int>& handles, int timeout_ms, std::vector<bool>& ready) {
    std::vector<pollfd> watched;
    watched.reserve(handles.size());
    for (int handle : handles)
        watched.push_back({handle, POLLIN, 0});
    // Set before polling, so a timeout or an error leaves a full list of false flags.
    ready.assign(handles.size(), false);
    int count = poll(watched.data(), watched.size(), timeout_ms);
    // A signal can interrupt poll, so the call may return before timeout_ms has passed with
    // nothing ready.
    if (count <= 0) return;
    // A closed pipe may report POLLHUP without POLLIN; it counts as ready so that the caller reads
    // it and finds the end.
    for (std::size_t i = 0; i < watched.size(); ++i)
        ready[i] = (watched[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Takes at most one buffer's worth a call; data means there may be more, and only end means the
// pipe is finished.
ReadResult read_available(int handle, std::string& into) {
    char buffer[pipe_read_size];
    for (;;) {
        ssize_t count = read(handle, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            return ReadResult::data;
        }
        if (count == 0) return ReadResult::end;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::nothing_yet;
        // Any other error also counts as the end, so the caller does not keep polling a handle
        // that cannot be read.
        return ReadResult::end;
    }
}

void close_handle(int handle) {
    if (handle >= 0) close(handle);
}

// waitpid collects the ended child, so its status is given once; asking again for the same pid
// gives -1, as does any other failure.
std::optional<int> child_status(int pid) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return std::nullopt;
    if (done < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// write may take only part: if 4 of 10 bytes go out, the loop goes on with the other 6. An
// interrupted write is simply repeated.
bool write_stream(int stream, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = write(stream, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void keep_running_without_reader() {
    // SIGPIPE's default action ends the process; ignored, the write fails with EPIPE and
    // write_stream returns false. The setting covers the whole process, and spawn_in_directory
    // undoes it for its children.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace brisko::platform
