// What the platform layer does the same way on every system: the DOS packed
// time, and the bookkeeping around the system calls that the -posix and
// -win32 files make.
#include "platform/platform.h"
#include "platform/member_file.h"

#include <cstdio>

namespace brisko::platform {

// ---------------------------------------------------------------------------
// Time

PackedTime pack_time(int year, int month, int day, int hour, int minute, int second) {
    // An earlier year is clamped, not refused. Month and day start at 1 in the packed form, so the
    // lowest date is 33, not 0, which is_real_date turns down.
    if (year < dos_first_year) return {0, (1 << 5) | 1}; // 1980-01-01 00:00:00
    if (year > dos_last_year)
        return {
            static_cast<std::uint16_t>((23 << 11) | (59 << 5) | (58 / 2)),
            static_cast<std::uint16_t>(((dos_last_year - dos_first_year) << 9) | (12 << 5) | 31)};
    PackedTime packed;
    // Seconds are stored halved to fit five bits, so an odd one is lost: 13:45:31 packs to 28079
    // and unpacks as 13:45:30. Only the year is range-checked here; any other field too large
    // would spill into its neighbour's bits.
    packed.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    packed.date = static_cast<std::uint16_t>(((year - dos_first_year) << 9) | (month << 5) | day);
    return packed;
}

bool is_real_date(PackedTime stamp) {
    int month = (stamp.date >> 5) & 0x0F;
    int day = stamp.date & 0x1F;
    // The day is not held against the month's length, so 31 February passes.
    return stamp.date != 0 && month >= 1 && month <= 12 && day >= 1;
}

LocalTime unpack_time(PackedTime stamp) {
    LocalTime local;
    // Seven bits give 1980 to 2107. Nothing is validated: a zero date comes out as month 0, day 0.
    local.year = ((stamp.date >> 9) & 0x7F) + dos_first_year;
    local.month = (stamp.date >> 5) & 0x0F;
    local.day = stamp.date & 0x1F;
    local.hour = (stamp.time >> 11) & 0x1F;
    local.minute = (stamp.time >> 5) & 0x3F;
    local.second = (stamp.time & 0x1F) * 2;
    return local;
}

// ---------------------------------------------------------------------------
// Directories

void DirectorySearch::note_directories(std::string prefix, std::vector<std::string>& into) {
    directory_prefix_ = std::move(prefix);
    // Only the address is kept, so the caller's vector must outlive its use by the search.
    directories_ = &into;
}

// ---------------------------------------------------------------------------
// Programs

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                       ProgramLimits limits, const WorkDirectory* directory)
    : ProgramRun(program, arguments, ProgramSetup{limits, directory}) {}

bool ProgramRun::wait(std::string& output, int milliseconds) {
    // One string serves as both references, so the two streams end up in the same text.
    return wait(output, output, milliseconds);
}

void ProgramRun::read_output(std::string& output, std::string& errors, std::size_t most) {
    // Each pipe gets the full limit, so one call may ask for twice most.
    read_pipe(output_, output, most);
    read_pipe(errors_, errors, most);
}

void ProgramRun::start_clock(std::uint32_t seconds) {
    // Zero leaves deadline_ untouched. Widening before the multiplication keeps large limits from
    // wrapping at 32 bits.
    if (seconds > 0)
        deadline_ = monotonic_milliseconds() + static_cast<std::int64_t>(seconds) * 1000;
}

// ---------------------------------------------------------------------------
// Standard output

void flush_output() {
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Programs

std::string_view unsearchable_name(std::string_view name) {
    if (name.empty()) return "an empty name is never looked for";
    if (name.find_first_of("*?[") != std::string_view::npos)
        return "a name with *, ? or [ is never looked for";
    return {};
}

// Through the system's own read_at of either side.
bool read_at(File& file, std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    long done = read_at(file, offset, out.data(), size);
    // This must precede the resize: -1 cast to size_t would be an enormous length.
    if (done < 0) return false;
    out.resize(static_cast<std::size_t>(done));
    return true;
}

} // namespace brisko::platform
