// The pieces of one archiver run (see archiver_run.h).
#include "extract/archiver_run.h"

#include <algorithm>
#include <limits>

#include "text/ascii.h"
#include "text/shown_name.h"

namespace brisko {

namespace {

// The limit in seconds that a variable's value names, if it names one.
std::optional<std::uint32_t> seconds_of(const std::string& value) {
    // Zero and values above 4294967295 are turned away before the cast below, which would wrap
    // them: 4294967297 would become a limit of 1 second.
    auto seconds = decimal_value(value);
    if (!seconds || *seconds == 0 || *seconds > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*seconds);
}

bool is_blank_line(std::string_view line) {
    // An empty line counts as blank too, since the search finds nothing in it.
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The file name of a program's path, as the summary names it.
std::string program_file_name(const std::string& program) {
    std::size_t separator = program.find_last_of(platform::path_separators);
    return separator == std::string::npos ? program : program.substr(separator + 1);
}

// What brisko-diz, which says nothing of its own unless asked, means by a
// status of damage, for the summary; empty for any other program.
std::string own_reader_status_words(const FileRecord& record, const ArchiverTable& table) {
    // The row is checked before it indexes the table; a negative row or one past the last gives no
    // words.
    if (record.placeholder_row < 0 || record.placeholder_row >= table.rows) return {};
    if (program_file_name(table.program[record.placeholder_row]) !=
        std::string(own_reader_name) + std::string(platform::executable_suffix))
        return {};
    switch (record.placeholder_detail) {
    case own_reader_unreadable_status:
        return "not an archive it reads, or damaged";
    case own_reader_undecodable_status:
        return "the member is damaged or packed by a method it does not decode";
    default:
        return {};
    }
}

std::string mib_text(std::uint64_t bytes) {
    // Whole division, so a part of a MiB is dropped; work_directory_bytes_max, 4 * 1024 * 1024,
    // gives "4 MiB".
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

} // namespace

platform::ProgramLimits archiver_limits() {
    platform::ProgramLimits limits;
    // The default stands first, and the variable replaces it only when seconds_of accepts its
    // value: "0" leaves 60.
    limits.seconds = default_archiver_seconds;
    limits.file_size = member_size_limit;
    if (auto value = platform::environment_value(std::string(archiver_seconds_variable)))
        if (auto seconds = seconds_of(*value)) limits.seconds = *seconds;
    return limits;
}

OutputRelay::OutputRelay(std::string_view archive_name)
    : prefix_(text::shown_name(archive_name) + ": ") {}

void OutputRelay::end_line() {
    if (!is_blank_line(line_)) {
        // Noted before the relay limit is looked at, so a later run of the same archive still has
        // its first line for the record when earlier runs used up all 20 relayed lines.
        if (run_first_.empty()) run_first_ = line_;
        // The count runs on over all runs of one archive: 23 lines that are not blank leave 20
        // held and 3 counted in left_out_.
        if (relayed_ < relayed_lines_max) {
            ++relayed_;
            held_ += prefix_;
            std::string line = line_;
            // Tabs become blanks only in this copy; run_first_ keeps the line as the archiver
            // wrote it.
            std::replace(line.begin(), line.end(), '\t', ' ');
            held_ += text::shown_name(line);
            if (line_cut_) held_ += " ...";
            held_ += '\n';
        } else {
            ++left_out_;
        }
    }
    // Done for blank lines as well, or their blanks would stand at the front of the next line.
    line_.clear();
    line_cut_ = false;
}

// The unfinished line and after_return_ outlive the call, so bytes may come in pieces cut
// anywhere, even between CR and LF. "10%\r20%\r\n" gives the one line "20%": the '2' after the
// first CR clears "10%", and the LF after the second ends the line.
void OutputRelay::take(std::string_view bytes) {
    for (char c : bytes) {
        if (after_return_) {
            after_return_ = false;
            // CR LF ends the line; a CR before anything else makes the
            // terminal write over the line, so only what follows is kept.
            if (c != '\n') {
                line_.clear();
                line_cut_ = false;
            }
        }
        if (c == '\n') {
            end_line();
            continue;
        }
        if (c == '\r') {
            after_return_ = true;
            continue;
        }
        // Bytes past the limit are dropped but remembered: a line of 301 bytes keeps 300, and
        // end_line adds " ..." to it.
        if (line_.size() < relayed_line_max)
            line_.push_back(c);
        else
            line_cut_ = true;
    }
}

void OutputRelay::end_of_run() {
    // A CR as the run's last byte has nothing after it to write over the line, so the line is
    // still taken.
    after_return_ = false;
    end_line();
    last_run_first_ = std::move(run_first_);
    // A moved-from string may hold anything; it must be empty here, because end_line notes a run's
    // first line only while run_first_ is empty.
    run_first_.clear();
    // A run that ends without a word on how it ended (stopped at a bound,
    // killed, out of time) is not a clean one.
    last_run_clean_ = false;
}

std::string OutputRelay::end_of_archive(const FileRecord& record) {
    std::string shown;
    // The swap empties held_ and the two counts are reset before any return, so lines that are not
    // shown are dropped here and not carried on to a later call.
    shown.swap(held_);
    std::int64_t left_out = left_out_;
    relayed_ = 0;
    left_out_ = 0;
    bool described = record.retry == RetryCause::none && record.state != RecordState::guarded_link;
    // Only the last run counts: when one archiver fails and the next ends clean, the lines of both
    // are dropped. A record with a retry cause or a guarded link shows its lines even after a
    // clean run.
    if (described && last_run_clean_) return {};
    if (left_out > 0) {
        shown += prefix_;
        shown += std::to_string(left_out);
        shown += left_out == 1 ? " more line left out\n" : " more lines left out\n";
    }
    return shown;
}

int WorkDirectoryWatch::wait_before_look(std::int64_t now, int most) {
    // Zero means that no clock runs. If the first call comes at 1000, the look is due at 1010:
    // with most 50 this returns 10, a call at 1007 with most 2 returns 2, and one at 1012 returns
    // 0.
    if (next_look_ == 0) next_look_ = now + watch_after_milliseconds;
    std::int64_t left = next_look_ - now;
    if (left <= 0) return 0;
    return left < most ? static_cast<int>(left) : most;
}

PlaceholderCause WorkDirectoryWatch::look(const platform::WorkDirectory& work,
                                          std::string_view alias, std::int64_t now) {
    if (next_look_ == 0 || now < next_look_) return PlaceholderCause::none;
    // Counted from this look and not from the time it was due, so a late look is not followed by a
    // burst: due at 1010 but made at 1013, the next is due at 1018.
    next_look_ = now + watch_every_milliseconds;
    return work_directory_bound(work, alias);
}

PlaceholderCause work_directory_bound(const platform::WorkDirectory& work, std::string_view alias) {
    platform::DirectoryUsage usage = platform::measure_work_directory(
        work, {work_directory_bytes_max, work_directory_entries_max, work_directory_levels_max},
        alias);
    // A bound is passed only above its value: 1000 entries are allowed, 1001 are not. When several
    // are passed, depth is reported before entries, and entries before bytes.
    if (usage.levels > work_directory_levels_max) return PlaceholderCause::too_deep;
    if (usage.entries > work_directory_entries_max) return PlaceholderCause::too_many_entries;
    if (usage.bytes > work_directory_bytes_max) return PlaceholderCause::too_many_bytes;
    return PlaceholderCause::none;
}

PlaceholderCause placeholder_cause(const platform::ProgramResult& result,
                                   const std::string& program, bool empty_member) {
    // A run that was killed, timed out or never started gets its cause from retry_cause instead,
    // and one stopped at a bound gets it from work_directory_bound.
    if (result.end != platform::ProgramEnd::exited || result.code == 0)
        return PlaceholderCause::none;
    // Tested before any status is read, so even unzip's 11 for "no such member" gives this cause
    // when an empty member lies there.
    if (empty_member) return PlaceholderCause::empty_after_failure;
    // What a status means is the archiver's own: only those whose statuses
    // are documented are told apart by them, never by what they print.
    std::string name = program_file_name(program);
    if (name == std::string(own_reader_name) + std::string(platform::executable_suffix)) {
        // A member of brisko-diz's is always complete: its bound status
        // comes with none at all.
        switch (result.code) {
        case own_reader_bound_status:
            return PlaceholderCause::own_reader_bound;
        case own_reader_no_member_status:
        case own_reader_not_a_file_status:
            return PlaceholderCause::none;
        case own_reader_encrypted_status:
            return PlaceholderCause::encrypted;
        default:
            return PlaceholderCause::damaged;
        }
    }
    if (name == std::string(unzip_name) + std::string(platform::executable_suffix)) {
        // These two statuses are told apart; any other non-zero one of unzip falls through to
        // damaged, as it does for every archiver not named here.
        if (result.code == unzip_no_member_status) return PlaceholderCause::none;
        if (result.code == unzip_bad_password_status) return PlaceholderCause::encrypted;
    }
    return PlaceholderCause::damaged;
}

void note_placeholder_cause(FileRecord& record, PlaceholderCause cause, std::int32_t row,
                            std::int32_t detail, std::string_view message) {
    // Row, detail and message are kept together with the cause they belong to, so a later
    // archiver's failure changes none of them.
    if (cause == PlaceholderCause::none || record.placeholder_cause != PlaceholderCause::none)
        return;
    record.placeholder_cause = cause;
    record.placeholder_row = row;
    record.placeholder_detail = detail;
    record.placeholder_message = message;
}

void note_run_outcome(FileRecord& record, OutputRelay& relay, PlaceholderCause cause,
                      std::int32_t row, const platform::ProgramResult& result) {
    bool exited = result.end == platform::ProgramEnd::exited;
    // Call this after end_of_run, which sets the run to not clean and makes its first line
    // available. A non-zero exit without a cause is clean: unzip's 11 with no empty member left is
    // one.
    relay.note_run(exited && (result.code == 0 || cause == PlaceholderCause::none));
    note_placeholder_cause(record, cause, row, result.code, relay.last_run_first_line());
}

std::string placeholder_cause_text(const FileRecord& record, const ArchiverTable& table) {
    if (record.placeholder_row < 0 || record.placeholder_row >= table.rows) return {};
    std::string program = program_file_name(table.program[record.placeholder_row]);
    switch (record.placeholder_cause) {
    // These three get no words here because placeholder_summary_text words them itself; the causes
    // below reach this function through its default case.
    case PlaceholderCause::none:
    case PlaceholderCause::damaged:
    case PlaceholderCause::encrypted:
        return {};
    case PlaceholderCause::empty_after_failure:
        return program + " exited " + std::to_string(record.placeholder_detail) +
               " and left an empty file_id.diz";
    case PlaceholderCause::too_many_bytes:
        return program + " was stopped: it wrote more than " + mib_text(work_directory_bytes_max) +
               " into its work directory";
    case PlaceholderCause::too_many_entries:
        return program + " was stopped: it made more than " +
               std::to_string(work_directory_entries_max) + " entries in its work directory";
    case PlaceholderCause::too_deep:
        return program + " was stopped: it made folders more than " +
               std::to_string(work_directory_levels_max) + " levels deep in its work directory";
    case PlaceholderCause::own_reader_bound:
        return program + " " + std::string(own_reader_bound_words);
    }
    return {};
}

std::string placeholder_summary_text(const FileRecord& record, const ArchiverTable& table) {
    constexpr std::string_view given = ", given the placeholder";
    bool known_row = record.placeholder_row >= 0 && record.placeholder_row < table.rows;
    std::string status;
    if (known_row)
        status = program_file_name(table.program[record.placeholder_row]) + " status " +
                 std::to_string(record.placeholder_detail);
    switch (record.placeholder_cause) {
    case PlaceholderCause::none:
        return "no file_id.diz found" + std::string(given);
    case PlaceholderCause::damaged:
        // The archiver's own first line goes before the fixed words, which fill in only when
        // brisko-diz was silent: "damaged or unreadable (brisko-diz status 3: not an archive it
        // reads, or damaged), given the placeholder", with the platform's suffix on the name, if
        // any.
        if (!record.placeholder_message.empty())
            status += ": " + text::shown_name(record.placeholder_message);
        else if (auto words = own_reader_status_words(record, table); !words.empty())
            status += ": " + words;
        return "damaged or unreadable (" + status + ")" + std::string(given);
    case PlaceholderCause::encrypted:
        return "file_id.diz is encrypted (" + status + ")" + std::string(given);
    default:
        return "given the placeholder: " + placeholder_cause_text(record, table);
    }
}

RetryCause retry_cause(const platform::ProgramResult& result) {
    switch (result.end) {
    case platform::ProgramEnd::not_started:
        return RetryCause::not_started;
    case platform::ProgramEnd::refused:
        return RetryCause::unreadable;
    case platform::ProgramEnd::signalled:
        return RetryCause::signalled;
    case platform::ProgramEnd::timed_out:
        return RetryCause::timed_out;
    case platform::ProgramEnd::running:
    case platform::ProgramEnd::exited:
    // A run stopped at a bound is not left for the next run: its cause goes into the record as a
    // placeholder cause.
    case platform::ProgramEnd::stopped:
        return RetryCause::none;
    }
    return RetryCause::none;
}

void note_run_end(FileRecord& record, const platform::ProgramResult& result,
                  const platform::ProgramLimits& limits) {
    if (record.retry != RetryCause::none) return;
    record.retry = retry_cause(result);
    // What the detail means depends on the cause, and retry_cause_text reads it the same way: the
    // limit in seconds after a timeout, the signal's number after a kill, a system error where the
    // archiver was not started or was refused.
    record.retry_detail = record.retry == RetryCause::timed_out
                              ? static_cast<std::int32_t>(limits.seconds)
                              : result.code;
}

std::string retry_cause_text(const FileRecord& record) {
    switch (record.retry) {
    case RetryCause::none:
        return {};
    // Like disk_full and name_not_passed, this cause does not come from retry_cause, and its words
    // use no detail.
    case RetryCause::not_regular:
        return "no longer a regular file";
    case RetryCause::not_started:
        return "the archiver could not be started (" + platform::error_text(record.retry_detail) +
               ")";
    case RetryCause::signalled:
        return "the archiver was killed by signal " + std::to_string(record.retry_detail) + " (" +
               platform::signal_text(record.retry_detail) + ")";
    case RetryCause::timed_out:
        return "the archiver still ran after " + std::to_string(record.retry_detail) +
               (record.retry_detail == 1 ? " second" : " seconds");
    case RetryCause::disk_full:
        return "the disk of the work directory is full";
    case RetryCause::name_not_passed:
        return "its name cannot reach the archiver (no short name, no link)";
    case RetryCause::unreadable:
        return "the archiver may not read it without brisko's privileges (" +
               platform::error_text(record.retry_detail) + ")";
    }
    return {};
}

} // namespace brisko
