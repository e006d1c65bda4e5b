// Files on Windows (Win32, built with MinGW-w64). The promises are those of
// files.h; where a POSIX promise has no Windows meaning, the choice made is
// written beside the function. The names and handles that every -win32.cpp
// file uses are here too (win32_support.h).

#include "platform/win32_support.h"

#include <aclapi.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <random>
#include <vector>

namespace brisko::platform {

namespace {

// A file manager that holds descript.ion open blocks the replace for a
// moment: the rename is tried this often, this far apart, about a second.
constexpr int rename_attempts = 10;
constexpr DWORD rename_pause_ms = 100;
constexpr int temporary_suffix_length = 6;
constexpr int temporary_attempts = 100;
constexpr std::array<std::string_view, 4> reserved_device_names = {"CON", "PRN", "AUX", "NUL"};
/// The attributes a new descript.ion takes over from the old one.
constexpr DWORD carried_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Opens a regular file itself: a link is opened as the link and refused, and
// so are directories and devices (CON, NUL, a pipe). Others may go on reading,
// writing, renaming and deleting it meanwhile, as on POSIX.
std::unique_ptr<File> open_regular(const std::string& name, DWORD access) {
    auto wide = widen_path(name);
    if (!wide) return nullptr;
    HANDLE handle =
        ::CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!is_plain_disk_file(handle)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<File>(handle);
}

std::optional<DWORD> attributes_of(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide) return std::nullopt;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
}

bool is_regular_attributes(DWORD attributes) {
    return (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Nanoseconds since the POSIX epoch of a file time (100 ns units since 1601).
std::int64_t file_time_ns(std::int64_t ticks) {
    constexpr std::int64_t epoch_ticks = 116444736000000000;
    constexpr std::int64_t ns_per_tick = 100;
    return (ticks - epoch_ticks) * ns_per_tick;
}

// Volume serial and file index name the file; the size, the last write and
// The security identifiers that stand for this process as an owner: its user
// and the default owner of what it makes (the Administrators group, for an
// elevated administrator).
struct OwnSids {
    std::vector<unsigned char> user;
    std::vector<unsigned char> owner;
};

std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS which) {
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, which, buffer.data(), size, &size)) return {};
    return buffer;
}

const OwnSids& own_sids() {
    static const OwnSids sids = [] {
        OwnSids result;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return result;
        UniqueHandle held(token);
        result.user = token_information(token, TokenUser);
        result.owner = token_information(token, TokenOwner);
        return result;
    }();
    return sids;
}

PSID user_sid() {
    const auto& sids = own_sids();
    if (sids.user.empty()) return nullptr;
    return reinterpret_cast<const TOKEN_USER*>(sids.user.data())->User.Sid;
}

PSID default_owner_sid() {
    const auto& sids = own_sids();
    if (sids.owner.empty()) return nullptr;
    return reinterpret_cast<const TOKEN_OWNER*>(sids.owner.data())->Owner;
}

} // namespace

// ---------------------------------------------------------------------------
// Names and handles

// UTF-8 to UTF-16; nullopt for bytes that are not UTF-8, which name nothing
// on this system.
std::optional<std::wstring> widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), size);
    return wide;
}

// UTF-16 to UTF-8; nullopt for a name with an unpaired surrogate, which no
// byte string could give back.
std::optional<std::string> narrow(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                     static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          text.data(), size, nullptr, nullptr);
    return text;
}

// Slashes as the system's own separator, so that a name made by the core
// ("../NAME.ZIP") means the same to every Win32 call and to an archiver.
std::wstring backslashed(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::optional<std::wstring> widen_path(std::string_view text) {
    auto wide = widen(text);
    if (!wide) return std::nullopt;
    return backslashed(std::move(*wide));
}

// CON, NUL, COM1, LPT3 ... with or without an extension ("NUL.ZIP") are
// devices in every directory, never files: a name like that from a listing
// (a Samba share, a file copied by a POSIX tool) would open the device.
bool is_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && (stem.back() == ' '))
        stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (std::find(reserved_device_names.begin(), reserved_device_names.end(), stem) !=
        reserved_device_names.end())
        return true;
    if (stem == "CONIN$" || stem == "CONOUT$") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::wstring full_path(const std::wstring& name) {
    DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    DWORD written = ::GetFullPathNameW(name.c_str(), size, buffer.data(), nullptr);
    if (written == 0 || written >= size) return {};
    buffer.resize(written);
    return buffer;
}

UniqueHandle open_handle(const std::wstring& name, DWORD access, DWORD flags) {
    HANDLE handle =
        ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return UniqueHandle(handle);
}

bool is_plain_disk_file(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info))
        return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::wstring path_of(HANDLE handle) {
    std::wstring path(wide_path_limit, L'\0');
    DWORD size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0 || size >= path.size()) return {};
    path.resize(size);
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// the change time (of data or attributes, where the file system keeps one)
// tell its state.
std::optional<FileIdentity> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    identity.modified_ns = file_time_ns(
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime));
    identity.changed_ns = identity.modified_ns;
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        basic.ChangeTime.QuadPart != 0)
        identity.changed_ns = file_time_ns(basic.ChangeTime.QuadPart);
    return identity;
}
// True when the open handle (opened with READ_CONTROL) belongs to this
// process's user, or to the owner it gives what it makes.
bool owned_by_us(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    PSID user = user_sid();
    PSID default_owner = default_owner_sid();
    bool ours = owner && ((user && ::EqualSid(owner, user)) ||
                          (default_owner && ::EqualSid(owner, default_owner)));
    ::LocalFree(descriptor);
    return ours;
}

// ---------------------------------------------------------------------------
// Open files

File::~File() {
    if (handle_ != no_handle) ::CloseHandle(handle_);
}

long File::read(char* data, std::size_t size) {
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD count = 0;
    if (!::ReadFile(handle_, data, wanted, &count, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(count);
}

bool File::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
        DWORD count = 0;
        if (!::WriteFile(handle_, data, wanted, &count, nullptr) || count == 0) return false;
        data += count;
        size -= count;
    }
    return true;
}

bool File::sync() {
    return ::FlushFileBuffers(handle_) != 0;
}

bool File::close() {
    if (handle_ == no_handle) return true;
    bool closed = ::CloseHandle(handle_) != 0;
    handle_ = no_handle;
    return closed;
}

std::optional<PackedTime> File::modification_time() {
    FILETIME written{};
    if (!::GetFileTime(handle_, nullptr, nullptr, &written)) return std::nullopt;
    return pack_file_time(written);
}

bool File::set_modification_time(PackedTime stamp) {
    if (!is_real_date(stamp)) return false;
    auto written = file_time_of(stamp);
    if (!written) return false;
    // Null for the creation and access times: only the last-write time moves.
    return ::SetFileTime(handle_, nullptr, nullptr, &*written) != 0;
}

// Read-only is the R attribute; the ACL is the system's business, as on a
// DOS share.
bool File::is_writable_regular_file() {
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE handle = handle_;
    return is_plain_disk_file(handle) && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::unique_ptr<File> open_for_reading(const std::string& name) {
    return open_regular(name, GENERIC_READ);
}

std::unique_ptr<File> open_for_update(const std::string& name) {
    return open_regular(name, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES);
}

std::optional<FileIdentity> File::identity() {
    return identity_of(handle_);
}

std::unique_ptr<File> open_for_reading_through_links(const std::string& path, std::string* why) {
    std::string unused;
    std::string& reason = why ? *why : unused;
    auto wide = widen_path(path);
    if (!wide) {
        reason = "not a name Windows can hold";
        return nullptr;
    }
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = error_text(static_cast<int>(::GetLastError()));
        return nullptr;
    }
    if (!is_plain_disk_file(handle)) {
        ::CloseHandle(handle);
        reason = "not a regular file";
        return nullptr;
    }
    return std::make_unique<File>(handle);
}

// Windows has no superuser whose reads a hostile configuration could steer:
// an administrator's rights come from groups and privileges, and the file's
// ACL is the system's business, as on a DOS share.
bool configuration_is_trusted(File&, const std::string&, std::string*) {
    return true;
}

// ---------------------------------------------------------------------------
// Entries of the current directory

// The new file gets the directory's inherited ACL like every file made
// there: Windows has no per-file owner-only default to fall back on, and the
// name is unguessable and created exclusively.
std::optional<TemporaryFile> create_temporary_file(const std::string& prefix) {
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(random_name_alphabet) - 1);
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name = prefix;
        for (int index = 0; index < temporary_suffix_length; ++index)
            name += random_name_alphabet[pick(entropy)];
        auto wide = widen_path(name);
        if (!wide) return std::nullopt;
        // Noted by its full path: the handler may run in another directory.
        std::wstring full = full_path(*wide);
        ::AcquireSRWLockExclusive(&temporary_lock);
        HANDLE handle =
            ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = ::GetLastError();
        if (handle != INVALID_HANDLE_VALUE) temporary_noted = full;
        ::ReleaseSRWLockExclusive(&temporary_lock);
        ::SetLastError(error);
        if (handle != INVALID_HANDLE_VALUE)
            return TemporaryFile{std::make_unique<File>(handle), name};
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

// DeleteFileW removes a link itself. A read-only entry is deleted as POSIX's
// The attribute word (R, H, S, A) is what the new descript.ion keeps of the
// old one. Windows owners are security identifiers, not numbers, and a new
// file in a directory takes its ACL from there: there is no owner to carry
// over.
bool carry_attributes_over(const std::string& old_name, File& new_file) {
    auto old = attributes_of(old_name);
    DWORD attributes = old && is_regular_attributes(*old) ? *old & carried_attributes
                                                          : DWORD{FILE_ATTRIBUTE_ARCHIVE};
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return ::SetFileInformationByHandle(new_file.native_handle(), FileBasicInfo, &basic,
                                        sizeof basic) != 0;
}

// unlink would; should it be one of several hard links (the alias of an
// archive), the archive keeps its R attribute.
bool delete_file(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide) return false;
    forget_temporary(*wide);
    if (::DeleteFileW(wide->c_str())) return true;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    auto handle = open_handle(*wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        (info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic))
        return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool deleted = ::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                                sizeof disposition) != 0;
    if (!deleted || info.nNumberOfLinks > 1) {
        basic.FileAttributes = info.dwFileAttributes;
        ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
    }
    return deleted;
}

bool remove_entry(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide) return false;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    bool plain_directory =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (plain_directory) return remove_tree(*wide);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return remove_single(*wide, attributes);
    return delete_file(name);
}

// The one link the core makes is the alias through which an archiver opens
// an archive whose name it would read as a pattern. Windows makes it a hard
// link: symbolic links need a privilege that most users lack (and Wine's
// cannot be opened). A volume without hard links (FAT) gets a symbolic link
// where the system allows one.
bool make_symlink(const std::string& target, const std::string& name) {
    auto wide_target = widen_path(target);
    auto wide_name = widen_path(name);
    if (!wide_target || !wide_name) return false;
    if (::CreateHardLinkW(wide_name->c_str(), wide_target->c_str(), nullptr)) return true;
    constexpr DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    return ::CreateSymbolicLinkW(wide_name->c_str(), wide_target->c_str(), unprivileged) != 0;
}

// MoveFileExW with these flags is the atomic replace. A sharing violation
// (another program holding the old file open) passes within moments: the
// rename is tried again for about a second, the old file untouched meanwhile.
bool rename_file(const std::string& from, const std::string& to) {
    auto wide_from = widen_path(from);
    auto wide_to = widen_path(to);
    if (!wide_from || !wide_to) return false;
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(wide_from->c_str(), wide_to->c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            forget_temporary(*wide_from);
            return true;
        }
        DWORD error = ::GetLastError();
        bool passing = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                       error == ERROR_ACCESS_DENIED;
        if (!passing || attempt + 1 >= rename_attempts) return false;
        ::Sleep(rename_pause_ms);
    }
}

// "Owner read and write" is a cleared R attribute. Hidden and system stay as
// they were: a file manager may hide descript.ion on purpose.
bool clear_attributes(const std::string& name) {
    auto attributes = attributes_of(name);
    if (!attributes || !is_regular_attributes(*attributes)) return false;
    if (!(*attributes & FILE_ATTRIBUTE_READONLY)) return true;
    auto wide = widen_path(name);
    return ::SetFileAttributesW(wide->c_str(), *attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
}

bool is_regular_file(const std::string& name) {
    auto attributes = attributes_of(name);
    return attributes && is_regular_attributes(*attributes);
}

bool entry_exists(const std::string& name) {
    return attributes_of(name).has_value();
}

// The entry itself: a link is opened as the link, a directory as itself.
std::optional<FileIdentity> entry_identity(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide) return std::nullopt;
    auto handle = open_handle(*wide, FILE_READ_ATTRIBUTES,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return std::nullopt;
    return identity_of(handle.get());
}

// Only a plain file (never a link) whose owner is this process's user, or
// the owner it gives its own files, is removed, through the handle that was
// checked, so nothing swapped in by name in between is reached.
bool delete_own_file(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide) return false;
    auto handle = open_handle(*wide, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle || !is_plain_disk_file(handle.get()) || !owned_by_us(handle.get())) return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition))
        return false;
    return true;
}

// Devices (NUL.ZIP is NUL) never count; a link counts when what it leads to
// is a regular file, looked at without reading or writing it.
bool leads_to_regular_file(const std::string& name) {
    std::string_view base = name;
    std::size_t separator = base.find_last_of(path_separators);
    if (separator != std::string_view::npos) base = base.substr(separator + 1);
    if (is_device_name(base)) return false;
    auto attributes = attributes_of(name);
    if (!attributes || !is_regular_attributes(*attributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT}))
        return false;
    if (!(*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    auto wide = widen_path(name);
    auto handle = open_handle(*wide, FILE_READ_ATTRIBUTES, 0);
    return handle && is_plain_disk_file(handle.get());
}

// Free space for this user (quotas counted); NTFS has no inode count to run
// out of.
bool disk_nearly_full(std::uint64_t margin) {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW(L".", &available, &total, &free)) return false;
    return available.QuadPart < margin;
}

int last_error() {
    return static_cast<int>(::GetLastError());
}

} // namespace brisko::platform
