// One archiver run as pieces that a caller can drive: the run's limits, the
// relay that turns what the archiver says into whole, prefixed, safe lines,
// the run itself (start, wait in steps, result), and what its end means for
// the archive's record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "state/run_state.h"

namespace brisko {

/// An archiver may run this long unless the environment says otherwise.
inline constexpr std::uint32_t default_archiver_seconds = 60;
/// The environment variable that sets the limit, in whole seconds.
inline constexpr std::string_view archiver_seconds_variable = "BRISKO_ARCHIVER_TIMEOUT";
/// The largest file an archiver may write: a description reads at most 13
/// lines of 511 characters, so a member is cut here and still described.
inline constexpr std::uint64_t member_size_limit = 1024 * 1024;
/// Lines of an archiver relayed per archive; the rest are counted.
inline constexpr int relayed_lines_max = 20;
/// Bytes of one relayed line; the rest of the line is left out.
inline constexpr std::size_t relayed_line_max = 300;
/// Free space below which the work directory's disk counts as full after a
/// run: a member may have been cut by it.
inline constexpr std::uint64_t disk_full_margin = 64 * 1024;

/// What an archiver may put into its work directory in all, whatever it is
/// told: the file size limit bounds each file, these the files, folders and
/// links together. Asked for one member of at most member_size_limit, a
/// sound archiver stays far below them.
inline constexpr std::uint64_t work_directory_bytes_max = 4 * 1024 * 1024;
inline constexpr std::uint64_t work_directory_entries_max = 1000;
inline constexpr std::uint64_t work_directory_levels_max = 16;
/// A run is looked at first once it has lasted this long, so that the usual
/// run of a few milliseconds pays nothing...
inline constexpr int watch_after_milliseconds = 10;
/// ...and then this often while it goes on (and once more when it ends).
inline constexpr int watch_every_milliseconds = 5;

/// brisko's own member reader, whose exit status tells more than others'.
inline constexpr std::string_view own_reader_name = "brisko-diz";
/// Its status when it stopped at its bound of decoded data without the
/// member: the next run would stop there again.
inline constexpr int own_reader_bound_status = 7;
/// What it says of that status, and the summary after its name.
inline constexpr std::string_view own_reader_bound_words =
    "stopped after 64 MiB of decoded data without the member";

/// The limits every archiver run gets: the time from the environment
/// variable (a whole number of seconds from 1 up; anything else gives the
/// default) and the member size limit.
platform::ProgramLimits archiver_limits();

/// What an archiver says about one archive, made into lines for standard
/// error: "NAME: text\n", control characters replaced, empty lines dropped,
/// at most relayed_lines_max of them, then one that tells how many were left
/// out. A lone carriage return starts its line again, as on a terminal.
class OutputRelay {
  public:
    OutputRelay(std::string_view archive_name, bool utf8);

    /// Takes what the archiver wrote; returns the lines it completed.
    std::string take(std::string_view bytes);
    /// The end of one run: its unfinished last line, if any.
    std::string end_of_run();
    /// The end of the archive: how many lines were left out, if any.
    std::string end_of_archive();

  private:
    void end_line(std::string& shown);

    std::string prefix_;
    bool utf8_;
    std::string line_;
    bool line_cut_ = false;
    bool after_return_ = false;
    int relayed_ = 0;
    std::int64_t left_out_ = 0;
};

/// Watches what one archiver run writes into its work directory: no look
/// while the run is young, then one every watch_every_milliseconds.
class WorkDirectoryWatch {
  public:
    /// Milliseconds until the next look is due (0: now), at most most; the
    /// first call for a run starts its clock.
    int wait_before_look(std::int64_t now, int most);
    /// When a look is due, the bound the work directory has passed, if any
    /// (alias, brisko's own link to the archive, not counted).
    PlaceholderCause look(const platform::WorkDirectory& work, std::string_view alias,
                          std::int64_t now);
    /// The run has ended: the next run starts a clock of its own.
    void reset() { next_look_ = 0; }

  private:
    std::int64_t next_look_ = 0;
};

/// The bound the work directory has passed by now, if any, alias not
/// counted.
PlaceholderCause work_directory_bound(const platform::WorkDirectory& work, std::string_view alias);
/// The placeholder cause that the end of a row's run gives, by what it
/// left: a non-zero exit with an empty member (which it has not read), or
/// brisko-diz's status for its own bound; none otherwise.
PlaceholderCause placeholder_cause(const platform::ProgramResult& result,
                                   const std::string& program, bool empty_member);
/// Notes a placeholder cause in the record, the first one kept.
void note_placeholder_cause(FileRecord& record, PlaceholderCause cause, std::int32_t row,
                            std::int32_t detail);
/// The words of the summary line for a record given the placeholder with a
/// cause: what the archiver of its row did.
std::string placeholder_cause_text(const FileRecord& record, const ArchiverTable& table);

/// The cause a run's end gives the record, or RetryCause::none for a run
/// that ended by itself (whatever its status) or was stopped.
RetryCause retry_cause(const platform::ProgramResult& result);
/// Notes a run's end in the record, the first cause kept.
void note_run_end(FileRecord& record, const platform::ProgramResult& result,
                  const platform::ProgramLimits& limits);
/// The words of the summary line for a record left for the next run.
std::string retry_cause_text(const FileRecord& record);

} // namespace brisko
