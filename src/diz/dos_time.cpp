/*
 * Unpacks the bit fields of a DOS date and time and has mktime convert them by the local time
 * zone.
 */
#include "dos_time.h"

#include <ctime>

namespace brisko::diz {

std::optional<std::int64_t> dos_local_seconds(std::uint16_t date, std::uint16_t time) {
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    std::tm local{};
    // The year field counts from 1980, tm_year from 1900: a stored 0 gives 80.
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = (time >> 11) & 0x1F;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    // Summer time as the local rules had it on that day.
    local.tm_isdst = -1;
    // mktime rolls a day past the month's end, such as 31 April, into the next month.
    std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

} // namespace brisko::diz
