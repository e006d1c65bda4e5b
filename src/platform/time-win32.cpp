// Time on Windows: file times are UTC, and local time is found by the rules
// of the time zone for each date, as the C library does on POSIX.
#include "platform/win32_support.h"

namespace brisko::platform {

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

PackedTime packed_local_time(std::int64_t seconds) {
    // File times count 100-nanosecond steps from 1601.
    constexpr std::int64_t epoch_offset = 11644473600;
    constexpr std::int64_t steps = 10000000;
    std::int64_t first = -epoch_offset;
    std::int64_t last = (INT64_MAX / steps) - epoch_offset;
    std::int64_t clamped = seconds < first ? first : seconds > last ? last : seconds;
    auto ticks = static_cast<std::uint64_t>((clamped + epoch_offset) * steps);
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return pack_file_time(utc).value_or(PackedTime{});
}

std::int64_t seconds_now() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000) - 11644473600;
}

std::optional<FILETIME> file_time_of(PackedTime stamp) {
    LocalTime fields = unpack_time(stamp);
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(fields.year);
    local.wMonth = static_cast<WORD>(fields.month);
    local.wDay = static_cast<WORD>(fields.day);
    local.wHour = static_cast<WORD>(fields.hour);
    local.wMinute = static_cast<WORD>(fields.minute);
    local.wSecond = static_cast<WORD>(fields.second);
    SYSTEMTIME universal{};
    FILETIME written{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
        !::SystemTimeToFileTime(&universal, &written))
        return std::nullopt;
    return written;
}

std::int64_t monotonic_milliseconds() {
    return static_cast<std::int64_t>(::GetTickCount64());
}

} // namespace brisko::platform
