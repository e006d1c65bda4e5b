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
/// Its statuses that say the archive was read and holds no such member
/// (none at all, or only one that is no regular file), and the one for an
/// encrypted member.
inline constexpr int own_reader_no_member_status = 1;
inline constexpr int own_reader_not_a_file_status = 4;
inline constexpr int own_reader_encrypted_status = 8;
/// Its statuses for an archive it cannot read (missing, damaged, of a
/// format it does not know) and for a member it cannot decode.
inline constexpr int own_reader_unreadable_status = 3;
inline constexpr int own_reader_undecodable_status = 5;
/// unzip's documented statuses for "no matching files" and for "no files
/// found because of a bad password".
inline constexpr std::string_view unzip_name = "unzip";
inline constexpr int unzip_no_member_status = 11;
inline constexpr int unzip_bad_password_status = 82;

/// The limits every archiver run gets: the time from the environment
/// variable (a whole number of seconds from 1 up; anything else gives the
/// default) and the member size limit.
platform::ProgramLimits archiver_limits();

/// What an archiver says about one archive, made into lines for standard
/// error: "NAME: text\n", names and text shown by text::shown_name, empty
/// lines dropped, at most relayed_lines_max of them, then one that tells how
/// many were left out. A lone carriage return starts its line again, as on a
/// terminal. The lines are held until the archive's end: an archive that got
/// its description from a clean run says nothing, so that a nightly mail
/// holds only what needs a look, and the lines of one archive come out
/// together, whole, however many archivers run at once.
class OutputRelay {
  public:
    explicit OutputRelay(std::string_view archive_name);

    /// Takes what the archiver wrote.
    void take(std::string_view bytes);
    /// The end of one run: its unfinished last line, if any, is taken too.
    void end_of_run();
    /// How the run that ended last came out: clean when it exited by itself
    /// with 0 or with a status that says only that the member is not there.
    void note_run(bool clean) { last_run_clean_ = clean; }
    /// The first line the run that ended last said, as it said it (cut at
    /// relayed_line_max bytes); empty when it said nothing.
    const std::string& last_run_first_line() const { return last_run_first_; }
    /// The end of the archive: the lines held, and how many were left out,
    /// unless the record got its description from a clean last run.
    std::string end_of_archive(const FileRecord& record);

  private:
    void end_line();

    std::string prefix_;
    std::string line_;
    bool line_cut_ = false;
    bool after_return_ = false;
    std::string held_;
    int relayed_ = 0;
    std::int64_t left_out_ = 0;
    std::string run_first_;
    std::string last_run_first_;
    bool last_run_clean_ = false;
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
/// left and by its exit status where the archiver documents what its status
/// means (brisko-diz, unzip): a non-zero exit with an empty member (which it
/// has not read); brisko-diz's status for its own bound; an encrypted
/// member; any other non-zero exit but those that say only that the member
/// is not there: a damaged or unreadable archive. None for a clean exit.
PlaceholderCause placeholder_cause(const platform::ProgramResult& result,
                                   const std::string& program, bool empty_member);
/// Notes a placeholder cause in the record, the first one kept, with the
/// first line its archiver said.
void note_placeholder_cause(FileRecord& record, PlaceholderCause cause, std::int32_t row,
                            std::int32_t detail, std::string_view message = {});
/// Notes how a run that ended by itself came out: in the relay whether it
/// was clean, in the record the cause it gives (with the run's first line).
void note_run_outcome(FileRecord& record, OutputRelay& relay, PlaceholderCause cause,
                      std::int32_t row, const platform::ProgramResult& result);
/// The words of the summary line for a record given the placeholder with a
/// cause: what the archiver of its row did.
std::string placeholder_cause_text(const FileRecord& record, const ArchiverTable& table);
/// The summary line's words after "NAME: " for a record given the
/// placeholder: why it got it.
std::string placeholder_summary_text(const FileRecord& record, const ArchiverTable& table);

/// The cause a run's end gives the record, or RetryCause::none for a run
/// that ended by itself (whatever its status) or was stopped.
RetryCause retry_cause(const platform::ProgramResult& result);
/// Notes a run's end in the record, the first cause kept.
void note_run_end(FileRecord& record, const platform::ProgramResult& result,
                  const platform::ProgramLimits& limits);
/// The words of the summary line for a record left for the next run.
std::string retry_cause_text(const FileRecord& record);

} // namespace brisko
