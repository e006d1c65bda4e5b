// The Windows side of member_file.h. The member is written where the
// archiver runs, in brisko's work directory, which brisko removes with
// everything in it: every handle here lets others delete and rename the file
// meanwhile, so that a removal never waits on brisko-diz.
#include "platform/member_file.h"

#include "platform/win32_support.h"

#include <cstring>
#include <random>

namespace brisko::platform {

namespace {

constexpr int member_suffix_length = 6;
constexpr int member_attempts = 100;
/// Seconds from 1601-01-01, where file times begin, to 1970-01-01.
constexpr std::int64_t file_time_epoch_seconds = 11644473600;
constexpr std::int64_t file_time_ticks_per_second = 10000000;
/// The most one ReadFile is asked for.
constexpr std::size_t read_piece_max = 1u << 30;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

// A link is followed (no FILE_FLAG_OPEN_REPARSE_POINT), but what it leads to
// must be a file on a disk: a pipe or a device (NUL.ZIP) fails at once.
std::unique_ptr<File> open_archive_file(const std::string& name) {
    auto wide = widen_path(name);
    if (!wide || wide->empty()) return nullptr;
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto file = std::make_unique<File>(handle);
    if (!is_plain_disk_file(handle)) return nullptr;
    return file;
}

long read_at(File& file, std::uint64_t offset, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::size_t piece = size - done < read_piece_max ? size - done : read_piece_max;
        OVERLAPPED at{};
        std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD count = 0;
        if (!::ReadFile(file.native_handle(), data + done, static_cast<DWORD>(piece), &count,
                        &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (count == 0) break;
        done += count;
    }
    return static_cast<long>(done);
}

std::uint64_t file_size(File& file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.native_handle(), &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// CREATE_NEW never opens an entry that is there; with
// FILE_FLAG_OPEN_REPARSE_POINT a link of that name counts as there too and
// is never followed to make its target. The file takes the work directory's
// inherited security, which grants brisko's user alone.
std::optional<TemporaryFile> create_member_file(const std::string& prefix) {
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(random_name_alphabet) - 1);
    for (int attempt = 0; attempt < member_attempts; ++attempt) {
        std::string name = prefix;
        for (int index = 0; index < member_suffix_length; ++index)
            name += random_name_alphabet[pick(entropy)];
        auto wide = widen_path(name);
        if (!wide) return std::nullopt;
        HANDLE handle = ::CreateFileW(
            wide->c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, share_all, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return TemporaryFile{std::make_unique<File>(handle), name};
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    return std::nullopt;
}

bool set_modification_seconds(File& file, std::int64_t seconds) {
    if (seconds < -file_time_epoch_seconds) return false;
    std::uint64_t ticks = static_cast<std::uint64_t>(seconds + file_time_epoch_seconds) *
                          static_cast<std::uint64_t>(file_time_ticks_per_second);
    FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    // Null for the creation and access times leaves them as they are.
    return ::SetFileTime(file.native_handle(), nullptr, nullptr, &written) != 0;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING fails when an entry named to
// is there, a link (dangling or not) included, which it neither replaces
// nor follows.
bool publish_file(const std::string& from, const std::string& to) {
    auto wide_from = widen_path(from);
    auto wide_to = widen_path(to);
    if (!wide_from || !wide_to) return false;
    return ::MoveFileExW(wide_from->c_str(), wide_to->c_str(), 0) != 0;
}

} // namespace brisko::platform
