// Directories: the scan of the archive directory, the private work
// directories the archivers run in, the lock that makes two runs in one
// directory take turns, and the walk of brisko-tree through open handles.
#pragma once

#include <cstdint>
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
/// it is a work directory that this user's runs made (see WorkDirectory): a
/// real directory (never a link), owned by the effective user, mode 0700, and
/// holding the mark that a work directory gets when it is made, all checked
/// through its open handle. Everything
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
    /// nothing for group or others) before it is taken. On POSIX it is marked
    /// at once, through that handle, by a file created exclusively in it: the
    /// mark tells a leftover of a killed run from a directory of the same name
    /// pattern that was put there by a rename.
    explicit WorkDirectory(const std::string& prefix);
    /// Removes the directory when that has not happened yet.
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    /// True once the directory is made, checked and held.
    bool made() const { return work_ != no_handle; }
    /// Why it was not made: the system's error number (error_text tells it
    /// in words), or 0 when it was made but failed the checks.
    int error() const { return error_; }
    /// Its name in the directory it was made in.
    const std::string& name() const { return name_; }
    /// True while it is still in place: its parent is the directory it was
    /// made in (same device and inode), it has not been removed (the held
    /// handle still has a name), and its name there still leads to it. False
    /// once someone has moved it elsewhere, removed it or put another
    /// directory in its place.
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
    int error_ = 0;
};

/// The names of the entries of the current directory, whatever their kind,
/// for which keep is true, or all of them without it ("." and ".." left
/// out). The test runs while the directory is read, so a directory of many
/// files costs no list of them all.
std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep = {});

/// An advisory lock for the current directory, held until destroyed, so that
/// two runs of one user in one directory take turns. On POSIX it is a file
/// that no other user can open, named by the directory's device and inode,
/// in a directory of this user's alone: /run/brisko for the superuser, else
/// "brisko" in the session's private runtime directory ($XDG_RUNTIME_DIR)
/// or "brisko-UID" in the temporary directory; the run that held it last
/// removes it. Runs of different users do not exclude each other. Only
/// where no such directory can be had is the directory itself locked, which
/// any user who can read it can lock too; on Windows it is a named mutex.
/// Either way it is never waited for without bound.
class DirectoryLock {
  public:
    /// Opens the lock and takes it if it is free, without waiting.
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
#ifndef _WIN32
    bool open_lock_file();
    bool take();
    NativeHandle place_ = no_handle; ///< the directory of the lock files
    std::string key_;                ///< the lock file's name there
#endif
    NativeHandle handle_ = no_handle;
    bool held_ = false;
};

/// The absolute path of the current directory; empty when it cannot be told.
std::string current_directory_path();

/// What a work directory holds, as measure_work_directory counts it.
struct DirectoryUsage {
    std::uint64_t bytes = 0;   ///< the sizes of its regular files, at every depth
    std::uint64_t entries = 0; ///< its entries of every kind, at every depth
    std::uint64_t levels = 0;  ///< how deep its folders go below it (none: 0)
};
/// Counts what the work directory holds, through handles, one per level: a
/// link is one entry, never followed, and a directory that cannot be opened
/// is one entry. The count stops as soon as a figure passes its bound, so a
/// look costs at most bounds.entries entries and bounds.levels + 1 handles;
/// the figures then tell which bound was passed. The entry leave_out at its
/// top (brisko's own link to the archive) is not counted.
DirectoryUsage measure_work_directory(const WorkDirectory& work, const DirectoryUsage& bounds,
                                      std::string_view leave_out = {});
/// Removes every entry of the work directory but keep (at its top), with
/// everything below it however deep, by handle, links never followed, a
/// handle or two at a time; a folder left without permission for its owner
/// to list or change it gets that permission back first. False when
/// something could not be removed.
bool empty_work_directory(const WorkDirectory& work, std::string_view keep);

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
