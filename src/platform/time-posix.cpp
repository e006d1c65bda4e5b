// Time on POSIX systems: local time by the C library's rules for the time
// zone (TZ), and the monotonic clock.
#include <time.h>

#include "platform/posix_support.h"

namespace brisko::platform {

PackedTime pack_local(std::time_t seconds) {
    struct tm local {};
    // A failed conversion gives the zero stamp, whose month 0 is_real_date rejects.
    if (!::localtime_r(&seconds, &local)) return {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    return pack_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

std::optional<std::time_t> local_seconds(PackedTime stamp) {
    LocalTime fields = unpack_time(stamp);
    struct tm local {};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    // With -1, mktime works out whether daylight saving applied on that date; 0 would shift summer
    // stamps by an hour.
    local.tm_isdst = -1;
    std::time_t seconds = ::mktime(&local);
    // Packed years start at 1980, so no valid result can be mistaken for this error value, which
    // is one second before 1970.
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return seconds;
}

PackedTime packed_local_time(std::int64_t seconds) {
    return pack_local(static_cast<std::time_t>(seconds));
}

std::int64_t seconds_now() {
    return static_cast<std::int64_t>(::time(nullptr));
}

std::int64_t monotonic_milliseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying; 5 s and 250999999 ns give 5250.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace brisko::platform
