// Directories: the scan of the archive directory, the private work
// directories the archivers run in, the lock that makes two runs in one
// directory take turns, and the walk of brisko-tree through open handles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace brisko::platform {

/// A listing of one directory as the system yields it: the helper that every
/// listing of a side's -posix or -win32 file goes through.
class EntryReader;

/// The search of the current directory for plain files: regular files and
/// symbolic links that lead to regular files, in the order the directory
/// yields them. Subdirectories and every other kind of entry are skipped.
class DirectorySearch {
  public:
    DirectorySearch();
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    /// The next plain file's name, or nullopt when the search is over.
    std::optional<std::string> next();
    /// The short 8.3 name that the file system keeps beside the long name
    /// next() returned last, by which DOS programs know that file; empty
    /// where it keeps none (a name that is 8.3 already; always on POSIX).
    const std::string& last_short_name() const { return short_name_; }
    /// True when the name next() returned last is a symbolic link that this
    /// process must not follow: as the superuser, a link whose owner does not
    /// own its target (the kernel's rule for protected links).
    bool last_is_guarded_link() const { return guarded_link_; }
    /// The same test for an entry of the current directory now, as late
    /// before it is read as possible: a link can be retargeted at any time.
    static bool is_guarded_link(const std::string& name);
    /// From now on, the names of the subdirectories (never links) that begin
    /// with prefix are added to into as the search passes them.
    void note_directories(std::string prefix, std::vector<std::string>& into);

  private:
    std::unique_ptr<EntryReader> reader_;
    bool guarded_link_ = false;
    std::string short_name_;
    std::string directory_prefix_;
    std::vector<std::string>* directories_ = nullptr;
};

/// Removes a directory of the current one, with everything in it, only when
/// it is private to this process: a real directory (never a link), owned by
/// the effective user, mode 0700, checked on its open handle. Everything
/// below is removed through handles, so no link is ever followed and nothing
/// swapped in by name is reached. False when it is not such a directory or
/// something could not be removed.
bool remove_private_directory(const std::string& name);

/// A scratch directory of this process's own below the current directory,
/// made fresh (prefix and six random characters) and reached only through
/// its handle: the process's current directory never changes, so several
/// can be in use at once, each by the programs that run in it (see
/// ProgramRun). The directory it was made in is held by a handle too.
class WorkDirectory {
  public:
    /// Makes the directory with mode 0700, opens it without following a link
    /// and checks the open handle (a directory, owned by the effective user,
    /// nothing for group or others) before it is taken.
    explicit WorkDirectory(const std::string& prefix);
    /// Removes the directory when that has not happened yet.
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    /// True once the directory is made, checked and held.
    bool made() const { return work_ != no_handle; }
    /// Its name in the directory it was made in.
    const std::string& name() const { return name_; }
    /// True while its parent is still the directory it was made in (same
    /// device and inode): false once someone has moved it elsewhere.
    bool in_place() const;
    /// Removes the work directory with everything in it, links never
    /// followed. Should it have been moved, it is emptied where it is and
    /// left there.
    void leave();

    /// The names of all its entries, whatever their kind.
    std::vector<std::string> entries() const;
    /// True when the entry is a regular file (a link never is).
    bool holds_regular_file(const std::string& name) const;
    /// Opens a regular file of it for reading, never through a link.
    std::unique_ptr<File> open_for_reading(const std::string& name) const;
    /// Gives the owner read and write permission on a regular file of it.
    bool clear_attributes(const std::string& name) const;
    /// Removes an entry whatever it is, a directory with everything below it,
    /// links never followed.
    bool remove_entry(const std::string& name) const;
    /// Creates a link name in it that leads to target, a regular file (on
    /// Windows a hard link to the very file target leads to when the link is
    /// made, where the volume has hard links). False when none was made.
    bool make_symlink(const std::string& target, const std::string& name) const;
    /// The system's handle, for the platform layer's own use.
    NativeHandle native_handle() const { return work_; }

  private:
    NativeHandle home_ = no_handle;
    NativeHandle work_ = no_handle;
    std::string name_;
};

/// The names of the entries of the current directory, whatever their kind,
/// for which keep is true, or all of them without it ("." and ".." left
/// out). The test runs while the directory is read, so a directory of many
/// files costs no list of them all.
std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep = {});

/// An advisory lock on the current directory, held until destroyed, so that
/// two runs in one directory take turns. Any user who can read the directory
/// can take the same lock, so it is never waited for without bound.
class DirectoryLock {
  public:
    /// Opens the directory and takes the lock if it is free, without waiting.
    DirectoryLock();
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    /// True once the lock is held.
    bool held() const { return held_; }
    /// True when another process holds the lock.
    bool busy() const { return handle_ != no_handle && !held_; }
    /// Waits at most seconds for a busy lock; true once it is held.
    bool wait(unsigned seconds);

  private:
    NativeHandle handle_ = no_handle;
    bool held_ = false;
};

/// The absolute path of the current directory; empty when it cannot be told.
std::string current_directory_path();

// ---------------------------------------------------------------------------
// The walk of a tree, for brisko-tree

/// An open directory. The walk and the runs reach every directory through
/// its parent's handle, so a directory that is renamed or replaced by a link
/// while the walk goes on is never entered through the link.
class DirectoryHandle {
  public:
    DirectoryHandle() = default;
    explicit DirectoryHandle(NativeHandle handle) : handle_(handle) {}
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept : handle_(other.handle_) {
        other.handle_ = no_handle;
    }
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    NativeHandle native_handle() const { return handle_; }

  private:
    NativeHandle handle_ = no_handle;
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

} // namespace brisko::platform
