// What the -win32.cpp files of the platform layer share among themselves:
// never included outside src/platform. Every call is the wide-character one;
// names cross the layer as UTF-8 and are UTF-16 only inside it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace brisko::platform {

/// The longest path a wide call takes.
inline constexpr std::size_t wide_path_limit = 32768;
/// The characters of the random part of a new file's or directory's name.
inline constexpr char const* random_name_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// ---------------------------------------------------------------------------
// Names and handles (files-win32.cpp)

/// UTF-8 to UTF-16; nullopt for bytes that are not UTF-8, which name nothing
/// on this system.
std::optional<std::wstring> widen(std::string_view text);
/// UTF-16 to UTF-8; nullopt for a name with an unpaired surrogate, which no
/// byte string could give back.
std::optional<std::string> narrow(std::wstring_view wide);
/// Slashes as the system's own separator, so that a name made by the core
/// ("../NAME.ZIP") means the same to every Win32 call and to an archiver.
std::wstring backslashed(std::wstring path);
std::optional<std::wstring> widen_path(std::string_view text);
/// CON, NUL, COM1, LPT3 ... with or without an extension ("NUL.ZIP") are
/// devices in every directory, never files.
bool is_device_name(std::string_view name);
/// The absolute path of a name; empty when the system cannot tell.
std::wstring full_path(const std::wstring& name);

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

/// Opens an existing entry, others free to read, write, rename and delete it.
UniqueHandle open_handle(const std::wstring& name, DWORD access, DWORD flags);
/// True when the open handle is a file on a disk, no directory and no link.
bool is_plain_disk_file(HANDLE handle);
/// The path of an open file or directory as the system now knows it, in the
/// form every Win32 call takes ("\\?\C:\..." given back as "C:\...").
std::wstring path_of(HANDLE handle);
/// Volume serial and file index name the file; the size, the last write and
/// the change time tell its state.
std::optional<FileIdentity> identity_of(HANDLE handle);
/// True when the open handle (opened with READ_CONTROL) belongs to this
/// process's user, or to the owner it gives what it makes.
bool owned_by_us(HANDLE handle);

// ---------------------------------------------------------------------------
// Time (time-win32.cpp)

/// The packed local time of a UTC file time, by the rules of the time zone
/// for that date.
std::optional<PackedTime> pack_file_time(const FILETIME& utc);
/// The UTC file time of a packed local time.
std::optional<FILETIME> file_time_of(PackedTime stamp);

// ---------------------------------------------------------------------------
// Stops and the temporary file (signals-win32.cpp)

/// The stop signal noted while deferred, or 0.
extern std::atomic<int> stop_signal_noted;
/// Set when a stop arrives while deferred, so that a wait ends at once.
HANDLE stop_event();
/// The temporary file a stop removes, by its full path, and the lock that
/// makes the handler wait while one is being made and noted.
extern SRWLOCK temporary_lock;
extern std::wstring temporary_noted;
/// Forgets the noted temporary file when it is name.
void forget_temporary(const std::wstring& name);

// ---------------------------------------------------------------------------
// Listings (directories-win32.cpp)

/// A search of the entries that match a pattern ("*": the current
/// directory), "." and ".." left out.
class EntryReader {
  public:
    explicit EntryReader(const std::wstring& pattern = L"*",
                         FINDEX_INFO_LEVELS level = FindExInfoBasic);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    /// The next entry, or null at the end.
    const WIN32_FIND_DATAW* next();

  private:
    HANDLE search_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found_{};
    bool pending_ = false; // found_ holds an entry not yet looked at
};

/// The entries of the directory behind an open handle, "." and ".." left
/// out, each handed to take with its attributes; false when the listing
/// broke off before its end.
bool list_handle(HANDLE directory,
                 const std::function<void(std::wstring_view name, DWORD attributes)>& take);

/// Removes one entry that is no directory of its own: a file, or a link of
/// either kind (a directory link is removed as a directory, never entered).
bool remove_single(const std::wstring& name, DWORD attributes);
/// Removes a directory with everything below it, links removed themselves.
bool remove_tree(const std::wstring& name);

} // namespace brisko::platform
