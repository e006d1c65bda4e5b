// Directories on Windows (see directories.h). A listing by name goes
// through an EntryReader (FindFirstFileExW), a listing of a held directory
// through list_handle; a held directory is opened as itself (never a link or
// junction in its place) and kept from being renamed or removed meanwhile.

#include "platform/win32_support.h"

#include <array>
#include <cstring>
#include <cwchar>
#include <random>
#include <sddl.h>
#include <vector>

namespace brisko::platform {

namespace {

// Deeper trees than this are left in place rather than holding a handle per
// level without bound.
constexpr int deepest_removal = 64;
constexpr int work_suffix_length = 6;
constexpr int work_attempts = 100;
constexpr std::size_t listing_buffer_size = 64 * 1024;
// What a directory of the walk is opened for.
constexpr DWORD walk_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Win32 drops a trailing dot or blank from every name it is given, so an
// entry spelled that way cannot be reached by its own name: "GAME.ZIP." would
// open "GAME.ZIP".
bool is_reachable_name(std::wstring_view name) {
    return !name.empty() && name.back() != L'.' && name.back() != L' ';
}

std::wstring current_directory_wide() {
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    DWORD written = ::GetCurrentDirectoryW(size, buffer.data());
    if (written == 0 || written >= size) return {};
    buffer.resize(written);
    return buffer;
}

// The security of the work directory: a protected list that grants the
// running user alone full access, inherited by what is made inside.
struct OwnerOnly {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~OwnerOnly() {
        if (descriptor) ::LocalFree(descriptor);
    }
};

bool owner_only_descriptor(OwnerOnly& result) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    UniqueHandle token_owner(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    LPWSTR sid = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &sid)) return false;
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &result.descriptor, nullptr) != 0;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// A file symbolic link counts when what it leads to is a regular file.
bool link_leads_to_file(const wchar_t* name) {
    auto handle = open_handle(name, FILE_READ_ATTRIBUTES, 0);
    return handle && is_plain_disk_file(handle.get());
}

// The scan's view of an entry: regular files and links to them, but never
// what Windows hides (hidden or system: the system's own files, a file
// manager's bookkeeping), devices, and names Win32 cannot reach as written.
bool is_searchable(const WIN32_FIND_DATAW& found) {
    DWORD attributes = found.dwFileAttributes;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_DEVICE))
        return false;
    if (!is_reachable_name(found.cFileName)) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK && link_leads_to_file(found.cFileName);
    return true;
}

// The 8.3 name the file system keeps for the entry found, where it keeps one
// other than the name itself.
std::string short_name_of(const WIN32_FIND_DATAW& found, const std::string& name) {
    auto short_name = narrow(found.cAlternateFileName);
    if (!short_name || *short_name == name) return {};
    return *short_name;
}

// Opens a directory itself, never a link or junction in its place, held so
// that no one can rename or delete it meanwhile (no delete sharing): its path
// then keeps leading to it. With DELETE access, it can be removed through
// this very handle.
UniqueHandle open_held_directory(const std::wstring& path, DWORD access) {
    HANDLE handle =
        ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    UniqueHandle held(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return nullptr;
    return held;
}

bool dispose(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

// Removes one entry of a held directory through a handle of its own: a file
// or a link of either kind is opened as itself (never followed), its R
// attribute cleared on that handle, and deleted there.
bool remove_entry_by_handle(const std::wstring& path) {
    auto handle = open_handle(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes =
            (info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
    }
    return dispose(handle.get());
}

bool empty_held_directory(HANDLE held, const std::wstring& path, int depth);

// A subdirectory is held while it is emptied and then removed through the
// handle it was held by.
bool remove_held_subdirectory(const std::wstring& path, int depth) {
    auto held = open_held_directory(path, DELETE | FILE_LIST_DIRECTORY);
    if (!held || depth >= deepest_removal) return false;
    return empty_held_directory(held.get(), path, depth + 1) && dispose(held.get());
}

// Empties a directory that the caller holds open (path leads to it) without
// delete sharing. The entries are listed through the held handle itself.
bool empty_held_directory(HANDLE held, const std::wstring& path, int depth) {
    std::vector<std::pair<std::wstring, bool>> entries;
    bool listed = list_handle(held, [&](std::wstring_view name, DWORD attributes) {
        bool plain_directory =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        entries.emplace_back(path + L"\\" + std::wstring(name), plain_directory);
    });
    if (!listed) return false;
    bool emptied = true;
    for (const auto& [entry, plain_directory] : entries) {
        bool removed = plain_directory ? remove_held_subdirectory(entry, depth)
                                       : remove_entry_by_handle(entry);
        emptied = removed && emptied;
    }
    return emptied;
}

// A private directory on Windows: a real directory (no link, no junction)
// whose owner is this process's user. The ACL that WorkDirectory gives its
// own is not looked for: Wine and FAT volumes keep none.
bool is_own_directory(HANDLE handle) {
    return owned_by_us(handle);
}

// The path of an entry of a held work directory, by the path the system now
// gives the directory: what its handle keeps from being renamed or swapped.
std::optional<std::string> work_entry_path(HANDLE work, const std::string& name) {
    if (work == no_handle) return std::nullopt;
    std::wstring directory = path_of(work);
    auto entry = widen_path(name);
    if (directory.empty() || !entry) return std::nullopt;
    return narrow(directory + L"\\" + *entry);
}

// Takes the mutex when it is free (or its holder died), without waiting.
bool try_lock(HANDLE mutex) {
    DWORD waited = ::WaitForSingleObject(mutex, 0);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

DirectoryError directory_error(DWORD error) {
    return {error_text(static_cast<int>(error)), error == ERROR_FILE_NOT_FOUND ||
                                                     error == ERROR_PATH_NOT_FOUND ||
                                                     error == ERROR_DIRECTORY};
}

// Opens a directory of the walk; following is false for one below the top,
// which is opened as itself and refused when it is a link or a junction.
std::optional<DirectoryHandle> open_walk_directory(const std::wstring& path, bool following,
                                                   DirectoryError& error) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (following ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = ::CreateFileW(path.c_str(), walk_access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = directory_error(::GetLastError());
        return std::nullopt;
    }
    DirectoryHandle held(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        error = directory_error(::GetLastError());
        return std::nullopt;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = directory_error(ERROR_DIRECTORY);
        return std::nullopt;
    }
    return held;
}

} // namespace

// ---------------------------------------------------------------------------
// The listings

EntryReader::EntryReader(const std::wstring& pattern, FINDEX_INFO_LEVELS level) {
    search_ = ::FindFirstFileExW(pattern.c_str(), level, &found_, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
    pending_ = search_ != INVALID_HANDLE_VALUE;
}

EntryReader::~EntryReader() {
    if (search_ != INVALID_HANDLE_VALUE) ::FindClose(search_);
}

const WIN32_FIND_DATAW* EntryReader::next() {
    if (search_ == INVALID_HANDLE_VALUE) return nullptr;
    for (;;) {
        if (!pending_ && !::FindNextFileW(search_, &found_)) return nullptr;
        pending_ = false;
        std::wstring_view name = found_.cFileName;
        if (name != L"." && name != L"..") return &found_;
    }
}

bool list_handle(HANDLE directory,
                 const std::function<void(std::wstring_view name, DWORD attributes)>& take) {
    std::vector<unsigned char> buffer(listing_buffer_size);
    FILE_INFO_BY_HANDLE_CLASS step = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(directory, step, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
        step = FileIdBothDirectoryInfo;
        std::size_t offset = 0;
        for (;;) {
            const auto* entry =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") take(name, entry->FileAttributes);
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// Removes one entry that is no directory of its own: a file, or a link of
// either kind (a directory link is removed as a directory, never entered).
bool remove_single(const std::wstring& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ::RemoveDirectoryW(name.c_str()) != 0;
    return ::DeleteFileW(name.c_str()) != 0;
}

bool remove_tree(const std::wstring& name) {
    bool removed = true;
    {
        EntryReader reader(name + L"\\*");
        while (const WIN32_FIND_DATAW* found = reader.next()) {
            std::wstring path = name + L"\\" + found->cFileName;
            bool plain_directory = (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                   !(found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            removed = (plain_directory ? remove_tree(path)
                                       : remove_single(path, found->dwFileAttributes)) &&
                      removed;
        }
    }
    ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ::RemoveDirectoryW(name.c_str()) != 0 && removed;
}

// ---------------------------------------------------------------------------
// The scan of the current directory

// The basic level leaves out the short names, which cost the file system a
// look of its own; only the scan of the archive directory needs them.
DirectorySearch::DirectorySearch()
    : reader_(std::make_unique<EntryReader>(L"*", FindExInfoStandard)) {}

DirectorySearch::~DirectorySearch() = default;

std::optional<std::string> DirectorySearch::next() {
    guarded_link_ = false;
    short_name_.clear();
    while (const WIN32_FIND_DATAW* found = reader_->next()) {
        DWORD attributes = found->dwFileAttributes;
        if (directories_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            auto name = narrow(found->cFileName);
            if (name && name->starts_with(directory_prefix_)) directories_->push_back(*name);
            continue;
        }
        if (!is_searchable(*found)) continue;
        auto name = narrow(found->cFileName);
        if (!name || is_device_name(*name)) continue;
        short_name_ = short_name_of(*found, *name);
        return name;
    }
    return std::nullopt;
}

// The rule this stands for (the superuser never follows a link whose owner
// does not own its target) has no counterpart here: Windows has no superuser
// whose reads a hostile link could steer, and no protected links.
bool DirectorySearch::is_guarded_link(const std::string&) {
    return false;
}

std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names;
    EntryReader reader;
    while (const WIN32_FIND_DATAW* found = reader.next()) {
        auto name = narrow(found->cFileName);
        if (name && (!keep || keep(*name))) names.push_back(std::move(*name));
    }
    return names;
}

std::string current_directory_path() {
    return narrow(current_directory_wide()).value_or(std::string());
}

// ---------------------------------------------------------------------------
// Work directories

bool remove_private_directory(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide) return false;
    auto held = open_held_directory(*wide, DELETE | FILE_LIST_DIRECTORY);
    return held && is_own_directory(held.get()) && empty_held_directory(held.get(), *wide, 0) &&
           dispose(held.get());
}

// The directory is made with a protected ACL that grants this user alone
// full access, opened as itself (a link or junction in its place is refused)
// and held without delete sharing, so that from the check on it cannot be
// renamed, removed or swapped for another. The process's current directory
// stays the archive directory: the programs run in the work directory are
// started there (ProgramRun), and its entries are reached by its path, which
// the held handle keeps leading to it.
WorkDirectory::WorkDirectory(const std::string& prefix) {
    HANDLE home = ::CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (home == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(::GetLastError());
        return;
    }
    home_ = home;
    OwnerOnly security;
    if (!owner_only_descriptor(security)) return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(random_name_alphabet) - 1);
    std::wstring wide_name;
    for (int attempt = 0; attempt < work_attempts && name_.empty(); ++attempt) {
        std::string name = prefix;
        for (int index = 0; index < work_suffix_length; ++index)
            name += random_name_alphabet[pick(entropy)];
        auto wide = widen_path(name);
        if (!wide) return;
        if (::CreateDirectoryW(wide->c_str(), &attributes)) {
            name_ = name;
            wide_name = *wide;
        } else if (DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS) {
            error_ = static_cast<int>(error);
            return;
        }
    }
    if (name_.empty()) return;
    auto held = open_held_directory(wide_name, FILE_LIST_DIRECTORY | FILE_TRAVERSE);
    if (!held || !is_own_directory(held.get())) return;
    work_ = held.release();
}

WorkDirectory::~WorkDirectory() {
    leave();
    if (home_ != no_handle) ::CloseHandle(home_);
}

// The parent of the held directory, by the path the system now gives it, is
// the saved archive directory: same volume serial and file index.
bool WorkDirectory::in_place() const {
    if (work_ == no_handle || home_ == no_handle) return false;
    std::wstring path = path_of(work_);
    std::size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return false;
    std::wstring parent = path.substr(0, separator);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
    auto handle = open_handle(parent, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    return handle && same_file(handle.get(), home_);
}

// The held handle has no DELETE access, so the directory is opened once
// more for its removal, and removed only while it is still the very one and
// still in the archive directory; moved elsewhere, it is only emptied.
void WorkDirectory::leave() {
    if (work_ == no_handle) return;
    bool in_place_now = in_place();
    UniqueHandle work(work_);
    work_ = no_handle;
    std::wstring path = path_of(work.get());
    if (path.empty()) return;
    auto identity = identity_of(work.get());
    work.reset();
    auto again = open_held_directory(path, DELETE | FILE_LIST_DIRECTORY);
    if (!again || !identity || !identity_of(again.get()) ||
        !identity_of(again.get())->same_file(*identity))
        return;
    if (empty_held_directory(again.get(), path, 0) && in_place_now) dispose(again.get());
}

// Listed through a handle reopened from the held one (the same directory,
// never looked up by path again): Wine lists a handle's directory once, at
// its first listing, and a restarted listing shows that old state, so the
// member an archiver wrote after an earlier look would go unseen.
std::vector<std::string> WorkDirectory::entries() const {
    std::vector<std::string> names;
    if (work_ == no_handle) return names;
    HANDLE reopened = ::ReOpenFile(work_, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS);
    if (reopened == INVALID_HANDLE_VALUE) return names;
    UniqueHandle listing(reopened);
    list_handle(listing.get(), [&](std::wstring_view name, DWORD) {
        if (auto narrowed = narrow(name)) names.push_back(std::move(*narrowed));
    });
    return names;
}

bool WorkDirectory::holds_regular_file(const std::string& name) const {
    auto path = work_entry_path(work_, name);
    return path && platform::open_for_reading(*path) != nullptr;
}

std::unique_ptr<File> WorkDirectory::open_for_reading(const std::string& name) const {
    auto path = work_entry_path(work_, name);
    if (!path) return nullptr;
    return platform::open_for_reading(*path);
}

bool WorkDirectory::clear_attributes(const std::string& name) const {
    auto path = work_entry_path(work_, name);
    return path && platform::clear_attributes(*path);
}

bool WorkDirectory::remove_entry(const std::string& name) const {
    auto path = work_entry_path(work_, name);
    return path && platform::remove_entry(*path);
}

// The hard link is made to the file that the target, as reached from the
// work directory, leads to now: opened first and checked to be a regular
// file, and the link afterwards checked to be that very file (volume serial
// and file index), so that what an archiver reads through it is the file
// looked at, whatever was swapped in by name meanwhile. The symbolic link
// that stands in for it on a volume without hard links keeps the target as
// written, which the system reads from the link's own directory.
bool WorkDirectory::make_symlink(const std::string& target, const std::string& name) const {
    auto path = work_entry_path(work_, name);
    auto through = work_entry_path(work_, target);
    if (!path || !through) return false;
    auto wide_name = widen_path(*path);
    auto wide_through = widen_path(*through);
    auto wide_target = widen_path(target);
    if (!wide_name || !wide_through || !wide_target) return false;
    auto checked = open_handle(*wide_through, FILE_READ_ATTRIBUTES, 0);
    if (!checked || !is_plain_disk_file(checked.get())) return false;
    auto identity = identity_of(checked.get());
    std::wstring file = path_of(checked.get());
    if (!identity || file.empty()) return false;
    if (::CreateHardLinkW(wide_name->c_str(), file.c_str(), nullptr)) {
        auto linked = open_handle(*wide_name, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
        auto link_identity = linked ? identity_of(linked.get()) : std::nullopt;
        linked.reset();
        if (link_identity && link_identity->same_file(*identity)) return true;
        remove_entry(name);
        return false;
    }
    constexpr DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    return ::CreateSymbolicLinkW(wide_name->c_str(), wide_target->c_str(), unprivileged) != 0;
}

// ---------------------------------------------------------------------------
// The lock

// A directory handle cannot be locked on Windows, so the lock is a named
// mutex for the directory's identity (volume serial and file index), which
// every process of the machine sees. One whose holder died is taken over.
// Creating a Global\ name needs a privilege that services and
// administrators hold; without it the session's own namespace is used. A
// mutex belongs to the thread that took it: the lock is taken, waited for
// and released on one thread.
DirectoryLock::DirectoryLock() {
    auto here = open_handle(L".", FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!here || !::GetFileInformationByHandle(here.get(), &info)) return;
    std::array<wchar_t, 96> identity{};
    std::swprintf(identity.data(), identity.size(), L"brisko-lock-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    HANDLE mutex =
        ::CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\") + identity.data()).c_str());
    if (!mutex)
        mutex =
            ::CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + identity.data()).c_str());
    if (!mutex) return;
    handle_ = mutex;
    held_ = try_lock(mutex);
}

DirectoryLock::~DirectoryLock() {
    if (handle_ == no_handle) return;
    if (held_) ::ReleaseMutex(handle_);
    ::CloseHandle(handle_);
}

bool DirectoryLock::wait(unsigned seconds) {
    if (held_ || handle_ == no_handle) return held_;
    constexpr DWORD ms_per_second = 1000;
    DWORD waited = ::WaitForSingleObject(handle_, seconds * ms_per_second);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return held_;
}

// ---------------------------------------------------------------------------
// The walk of a tree

DirectoryHandle::~DirectoryHandle() {
    if (handle_ != no_handle) ::CloseHandle(handle_);
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        if (handle_ != no_handle) ::CloseHandle(handle_);
        handle_ = other.handle_;
        other.handle_ = no_handle;
    }
    return *this;
}

std::optional<DirectoryHandle> open_named_directory(const std::string& path,
                                                    DirectoryError& error) {
    auto wide = widen_path(path);
    if (!wide) {
        error = directory_error(ERROR_NO_UNICODE_TRANSLATION);
        return std::nullopt;
    }
    return open_walk_directory(*wide, true, error);
}

// By the path the system now gives the parent, which its handle keeps from
// being renamed: the subdirectory itself is opened as itself, never a link.
std::optional<DirectoryHandle> open_subdirectory(const DirectoryHandle& parent,
                                                 const std::string& name, DirectoryError& error) {
    std::wstring directory = path_of(parent.native_handle());
    auto entry = widen_path(name);
    if (directory.empty() || !entry) {
        error =
            directory_error(directory.empty() ? ::GetLastError() : ERROR_NO_UNICODE_TRANSLATION);
        return std::nullopt;
    }
    return open_walk_directory(directory + L"\\" + *entry, false, error);
}

// Through a handle reopened from the held one, as WorkDirectory::entries.
bool list_directory(const DirectoryHandle& directory, std::vector<TreeEntry>& entries,
                    DirectoryError& error) {
    entries.clear();
    HANDLE reopened = ::ReOpenFile(directory.native_handle(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS);
    if (reopened == INVALID_HANDLE_VALUE) {
        error = directory_error(::GetLastError());
        return false;
    }
    UniqueHandle listing(reopened);
    bool listed = list_handle(listing.get(), [&](std::wstring_view name, DWORD attributes) {
        auto narrowed = narrow(name);
        if (!narrowed) return;
        EntryKind kind = EntryKind::other;
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                kind = EntryKind::directory;
            else if (!(attributes & FILE_ATTRIBUTE_DEVICE))
                kind = EntryKind::regular_file;
        }
        entries.push_back({std::move(*narrowed), kind});
    });
    if (!listed) {
        error = directory_error(::GetLastError());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The measure of a work directory

namespace {

// Adds what the directory at path holds to usage, and what its
// subdirectories hold (links and junctions are entries, never entered);
// false once a bound is passed. Listed by name: a held handle's listing
// shows an old state under Wine. The sizes are those the directory shows,
// which for a file still being written may lag behind.
bool measure_below(const std::wstring& path, int depth, const DirectoryUsage& bounds,
                   DirectoryUsage& usage, const std::wstring& leave_out) {
    EntryReader reader(path + L"\\*");
    while (const WIN32_FIND_DATAW* found = reader.next()) {
        if (depth == 0 && !leave_out.empty() && leave_out == found->cFileName) continue;
        if (++usage.entries > bounds.entries) return false;
        DWORD attributes = found->dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            usage.bytes += (std::uint64_t{found->nFileSizeHigh} << 32) | found->nFileSizeLow;
            if (usage.bytes > bounds.bytes) return false;
            continue;
        }
        std::uint64_t level = static_cast<std::uint64_t>(depth) + 1;
        if (level > usage.levels) usage.levels = level;
        if (usage.levels > bounds.levels) return false;
        if (!measure_below(path + L"\\" + found->cFileName, depth + 1, bounds, usage, {}))
            return false;
    }
    return true;
}

} // namespace

DirectoryUsage measure_work_directory(const WorkDirectory& work, const DirectoryUsage& bounds,
                                      std::string_view leave_out) {
    DirectoryUsage usage;
    if (work.native_handle() == no_handle) return usage;
    std::wstring path = path_of(work.native_handle());
    // The alias is a hard link there: the archive's own bytes.
    std::wstring left_out = widen_path(leave_out).value_or(std::wstring());
    if (!path.empty()) measure_below(path, 0, bounds, usage, left_out);
    return usage;
}

// Through the work directory's own removal of each entry; a tree deeper
// than its removal goes is bounded on Windows by the length of a path.
bool empty_work_directory(const WorkDirectory& work, std::string_view keep) {
    bool emptied = true;
    for (const auto& name : work.entries())
        if (name != keep && !work.remove_entry(name)) emptied = false;
    return emptied;
}

} // namespace brisko::platform
