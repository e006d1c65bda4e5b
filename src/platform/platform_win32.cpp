// The platform layer for Windows (Win32, built with MinGW-w64). Every call is
// the wide-character one; names cross this layer as UTF-8 and are UTF-16 only
// inside it. The promises are those of platform.h; where a POSIX promise has
// no Windows meaning, the choice made is written beside the function.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <random>

namespace brisko::platform {

namespace {

constexpr int dos_first_year = 1980;
constexpr int dos_last_year = 2107;
constexpr std::uint32_t memory_figure_cap = 4294967295u;
// A file manager that holds descript.ion open blocks the replace for a
// moment: the rename is tried this often, this far apart, about a second.
constexpr int rename_attempts = 10;
constexpr DWORD rename_pause_ms = 100;
constexpr int temporary_suffix_length = 6;
constexpr int temporary_attempts = 100;
constexpr char const* temporary_suffix_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// A name of a long UTF-16 path may take up to three UTF-8 bytes a unit.
constexpr std::size_t wide_path_limit = 32768;
// The Windows error of a process that ended by an unhandled exception has
// these two top bits set (NTSTATUS severity "error").
constexpr DWORD exception_status_mask = 0xC0000000u;
constexpr std::array<std::string_view, 4> reserved_device_names = {"CON", "PRN", "AUX", "NUL"};

HANDLE to_handle(int handle) {
    return LongToHandle(handle);
}
int from_handle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(HandleToLong(handle));
}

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

bool ends_with_folded(std::wstring_view name, std::wstring_view suffix) {
    if (name.size() < suffix.size()) return false;
    auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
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

// Win32 drops a trailing dot or blank from every name it is given, so an
// entry spelled that way cannot be reached by its own name: "GAME.ZIP." would
// open "GAME.ZIP".
bool is_reachable_name(std::wstring_view name) {
    return !name.empty() && name.back() != L'.' && name.back() != L' ';
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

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
    return std::make_unique<File>(from_handle(handle));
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

// The local broken-down time of a UTC file time by the rules of the time
// zone for that date: FileTimeToLocalFileTime would apply today's
// daylight-saving offset to every date.
std::optional<PackedTime> pack_file_time(const FILETIME& utc) {
    SYSTEMTIME universal{}, local{};
    if (!::FileTimeToSystemTime(&utc, &universal)) return std::nullopt;
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) return std::nullopt;
    return pack_time(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                     local.wSecond);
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

std::wstring full_path(const std::wstring& name) {
    DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    DWORD written = ::GetFullPathNameW(name.c_str(), size, buffer.data(), nullptr);
    if (written == 0 || written >= size) return {};
    buffer.resize(written);
    return buffer;
}

// Drive-letter or UNC paths only: "\tools" hangs on the current drive and
// "C:tools" on the current directory of C:, which can be the archive
// directory.
bool is_fully_qualified(std::wstring_view path) {
    if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
        (path[2] == L'\\' || path[2] == L'/'))
        return true;
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
           (path[1] == L'\\' || path[1] == L'/');
}

bool is_program_file(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

// NAME.exe or NAME.com, or NAME itself where it already ends so. A batch
// file never counts: CreateProcessW would hand it to cmd.exe, which parses
// the arguments (an archive's name among them) once more.
std::optional<std::wstring> program_in(const std::wstring& stem) {
    if (ends_with_folded(stem, L".exe") || ends_with_folded(stem, L".com"))
        return is_program_file(stem) ? std::optional(stem) : std::nullopt;
    for (const wchar_t* extension : {L".exe", L".com"}) {
        std::wstring candidate = stem + extension;
        if (is_program_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// One argument as CommandLineToArgvW and the C runtime's startup code read
// it back: quoted when it holds a blank, a tab or a quote (or is empty);
// backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program's own name is read by other rules (no backslash escapes): it
// is simply quoted, and a path cannot hold a quote.
std::wstring command_line_of(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (index > 0) line += L' ';
        if (index == 0)
            line += L'"' + arguments[0] + L'"';
        else
            append_quoted(line, arguments[index]);
    }
    return line;
}

UniqueHandle inheritable_null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return UniqueHandle(handle);
}

// A job that kills whatever the archiver leaves running once it is closed,
// and lets a crashing archiver end instead of waiting on an error dialog.
UniqueHandle make_archiver_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return UniqueHandle(job);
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

// Nanoseconds since the POSIX epoch of a file time (100 ns units since 1601).
std::int64_t file_time_ns(std::int64_t ticks) {
    constexpr std::int64_t epoch_ticks = 116444736000000000;
    constexpr std::int64_t ns_per_tick = 100;
    return (ticks - epoch_ticks) * ns_per_tick;
}

// Volume serial and file index name the file; the size, the last write and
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

// Removes one entry that is no directory of its own: a file, or a link of
// either kind (a directory link is removed as a directory, never entered).
bool remove_single(const std::wstring& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ::RemoveDirectoryW(name.c_str()) != 0;
    return ::DeleteFileW(name.c_str()) != 0;
}

bool remove_tree(const std::wstring& name) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    bool removed = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring_view entry = found.cFileName;
            if (entry == L"." || entry == L"..") continue;
            std::wstring path = name + L"\\" + found.cFileName;
            bool plain_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                   !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            removed = (plain_directory ? remove_tree(path)
                                       : remove_single(path, found.dwFileAttributes)) &&
                      removed;
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ::RemoveDirectoryW(name.c_str()) != 0 && removed;
}

// The characters that a line of bytes stands for on the console: UTF-8
// where the line is valid UTF-8 (names, the system's texts and whatever
// brisko says of them), code page 437 otherwise (the banner's letter, text
// of DOS origin).
std::wstring console_text(std::string_view bytes) {
    if (bytes.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                     static_cast<int>(bytes.size()), nullptr, 0);
    UINT code_page = size > 0 ? CP_UTF8 : 437;
    if (size <= 0)
        size = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                     nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, bytes.data(),
                          static_cast<int>(bytes.size()), wide.data(), size);
    return wide;
}

// The one control sequence brisko writes: the progress line's erase.
constexpr std::string_view erase_to_line_end = "\x1b[K";

void write_wide(HANDLE console, const std::wstring& text) {
    const wchar_t* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(left, MAXDWORD / 2));
        if (!::WriteConsoleW(console, data, wanted, &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

// Blanks from the cursor to the end of its row, the cursor left where it
// is. Done here rather than by the console's escape sequences, which not
// every console reads (older Windows, Wine) and which would show there as
// text.
void erase_line_end(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console, &info) || info.dwCursorPosition.X >= info.dwSize.X)
        return;
    DWORD width = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(console, L' ', width, info.dwCursorPosition, &done);
    ::FillConsoleOutputAttribute(console, info.wAttributes, width, info.dwCursorPosition, &done);
}

// Bytes to a console, line by line as the characters they stand for.
void write_console(HANDLE console, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t erase = bytes.find(erase_to_line_end);
        std::string_view text = bytes.substr(0, erase);
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            end = end == std::string_view::npos ? text.size() : end + 1;
            write_wide(console, console_text(text.substr(0, end)));
            text.remove_prefix(end);
        }
        if (erase == std::string_view::npos) return;
        erase_line_end(console);
        bytes.remove_prefix(erase + erase_to_line_end.size());
    }
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// The stop state that the console handler (on a thread of its own) shares
// with the run.
std::atomic<bool> stop_deferred{false};
std::atomic<int> stop_signal_noted{0};
// The temporary file a stop removes: the last one made that was neither
// renamed nor deleted since. The lock makes the handler wait while one is
// being made and noted, so that it never leaves one behind unknown.
SRWLOCK temporary_lock = SRWLOCK_INIT;
std::wstring temporary_noted;

void forget_temporary(const std::wstring& name) {
    ::AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_noted.empty() && temporary_noted == full_path(name)) temporary_noted.clear();
    ::ReleaseSRWLockExclusive(&temporary_lock);
}

} // namespace

// ---------------------------------------------------------------------------
// Time

PackedTime pack_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < dos_first_year) return {0, (1 << 5) | 1}; // 1980-01-01 00:00:00
    if (year > dos_last_year)
        return {
            static_cast<std::uint16_t>((23 << 11) | (59 << 5) | (58 / 2)),
            static_cast<std::uint16_t>(((dos_last_year - dos_first_year) << 9) | (12 << 5) | 31)};
    PackedTime packed;
    packed.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    packed.date = static_cast<std::uint16_t>(((year - dos_first_year) << 9) | (month << 5) | day);
    return packed;
}

bool is_real_date(PackedTime stamp) {
    int month = (stamp.date >> 5) & 0x0F;
    int day = stamp.date & 0x1F;
    return stamp.date != 0 && month >= 1 && month <= 12 && day >= 1;
}

// ---------------------------------------------------------------------------
// Files
//
// A File keeps its HANDLE in the int of platform.h: kernel handles of a
// 64-bit process are 32-bit values by design (HandleToLong/LongToHandle), and
// INVALID_HANDLE_VALUE becomes -1.

File::~File() {
    if (handle_ >= 0) ::CloseHandle(to_handle(handle_));
}

long File::read(char* data, std::size_t size) {
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD count = 0;
    if (!::ReadFile(to_handle(handle_), data, wanted, &count, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(count);
}

bool File::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
        DWORD count = 0;
        if (!::WriteFile(to_handle(handle_), data, wanted, &count, nullptr) || count == 0)
            return false;
        data += count;
        size -= count;
    }
    return true;
}

bool File::sync() {
    return ::FlushFileBuffers(to_handle(handle_)) != 0;
}

bool File::close() {
    if (handle_ < 0) return true;
    bool closed = ::CloseHandle(to_handle(handle_)) != 0;
    handle_ = -1;
    return closed;
}

std::optional<PackedTime> File::modification_time() {
    FILETIME written{};
    if (!::GetFileTime(to_handle(handle_), nullptr, nullptr, &written)) return std::nullopt;
    return pack_file_time(written);
}

bool File::set_modification_time(PackedTime stamp) {
    if (!is_real_date(stamp)) return false;
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(((stamp.date >> 9) & 0x7F) + dos_first_year);
    local.wMonth = static_cast<WORD>((stamp.date >> 5) & 0x0F);
    local.wDay = static_cast<WORD>(stamp.date & 0x1F);
    local.wHour = static_cast<WORD>((stamp.time >> 11) & 0x1F);
    local.wMinute = static_cast<WORD>((stamp.time >> 5) & 0x3F);
    local.wSecond = static_cast<WORD>((stamp.time & 0x1F) * 2);
    SYSTEMTIME universal{};
    FILETIME written{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
        !::SystemTimeToFileTime(&universal, &written))
        return false;
    // Null for the creation and access times: only the last-write time moves.
    return ::SetFileTime(to_handle(handle_), nullptr, nullptr, &written) != 0;
}

// Read-only is the R attribute; the ACL is the system's business, as on a
// DOS share.
bool File::is_writable_regular_file() {
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE handle = to_handle(handle_);
    return is_plain_disk_file(handle) && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::unique_ptr<File> open_for_reading(const std::string& name) {
    return open_regular(name, GENERIC_READ);
}

std::unique_ptr<File> open_for_update(const std::string& name) {
    return open_regular(name, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES);
}

// The new file gets the directory's inherited ACL like every file made
// there: Windows has no per-file owner-only default to fall back on, and the
// name is unguessable and created exclusively.
std::optional<TemporaryFile> create_temporary_file(const std::string& prefix) {
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(temporary_suffix_alphabet) - 1);
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name = prefix;
        for (int index = 0; index < temporary_suffix_length; ++index)
            name += temporary_suffix_alphabet[pick(entropy)];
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
            return TemporaryFile{std::make_unique<File>(from_handle(handle)), name};
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

// DeleteFileW removes a link itself. A read-only entry is deleted as POSIX's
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

// The "permission bits" of a Windows file are its attribute word (R, H, S,
// A), which is what the new descript.ion keeps of the old one.
std::optional<unsigned> permission_bits(const std::string& name) {
    auto attributes = attributes_of(name);
    if (!attributes || !is_regular_attributes(*attributes)) return std::nullopt;
    return static_cast<unsigned>(*attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
}

// Windows owners are security identifiers, not numbers, and a new file in a
// directory takes its ACL from there: there is no owner to carry over.
std::optional<FileOwner> file_owner(const std::string&) {
    return std::nullopt;
}

bool set_file_owner(File&, FileOwner) {
    return true;
}

unsigned default_file_permissions() {
    return FILE_ATTRIBUTE_ARCHIVE;
}

bool set_permission_bits(File& file, unsigned bits) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = bits == 0 ? FILE_ATTRIBUTE_NORMAL : static_cast<DWORD>(bits);
    return ::SetFileInformationByHandle(to_handle(file.native_handle()), FileBasicInfo, &basic,
                                        sizeof basic) != 0;
}

bool entry_exists(const std::string& name) {
    return attributes_of(name).has_value();
}

std::optional<FileIdentity> File::identity() {
    return identity_of(to_handle(handle_));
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

std::unique_ptr<File> open_for_reading_through_links(const std::string& path) {
    auto wide = widen_path(path);
    if (!wide) return nullptr;
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!is_plain_disk_file(handle)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<File>(from_handle(handle));
}

// Windows has no superuser whose reads a hostile link could steer: an
// administrator's rights come from groups and privileges, and the kernel
// rule the superuser's checks stand in for (protected links) does not exist
// here. is_superuser() is therefore false, and the guards, which only the
// superuser's checks read, report an owner of 0 and no outside writers for
// what exists.
std::optional<FileGuard> file_guard(File& file) {
    if (::GetFileType(to_handle(file.native_handle())) != FILE_TYPE_DISK) return std::nullopt;
    return FileGuard{};
}

std::optional<FileGuard> directory_guard(const std::string& path) {
    auto attributes = attributes_of(path);
    if (!attributes || !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return FileGuard{};
}

bool is_superuser() {
    return false;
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

// ---------------------------------------------------------------------------
// Directories

namespace {

struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    bool pending = false; // found holds an entry not yet looked at
};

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

template <typename Keep> std::optional<std::string> next_entry(Search& search, Keep keep) {
    if (search.handle == INVALID_HANDLE_VALUE) return std::nullopt;
    for (;;) {
        if (!search.pending && !::FindNextFileW(search.handle, &search.found)) return std::nullopt;
        search.pending = false;
        if (!keep(search.found)) continue;
        auto name = narrow(search.found.cFileName);
        if (name) return name;
    }
}

// The basic level leaves out the short names, which cost the file system a
// look of its own; only the scan of the archive directory needs them.
void start_search(Search& search, FINDEX_INFO_LEVELS level = FindExInfoBasic) {
    search.handle = ::FindFirstFileExW(L"*", level, &search.found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    search.pending = search.handle != INVALID_HANDLE_VALUE;
}

// The 8.3 name the file system keeps for the entry found, where it keeps one
// other than the name itself.
std::string short_name_of(const WIN32_FIND_DATAW& found, const std::string& name) {
    auto short_name = narrow(found.cAlternateFileName);
    if (!short_name || *short_name == name) return {};
    return *short_name;
}

} // namespace

DirectorySearch::DirectorySearch() : handle_(nullptr) {
    auto search = std::make_unique<Search>();
    start_search(*search, FindExInfoStandard);
    handle_ = search.release();
}

DirectorySearch::~DirectorySearch() {
    std::unique_ptr<Search> search(static_cast<Search*>(handle_));
    if (search && search->handle != INVALID_HANDLE_VALUE) ::FindClose(search->handle);
}

std::optional<std::string> DirectorySearch::next() {
    auto& search = *static_cast<Search*>(handle_);
    guarded_link_ = false;
    auto keep = [this](const WIN32_FIND_DATAW& found) {
        DWORD attributes = found.dwFileAttributes;
        if (directories_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            auto name = narrow(found.cFileName);
            if (name && name->starts_with(directory_prefix_)) directories_->push_back(*name);
            return false;
        }
        return is_searchable(found);
    };
    short_name_.clear();
    for (;;) {
        auto name = next_entry(search, keep);
        if (!name) return name;
        if (is_device_name(*name)) continue;
        short_name_ = short_name_of(search.found, *name);
        return name;
    }
}

// The rule this stands for (the superuser never follows a link whose owner
// does not own its target) has no counterpart here: see is_superuser().
bool DirectorySearch::is_guarded_link(const std::string&) {
    return false;
}

void DirectorySearch::note_directories(std::string prefix, std::vector<std::string>& into) {
    directory_prefix_ = std::move(prefix);
    directories_ = &into;
}

namespace {

// Deeper trees than this are left in place rather than holding a handle per
// level without bound.
constexpr int deepest_removal = 64;
constexpr int work_suffix_length = 6;
constexpr int work_attempts = 100;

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

constexpr std::size_t listing_buffer_size = 64 * 1024;

// Empties a directory that the caller holds open (path leads to it) without
// delete sharing. The entries are listed through the held handle itself.
bool empty_held_directory(HANDLE held, const std::wstring& path, int depth) {
    std::vector<std::pair<std::wstring, bool>> entries;
    std::vector<unsigned char> buffer(listing_buffer_size);
    FILE_INFO_BY_HANDLE_CLASS step = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(held, step, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
        step = FileIdBothDirectoryInfo;
        std::size_t offset = 0;
        for (;;) {
            const auto* entry =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                bool plain_directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                       !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
                entries.emplace_back(path + L"\\" + name, plain_directory);
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    if (::GetLastError() != ERROR_NO_MORE_FILES) return false;
    bool emptied = true;
    for (const auto& [entry, plain_directory] : entries) {
        bool removed = plain_directory ? remove_held_subdirectory(entry, depth)
                                       : remove_entry_by_handle(entry);
        emptied = removed && emptied;
    }
    return emptied;
}

// The path of an open file or directory as the system now knows it, in the
// form every Win32 call takes ("\\?\C:\..." given back as "C:\...").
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

// A private directory on Windows: a real directory (no link, no junction)
// whose owner is this process's user. The ACL that WorkDirectory gives its
// own is not looked for: Wine and FAT volumes keep none.
bool is_own_directory(HANDLE handle) {
    return owned_by_us(handle);
}

} // namespace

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
    if (home == INVALID_HANDLE_VALUE) return;
    home_ = from_handle(home);
    OwnerOnly security;
    if (!owner_only_descriptor(security)) return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(temporary_suffix_alphabet) - 1);
    std::wstring wide_name;
    for (int attempt = 0; attempt < work_attempts && name_.empty(); ++attempt) {
        std::string name = prefix;
        for (int index = 0; index < work_suffix_length; ++index)
            name += temporary_suffix_alphabet[pick(entropy)];
        auto wide = widen_path(name);
        if (!wide) return;
        if (::CreateDirectoryW(wide->c_str(), &attributes)) {
            name_ = name;
            wide_name = *wide;
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return;
        }
    }
    if (name_.empty()) return;
    auto held = open_held_directory(wide_name, FILE_LIST_DIRECTORY | FILE_TRAVERSE);
    if (!held || !is_own_directory(held.get())) return;
    work_ = from_handle(held.release());
}

WorkDirectory::~WorkDirectory() {
    leave();
    if (home_ >= 0) ::CloseHandle(to_handle(home_));
}

// The parent of the held directory, by the path the system now gives it, is
// the saved archive directory: same volume serial and file index.
bool WorkDirectory::in_place() const {
    if (work_ < 0 || home_ < 0) return false;
    std::wstring path = path_of(to_handle(work_));
    std::size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return false;
    std::wstring parent = path.substr(0, separator);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
    auto handle = open_handle(parent, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    return handle && same_file(handle.get(), to_handle(home_));
}

// The held handle has no DELETE access, so the directory is opened once
// more for its removal, and removed only while it is still the very one and
// still in the archive directory; moved elsewhere, it is only emptied.
void WorkDirectory::leave() {
    if (work_ < 0) return;
    bool in_place_now = in_place();
    UniqueHandle work(to_handle(work_));
    work_ = -1;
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

namespace {

// The path of an entry of a held work directory, by the path the system now
// gives the directory: what its handle keeps from being renamed or swapped.
std::optional<std::string> work_entry_path(int work, const std::string& name) {
    if (work < 0) return std::nullopt;
    std::wstring directory = path_of(to_handle(work));
    auto entry = widen_path(name);
    if (directory.empty() || !entry) return std::nullopt;
    return narrow(directory + L"\\" + *entry);
}

} // namespace

// Listed through a handle reopened from the held one (the same directory,
// never looked up by path again): Wine lists a handle's directory once, at
// its first listing, and a restarted listing shows that old state, so the
// member an archiver wrote after an earlier look would go unseen.
std::vector<std::string> WorkDirectory::entries() const {
    std::vector<std::string> names;
    if (work_ < 0) return names;
    HANDLE reopened = ::ReOpenFile(to_handle(work_), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS);
    if (reopened == INVALID_HANDLE_VALUE) return names;
    UniqueHandle listing(reopened);
    std::vector<unsigned char> buffer(listing_buffer_size);
    FILE_INFO_BY_HANDLE_CLASS step = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(listing.get(), step, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
        step = FileIdBothDirectoryInfo;
        std::size_t offset = 0;
        for (;;) {
            const auto* entry =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                if (auto narrowed = narrow(name)) names.push_back(std::move(*narrowed));
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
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

// The hard link is made to the target as reached from the work directory;
// the symbolic link that stands in for it on a volume without hard links
// keeps the target as written, which the system reads from the link's own
// directory.
bool WorkDirectory::make_symlink(const std::string& target, const std::string& name) const {
    auto path = work_entry_path(work_, name);
    auto through = work_entry_path(work_, target);
    if (!path || !through) return false;
    auto wide_name = widen_path(*path);
    auto wide_through = widen_path(*through);
    auto wide_target = widen_path(target);
    if (!wide_name || !wide_through || !wide_target) return false;
    if (::CreateHardLinkW(wide_name->c_str(), wide_through->c_str(), nullptr)) return true;
    constexpr DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    return ::CreateSymbolicLinkW(wide_name->c_str(), wide_target->c_str(), unprivileged) != 0;
}

std::vector<std::string> list_entries(const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names;
    Search search;
    start_search(search);
    auto every = [](const WIN32_FIND_DATAW& found) {
        std::wstring_view name = found.cFileName;
        return name != L"." && name != L"..";
    };
    while (auto name = next_entry(search, every))
        if (!keep || keep(*name)) names.push_back(std::move(*name));
    if (search.handle != INVALID_HANDLE_VALUE) ::FindClose(search.handle);
    return names;
}

namespace {

// Takes the mutex when it is free (or its holder died), without waiting.
bool try_lock(HANDLE mutex) {
    DWORD waited = ::WaitForSingleObject(mutex, 0);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

} // namespace

// A directory handle cannot be locked on Windows, so the lock is a named
// mutex for the directory's identity (volume serial and file index), which
// every process of the machine sees. One whose holder died is taken over.
// Creating a Global\ name needs a privilege that services and
// administrators hold; without it the session's own namespace is used. A
// mutex belongs to the thread that took it: the lock is taken, waited for
// and released on one thread.
DirectoryLock::DirectoryLock() : handle_(-1) {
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
    handle_ = from_handle(mutex);
    held_ = try_lock(mutex);
}

DirectoryLock::~DirectoryLock() {
    if (handle_ < 0) return;
    if (held_) ::ReleaseMutex(to_handle(handle_));
    ::CloseHandle(to_handle(handle_));
}

bool DirectoryLock::wait(unsigned seconds) {
    if (held_ || handle_ < 0) return held_;
    constexpr DWORD ms_per_second = 1000;
    DWORD waited = ::WaitForSingleObject(to_handle(handle_), seconds * ms_per_second);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return held_;
}

std::string current_directory_path() {
    return narrow(current_directory_wide()).value_or(std::string());
}

// ---------------------------------------------------------------------------
// Programs and processes

// GetModuleFileNameW, with links resolved through the opened file's final
// path ("\\?\C:\..." given back as "C:\...").
std::string executable_path() {
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        DWORD size =
            ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (size == 0) return {};
        if (size < module.size()) {
            module.resize(size);
            break;
        }
        if (module.size() >= wide_path_limit) return {};
        module.resize(module.size() * 2);
    }
    std::wstring path = module;
    if (auto handle = open_handle(module, FILE_READ_ATTRIBUTES, 0)) {
        std::wstring final_path(wide_path_limit, L'\0');
        DWORD size = ::GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                                 static_cast<DWORD>(final_path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size > 0 && size < final_path.size()) {
            final_path.resize(size);
            if (final_path.starts_with(L"\\\\?\\UNC\\"))
                path = L"\\\\" + final_path.substr(8);
            else if (final_path.starts_with(L"\\\\?\\"))
                path = final_path.substr(4);
            else
                path = final_path;
        }
    }
    return narrow(path).value_or(std::string());
}

// A name with a separator or a drive is taken as written, relative to the
// current directory; a bare one is looked for on the fully qualified PATH
// entries only (quotes around an entry allowed, as cmd.exe allows them), and
// then in home_directory when it is fully qualified. Either way the file is
// NAME.exe or NAME.com (or NAME, when it already ends so), never a batch
// file.
std::optional<std::string> find_program(const std::string& name,
                                        const std::string& home_directory) {
    if (name.empty() || name.find_first_of("*?[") != std::string::npos) return std::nullopt;
    auto wide = widen(name);
    if (!wide) return std::nullopt;
    if (wide->find_first_of(L"\\/:") != std::wstring::npos) {
        auto found = program_in(backslashed(*wide));
        if (!found) return std::nullopt;
        std::wstring absolute = full_path(*found);
        if (absolute.empty()) return std::nullopt;
        return narrow(absolute);
    }
    std::vector<std::wstring> directories;
    DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size > 0) {
        std::wstring dirs(size, L'\0');
        size = ::GetEnvironmentVariableW(L"PATH", dirs.data(), size);
        dirs.resize(size);
        std::size_t start = 0;
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(L';', start);
            if (end == std::wstring::npos) end = dirs.size();
            std::wstring dir = dirs.substr(start, end - start);
            start = end + 1;
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
                dir = dir.substr(1, dir.size() - 2);
            directories.push_back(std::move(dir));
        }
    }
    if (auto home = widen(home_directory)) directories.push_back(std::move(*home));
    for (auto& dir : directories) {
        if (dir.empty() || !is_fully_qualified(dir)) continue;
        dir = backslashed(dir);
        if (dir.back() != L'\\') dir += L'\\';
        if (auto found = program_in(dir + *wide)) return narrow(*found);
    }
    return std::nullopt;
}

namespace {

// Output read at one go; a program that writes without end is read in these
// steps between the checks of its time.
constexpr std::size_t output_step = 64 * 1024;
// What is still read from the pipe once the program has ended: what it wrote
// last, but not the flood of a child it left behind.
constexpr std::size_t output_after_end = 1024 * 1024;
// An anonymous pipe cannot be waited on: between the waits on the process and
// the stop event, whatever the pipe holds is looked for at least this often.
constexpr DWORD output_check_ms = 10;
constexpr std::size_t pipe_buffer_size = 64 * 1024;

std::int64_t now_milliseconds() {
    return static_cast<std::int64_t>(::GetTickCount64());
}

// Set by the console control handler when a stop arrives while deferred, so
// that a wait for an archiver ends at once.
HANDLE stop_event() {
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// The C runtime's signal numbers for the exceptions that end a program, so
// that an archiver that crashed reads as one killed by a signal.
int signal_of_exception(DWORD status) {
    switch (status) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return SIGSEGV;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return SIGILL;
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
        return SIGFPE;
    default:
        return SIGABRT;
    }
}

// The signal number a console event stands for: Ctrl-C is an interrupt,
// Ctrl-Break a break, and the console's closing, a logoff or a shutdown end
// the process as a termination does.
int signal_of_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default:
        return SIGTERM;
    }
}

} // namespace

// CreateProcessW of the absolute path (no search, no shell), the argument
// list quoted so that the archiver's CommandLineToArgvW gives back exactly
// these strings. The child inherits exactly two handles (the handle list):
// NUL as standard input and the write end of the output pipe as standard
// output and error. It starts suspended, is put in a job of its own and only
// then runs, so that nothing it starts escapes the job; the job is ended
// (TerminateJobObject) once the program has ended, has run out of time or a
// stop reached brisko. A process group of its own keeps Ctrl-C of the
// console from the archiver: brisko ends it itself. A file size limit has no
// Windows counterpart (a job limits memory and time, not what is written);
// the disk-space check after each archiver stands in for it.
// A work directory, when given, is the program's current directory, by the
// path its held handle keeps leading to it.
ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       ProgramLimits limits, const WorkDirectory* directory) {
    auto application = widen_path(program);
    if (!application || arguments.empty()) {
        result_ = {ProgramEnd::not_started, ERROR_INVALID_PARAMETER};
        return;
    }
    std::wstring current;
    if (directory) {
        if (directory->native_handle() >= 0)
            current = path_of(to_handle(directory->native_handle()));
        if (current.empty()) {
            result_ = {ProgramEnd::not_started, ERROR_PATH_NOT_FOUND};
            return;
        }
    }
    std::vector<std::wstring> wide_arguments;
    for (const auto& argument : arguments) {
        auto wide = widen(argument);
        if (!wide) {
            result_ = {ProgramEnd::not_started, ERROR_NO_UNICODE_TRANSLATION};
            return;
        }
        wide_arguments.push_back(std::move(*wide));
    }
    wide_arguments[0] = *application;
    std::wstring command_line = command_line_of(wide_arguments);
    auto fail = [this] { result_ = {ProgramEnd::not_started, static_cast<int>(::GetLastError())}; };

    auto input = inheritable_null_device();
    HANDLE read_end = nullptr, write_end = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!input || !::CreatePipe(&read_end, &write_end, &inherit, pipe_buffer_size)) {
        fail();
        return;
    }
    UniqueHandle reader(read_end), writer(write_end);
    // Only the child's end is inherited.
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::array<HANDLE, 2> inherited{input.get(), write_end};

    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        fail();
        return;
    }
    struct ListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListCleanup() { ::DeleteProcThreadAttributeList(list); }
    } cleanup{list};
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        fail();
        return;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = write_end;
    startup.lpAttributeList = list;

    auto job = make_archiver_job();
    if (!job) {
        fail();
        return;
    }
    // An archiver that crashes must not stop an unattended run on a dialog.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                              CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                          nullptr, current.empty() ? nullptr : current.c_str(),
                          &startup.StartupInfo, &process)) {
        fail();
        return;
    }
    UniqueHandle child(process.hProcess);
    UniqueHandle thread(process.hThread);
    if (!::AssignProcessToJobObject(job.get(), child.get())) {
        fail();
        ::TerminateProcess(child.get(), 1);
        return;
    }
    ::ResumeThread(thread.get());
    // brisko's copy of the write end goes, so that the pipe ends once the
    // archiver and whatever it started have closed theirs.
    writer.reset();
    process_ = from_handle(child.release());
    output_ = from_handle(reader.release());
    exit_handle_ = from_handle(job.release());
    if (limits.seconds > 0)
        deadline_ = now_milliseconds() + static_cast<std::int64_t>(limits.seconds) * 1000;
}

ProgramRun::~ProgramRun() {
    if (result_.end == ProgramEnd::running) finish(ProgramEnd::stopped, 0);
}

// Reads what the pipe holds now, never waiting for more.
void ProgramRun::read_output(std::string& output, std::size_t most) {
    char buffer[4096];
    std::size_t taken = 0;
    while (output_ >= 0 && taken < most) {
        DWORD available = 0;
        if (!::PeekNamedPipe(to_handle(output_), nullptr, 0, nullptr, &available, nullptr)) {
            // Broken: nothing holds the write end open any more.
            ::CloseHandle(to_handle(output_));
            output_ = -1;
            return;
        }
        if (available == 0) return;
        DWORD count = 0;
        DWORD wanted = std::min<DWORD>(available, sizeof buffer);
        if (!::ReadFile(to_handle(output_), buffer, wanted, &count, nullptr) || count == 0) return;
        output.append(buffer, count);
        taken += count;
    }
}

// The whole job goes, whatever is left of it, before the program's own end
// is read.
void ProgramRun::finish(ProgramEnd end, int code) {
    HANDLE process = to_handle(process_);
    ::TerminateJobObject(to_handle(exit_handle_), 1);
    ::WaitForSingleObject(process, INFINITE);
    if (end == ProgramEnd::exited) {
        DWORD status = 0;
        ::GetExitCodeProcess(process, &status);
        if ((status & exception_status_mask) == exception_status_mask)
            result_ = {ProgramEnd::signalled, signal_of_exception(status)};
        else
            result_ = {ProgramEnd::exited, static_cast<int>(status)};
    } else {
        result_ = {end, code};
    }
    if (output_ >= 0) ::CloseHandle(to_handle(output_));
    ::CloseHandle(process);
    ::CloseHandle(to_handle(exit_handle_));
    output_ = exit_handle_ = process_ = -1;
}

bool ProgramRun::wait(std::string& output, int milliseconds) {
    if (result_.end != ProgramEnd::running) return false;
    if (int stop = stop_signal_noted.load()) {
        finish(ProgramEnd::stopped, stop);
        return false;
    }
    std::int64_t until = now_milliseconds() + std::max(milliseconds, 0);
    if (deadline_ != 0 && deadline_ < until) until = deadline_;
    for (;;) {
        read_output(output, output_step);
        std::int64_t left = until - now_milliseconds();
        DWORD step = static_cast<DWORD>(std::max<std::int64_t>(left, 0));
        if (output_ >= 0) step = std::min(step, output_check_ms);
        std::array<HANDLE, 2> handles{to_handle(process_), stop_event()};
        DWORD waited = ::WaitForMultipleObjects(handles[1] ? 2 : 1, handles.data(), FALSE, step);
        if (int stop = stop_signal_noted.load()) {
            finish(ProgramEnd::stopped, stop);
            return false;
        }
        if (waited == WAIT_OBJECT_0) {
            read_output(output, output_after_end);
            finish(ProgramEnd::exited, 0);
            return false;
        }
        if (deadline_ != 0 && now_milliseconds() >= deadline_) {
            finish(ProgramEnd::timed_out, 0);
            return false;
        }
        if (now_milliseconds() >= until || !output.empty()) return true;
    }
}

// An anonymous pipe cannot be waited on: the runs' pipes are looked at every
// few milliseconds while the wait is on their processes and the stop event.
void ProgramRun::wait_for_any(const std::vector<ProgramRun*>& runs, int milliseconds) {
    std::int64_t until = now_milliseconds() + std::max(milliseconds, 0);
    std::vector<HANDLE> handles;
    for (const ProgramRun* run : runs) {
        if (run->result_.end != ProgramEnd::running) return;
        if (run->deadline_ != 0 && run->deadline_ < until) until = run->deadline_;
        // One slot stays for the stop event; the processes beyond the
        // limit are looked at between the waits.
        if (handles.size() + 1 < MAXIMUM_WAIT_OBJECTS) handles.push_back(to_handle(run->process_));
    }
    if (HANDLE stop = stop_event()) handles.push_back(stop);
    for (;;) {
        if (stop_signal_noted.load() != 0) return;
        for (const ProgramRun* run : runs) {
            DWORD available = 0;
            if (run->output_ >= 0 && (!::PeekNamedPipe(to_handle(run->output_), nullptr, 0, nullptr,
                                                       &available, nullptr) ||
                                      available > 0))
                return;
            if (::WaitForSingleObject(to_handle(run->process_), 0) == WAIT_OBJECT_0) return;
        }
        std::int64_t left = until - now_milliseconds();
        if (left <= 0) return;
        DWORD step = std::min(static_cast<DWORD>(left), output_check_ms);
        DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, step);
        if (waited != WAIT_TIMEOUT) return;
    }
}

// ---------------------------------------------------------------------------
// Signals
//
// The stop signals of Windows are the console's control events: Ctrl-C,
// Ctrl-Break, the console's closing, a logoff, a shutdown. The handler runs
// on a thread of its own. Undeferred, it removes the noted temporary file and
// ends the process with 128 + the event's signal number at once, as the
// POSIX handler does. A Ctrl-C that was ignored when brisko started (a
// process started in a new process group, or by one that ignores it) never
// reaches the handler: Windows keeps it ignored.

namespace {

// Deferred, Ctrl-C and Ctrl-Break are noted and return at once. The system
// ends a process once its handler returns from the other events (about five
// seconds at most after them, in any case), so that handler waits instead:
// the run ends itself, cleaned up, meanwhile.
BOOL WINAPI on_console_event(DWORD event) {
    int number = signal_of_console_event(event);
    if (stop_deferred.load()) {
        int none = 0;
        stop_signal_noted.compare_exchange_strong(none, number);
        if (HANDLE stop = stop_event()) ::SetEvent(stop);
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
        return TRUE;
    }
    ::AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_noted.empty()) ::DeleteFileW(temporary_noted.c_str());
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + number));
    return TRUE;
}

} // namespace

// A closed pipe makes a write fail on Windows anyway (there is no SIGPIPE),
// there is no file size limit to ignore, and the end of a child is always
// seen through its handle: only the console handler is left to set.
void prepare_signals() {
    stop_event();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignalsDeferred::StopSignalsDeferred() {
    stop_deferred = true;
}

// One that was noted meanwhile stays in stop_signal() for the caller, which
// ends the run itself; none is pending, since the handler notes at once.
StopSignalsDeferred::~StopSignalsDeferred() {
    stop_deferred = false;
}

int stop_signal() {
    return stop_signal_noted.load();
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

// The numbers that reach error_text on Windows are the system's own error
// codes (GetLastError), in the words the system has for them.
// What stands for a file that a system message names by an insert.
constexpr const wchar_t* insert_word = L"the program";

std::string error_text(int number) {
    LPWSTR buffer = nullptr;
    DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(number), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = size > 0 && buffer ? std::wstring(buffer, size) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    // Some texts name the file by an insert ("%1 is not a valid Win32
    // application"); the only file they can mean here is the archiver.
    for (std::size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at)) {
        std::size_t end = at + 1;
        while (end < text.size() && std::iswdigit(text[end]))
            ++end;
        if (end == at + 1) {
            ++at;
            continue;
        }
        text.replace(at, end - at, insert_word);
        at += std::wcslen(insert_word);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(number);
    return narrow(text).value_or("error " + std::to_string(number));
}

// The C runtime of Windows has no strsignal: the words for the signal numbers
// it knows.
std::string signal_text(int number) {
    switch (number) {
    case SIGINT:
        return "Interrupt";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating point exception";
    case SIGSEGV:
        return "Segmentation fault";
    case SIGTERM:
        return "Terminated";
    case SIGBREAK:
        return "Break";
    case SIGABRT:
        return "Aborted";
    default:
        return "unknown signal";
    }
}

// The processors of the process's affinity mask (of its processor group).
unsigned processor_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++count;
    return count > 0 ? count : 1;
}

// From the wide environment, as UTF-8: the narrow one is in the ANSI code
// page.
std::optional<std::string> environment_value(const std::string& name) {
    auto wide = widen(name);
    if (!wide) return std::nullopt;
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
    if (size == 0)
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                          : std::optional(std::string());
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(wide->c_str(), value.data(), size);
    value.resize(size);
    return narrow(value);
}

// ---------------------------------------------------------------------------
// Memory and the terminal

std::uint32_t free_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return memory_figure_cap;
    std::uint64_t figure = std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(figure, memory_figure_cap));
}

// The console takes characters, not bytes (see write_output): it is never
// asked for UTF-8, and the banner's letter goes to it as code page 437.
bool output_is_utf8_terminal() {
    return false;
}

// Names and the system's texts cross this layer as UTF-8, and a console is
// written in characters (see write_error): whatever shows standard error
// reads them as UTF-8.
bool locale_is_utf8() {
    return true;
}

bool error_is_terminal() {
    return is_console(::GetStdHandle(STD_ERROR_HANDLE));
}

// ---------------------------------------------------------------------------
// Standard output and the command line

// To a console the bytes go as the characters they stand for, through
// WriteConsoleW (the C runtime would decode them by the ANSI code page); to a
// file or a pipe they go as they are.
void write_output(std::string_view bytes) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!is_console(output)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return;
    }
    std::fflush(stdout);
    write_console(output, bytes);
}

// As write_output; standard output goes first, so that the two keep their
// order on a console they share.
void write_error(std::string_view bytes) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(error)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
        return;
    }
    std::fflush(stdout);
    write_console(error, bytes);
}

void flush_output() {
    std::fflush(stdout);
}

// The arguments as the user typed them, from the wide command line: the C
// runtime's argv holds them in the ANSI code page, which loses every
// character outside it.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index)
        arguments.push_back(narrow(wide[index]).value_or(std::string()));
    ::LocalFree(wide);
    return arguments;
}

namespace {

// Files and pipes take the bytes as they are: the C runtime opens standard
// output and error in text mode, which would write every line feed as CR LF.
const bool streams_take_bytes_as_they_are = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

} // namespace

} // namespace brisko::platform
