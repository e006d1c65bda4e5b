// The packed DOS date and time: packing and its range, which dates count as
// real, and reading and setting a file's last-write time in local time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "e2e.h"
#include "local_zone.h"
#include "platform/files.h"

namespace brisko {
namespace {

using platform::PackedTime;
using test::LocalZone;
using test::utc;

// Does the packing by plain arithmetic, apart from pack_time, so the tests have a second source
// for expected values. Hours start at bit 11, minutes at bit 5, and seconds are halved: 13:45:30
// gives 13 * 2048 + 45 * 32 + 15 = 28079. Nothing is clamped or checked, so pass only years 1980
// to 2107 and real fields; the casts would silently wrap anything else.
constexpr PackedTime packed(int year, int month, int day, int hour, int minute, int second) {
    return {static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2),
            static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day)};
}

constexpr PackedTime dos_first = packed(1980, 1, 1, 0, 0, 0);
constexpr PackedTime dos_last = packed(2107, 12, 31, 23, 59, 58);

TEST(TimePack, PacksTheFieldsWithTwoSecondResolution) {
    // Expected bits are spelt out with shifts here, so this check does not depend on packed().
    EXPECT_EQ(platform::pack_time(1995, 6, 15, 13, 45, 30),
              (PackedTime{(13 << 11) | (45 << 5) | 15, (15 << 9) | (6 << 5) | 15}));
    // An odd second is rounded down, never up: 31 / 2 and 30 / 2 both store 15.
    EXPECT_EQ(platform::pack_time(1995, 6, 15, 13, 45, 31), packed(1995, 6, 15, 13, 45, 30));
    EXPECT_EQ(platform::pack_time(2000, 2, 29, 0, 0, 1), packed(2000, 2, 29, 0, 0, 0));
    EXPECT_EQ(platform::pack_time(2000, 2, 29, 23, 59, 59), packed(2000, 2, 29, 23, 59, 58));
    EXPECT_EQ(platform::pack_time(1980, 1, 1, 0, 0, 0), dos_first);
    // Month 1 in bits 5 to 8 and day 1 below it make 0x20 + 1; the year field is 0 for 1980.
    EXPECT_EQ(dos_first, (PackedTime{0, 0x0021}));
    EXPECT_EQ(platform::pack_time(2107, 12, 31, 23, 59, 58), dos_last);
    EXPECT_EQ(dos_last, (PackedTime{0xBF7D, 0xFF9F}));
}

// Out-of-range input takes the whole limit stamp, time of day included: 1979-12-31 23:59:59
// becomes midnight of 1980-01-01. Without the clamp, 2108 would need 128 in the seven-bit year
// field, and 128 * 512 no longer fits 16 bits.
TEST(TimePack, ClampsIntoTheDosRange) {
    EXPECT_EQ(platform::pack_time(1979, 12, 31, 23, 59, 59), dos_first);
    EXPECT_EQ(platform::pack_time(1970, 1, 1, 0, 0, 0), dos_first);
    EXPECT_EQ(platform::pack_time(1601, 1, 1, 12, 0, 0), dos_first);
    EXPECT_EQ(platform::pack_time(2107, 12, 31, 23, 59, 59), dos_last);
    EXPECT_EQ(platform::pack_time(2108, 1, 1, 0, 0, 0), dos_last);
    EXPECT_EQ(platform::pack_time(9999, 6, 1, 1, 1, 1), dos_last);
}

TEST(TimePack, RealDatesOnly) {
    EXPECT_TRUE(platform::is_real_date(dos_first));
    EXPECT_TRUE(platform::is_real_date(dos_last));
    EXPECT_TRUE(platform::is_real_date(packed(1995, 6, 15, 0, 0, 0)));
    EXPECT_TRUE(platform::is_real_date(PackedTime{0, 0x0021}));
    EXPECT_FALSE(platform::is_real_date(PackedTime{0, 0}));
    // The date half alone decides: a nonzero time does not rescue a zero date.
    EXPECT_FALSE(platform::is_real_date(PackedTime{0x1234, 0}));
    EXPECT_FALSE(platform::is_real_date(PackedTime{0, (15 << 9) | (0 << 5) | 15}));  // month 0
    EXPECT_FALSE(platform::is_real_date(PackedTime{0, (15 << 9) | (13 << 5) | 15})); // month 13
    EXPECT_FALSE(platform::is_real_date(PackedTime{0, (15 << 9) | (15 << 5) | 15})); // month 15
    EXPECT_FALSE(platform::is_real_date(PackedTime{0, (15 << 9) | (6 << 5) | 0}));   // day 0
}

class TimeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (dir_.path() / "ARCHIVE.ZIP").string();
        test::write_file(path_, "content");
    }
    // The ASSERT returns from this helper only, so the calling test goes on after a failure, with
    // the failure recorded. Nanoseconds are set to zero, which lets the tests compare whole
    // seconds exactly.
    void set_times(std::time_t access, std::time_t modification) {
        struct timespec times[2] = {{access, 0}, {modification, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    }
    struct stat info() {
        struct stat result {};
        // ASSERT needs a void function, so this is an EXPECT; a failed stat returns the zeroed
        // struct.
        EXPECT_EQ(::stat(path_.c_str(), &result), 0);
        return result;
    }
    std::optional<PackedTime> read_time() {
        auto file = platform::open_for_reading(path_);
        EXPECT_TRUE(file);
        return file ? file->modification_time() : std::nullopt;
    }
    bool write_time(PackedTime stamp) {
        auto file = platform::open_for_update(path_);
        // A failed open and a refused stamp both return false. This expectation tells them apart,
        // so a test that expects a refusal cannot pass just because the file did not open.
        EXPECT_TRUE(file);
        return file && file->set_modification_time(stamp);
    }

    test::ScratchDir dir_;
    std::string path_;
};

// The offset has the sign of the number in the POSIX zone string, where JST-9 lies nine hours
// ahead of UTC. No zone used here has a daylight saving part, so one offset holds for every date.
struct ZoneCase {
    const char* zone;
    int offset_seconds; ///< UTC minus local time
};

// The packed time is local time both ways: setting 13:45:30 west of UTC
// lands five hours later on the UTC clock, and reads back as 13:45:30.
TEST_F(TimeFile, SetsAndReadsLocalTimeLeavingTheAccessTime) {
    const std::time_t access = utc(2030, 3, 1, 12, 0, 0);
    for (ZoneCase zone :
         {ZoneCase{"UTC0", 0}, ZoneCase{"EST5", 5 * 3600}, ZoneCase{"JST-9", -9 * 3600}}) {
        SCOPED_TRACE(zone.zone);
        LocalZone local(zone.zone);
        // Each pass starts from a modification time that none of the stamps below produce, so a
        // write that did nothing would show.
        set_times(access, utc(2001, 1, 1, 0, 0, 0));
        const PackedTime stamp = packed(1995, 6, 15, 13, 45, 30);
        ASSERT_TRUE(write_time(stamp));
        // utc() takes the local fields as if they were UTC, and the offset moves them to the real
        // instant: for JST-9, 13:45:30 becomes 04:45:30 UTC.
        EXPECT_EQ(info().st_mtime, utc(1995, 6, 15, 13, 45, 30) + zone.offset_seconds);
        EXPECT_EQ(info().st_atime, access);
        EXPECT_EQ(read_time(), stamp);

        // The limits hold on the local clock. Under EST5 this stamp is already 2108-01-01 04:59:58
        // in UTC, and under JST-9 dos_first is still 1979 there; both must survive unclamped.
        ASSERT_TRUE(write_time(dos_last));
        EXPECT_EQ(info().st_mtime, utc(2107, 12, 31, 23, 59, 58) + zone.offset_seconds);
        EXPECT_EQ(read_time(), dos_last);
        ASSERT_TRUE(write_time(dos_first));
        EXPECT_EQ(info().st_mtime, utc(1980, 1, 1, 0, 0, 0) + zone.offset_seconds);
        EXPECT_EQ(read_time(), dos_first);
        EXPECT_EQ(info().st_atime, access);
    }
}

struct ReadCase {
    const char* zone;
    std::time_t modification;
    PackedTime expected;
};

// Inherits the file helpers from TimeFile and adds the parameter, so each case runs on a file of
// its own.
class TimeFileRead : public TimeFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TimeFileRead, ClampsAndRoundsDown) {
    const ReadCase& c = GetParam();
    LocalZone local(c.zone);
    // Sets an absolute instant, independent of the zone; only the reading below converts it to
    // local time.
    set_times(c.modification, c.modification);
    EXPECT_EQ(read_time(), c.expected);
}

// The cases sit on both sides of each limit, in local time. For JST-9, 14:59:59 UTC is 23:59:59 on
// the last day and rounds down to dos_last, while one second later is 2108 locally and is clamped
// to the same stamp. The negative time is 1969, before the epoch.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeFileRead,
    ::testing::Values(
        ReadCase{"UTC0", utc(1995, 6, 15, 13, 45, 31), packed(1995, 6, 15, 13, 45, 30)},
        ReadCase{"EST5", utc(1995, 6, 15, 18, 45, 31), packed(1995, 6, 15, 13, 45, 30)},
        ReadCase{"UTC0", 0, dos_first}, ReadCase{"UTC0", -365 * 86400, dos_first},
        ReadCase{"UTC0", utc(1979, 12, 31, 23, 59, 59), dos_first},
        ReadCase{"UTC0", utc(1980, 1, 1, 0, 0, 1), dos_first},
        ReadCase{"UTC0", utc(1980, 1, 1, 0, 0, 2), packed(1980, 1, 1, 0, 0, 2)},
        // 1980-01-01 00:00 in New York is 05:00 UTC; a second before is 1979
        // there, although it is 1980 on the UTC clock.
        ReadCase{"EST5", utc(1980, 1, 1, 4, 59, 59), dos_first},
        ReadCase{"EST5", utc(1980, 1, 1, 5, 0, 2), packed(1980, 1, 1, 0, 0, 2)},
        ReadCase{"UTC0", utc(2107, 12, 31, 23, 59, 59), dos_last},
        ReadCase{"UTC0", utc(2108, 1, 1, 0, 0, 0), dos_last},
        ReadCase{"UTC0", utc(2200, 7, 1, 0, 0, 0), dos_last},
        ReadCase{"JST-9", utc(2107, 12, 31, 14, 59, 59), dos_last},
        ReadCase{"JST-9", utc(2107, 12, 31, 15, 0, 0), dos_last}));

// A stamp that is no real date can only come from a failed read; setting it
// would give the archive some arbitrary date, so it is refused.
TEST_F(TimeFile, RefusesAStampThatIsNoRealDate) {
    LocalZone local("UTC0");
    const std::time_t before = utc(2001, 1, 1, 0, 0, 0);
    set_times(before, before);
    for (PackedTime stamp :
         {PackedTime{0, 0}, PackedTime{0x1234, 0}, PackedTime{0, (15 << 9) | (13 << 5) | 15},
          PackedTime{0, (15 << 9) | (6 << 5) | 0}}) {
        SCOPED_TRACE(stamp.date);
        EXPECT_FALSE(write_time(stamp));
        // The false result is not enough: the file must also keep its old time, so the refusal has
        // to come before anything is written.
        EXPECT_EQ(info().st_mtime, before);
    }
}

} // namespace
} // namespace brisko
