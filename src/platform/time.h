// Time: the DOS packed date and time that brisko stamps archives with, and a
// clock for time limits. Packing and unpacking are the same on every system
// (platform.cpp); reading the local time of a file is each system's own.
#pragma once

#include <cstdint>

namespace brisko::platform {

/// A DOS packed date and time: time word = hours * 2048 + minutes * 32 +
/// seconds / 2, date word = (year - 1980) * 512 + month * 32 + day, local time.
struct PackedTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    bool operator==(const PackedTime&) const = default;
};

/// The first and the last year a packed date can hold.
inline constexpr int dos_first_year = 1980;
inline constexpr int dos_last_year = 2107;

/// Local broken-down time to packed form, clamped into the DOS range
/// (1980-01-01 00:00:00 to 2107-12-31 23:59:58), seconds rounded down to even.
PackedTime pack_time(int year, int month, int day, int hour, int minute, int second);
/// True when the date word names a real calendar date (month 1 to 12, day 1
/// and up); a packed time that is not one can only come from a failed read.
bool is_real_date(PackedTime stamp);

/// The fields of a packed time, as local broken-down time.
struct LocalTime {
    int year = 0;
    int month = 0; ///< 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0; ///< always even
};
/// The fields a packed time holds, unchecked (see is_real_date).
LocalTime unpack_time(PackedTime stamp);

/// Seconds since the epoch (UTC) as packed local time, clamped into the DOS
/// range, as a file of that modification time reads.
PackedTime packed_local_time(std::int64_t seconds);
/// Seconds since the epoch now.
std::int64_t seconds_now();

/// Milliseconds of a clock that only goes forward, for time limits.
std::int64_t monotonic_milliseconds();

} // namespace brisko::platform
