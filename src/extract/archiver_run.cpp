// The pieces of one archiver run (see archiver_run.h).
#include "extract/archiver_run.h"

#include <limits>

#include "text/ascii.h"
#include "text/terminal_text.h"

namespace brisko {

namespace {

// The limit in seconds that a variable's value names, if it names one.
std::optional<std::uint32_t> seconds_of(const std::string& value) {
    auto seconds = decimal_value(value);
    if (!seconds || *seconds == 0 || *seconds > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*seconds);
}

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The file name of a program's path, as the summary names it.
std::string program_file_name(const std::string& program) {
    std::size_t separator = program.find_last_of(platform::path_separators);
    return separator == std::string::npos ? program : program.substr(separator + 1);
}

std::string mib_text(std::uint64_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

} // namespace

platform::ProgramLimits archiver_limits() {
    platform::ProgramLimits limits;
    limits.seconds = default_archiver_seconds;
    limits.file_size = member_size_limit;
    if (auto value = platform::environment_value(std::string(archiver_seconds_variable)))
        if (auto seconds = seconds_of(*value)) limits.seconds = *seconds;
    return limits;
}

OutputRelay::OutputRelay(std::string_view archive_name, bool utf8)
    : prefix_(text::terminal_text(archive_name, utf8) + ": "), utf8_(utf8) {}

void OutputRelay::end_line(std::string& shown) {
    if (!is_blank_line(line_)) {
        if (relayed_ < relayed_lines_max) {
            ++relayed_;
            shown += prefix_;
            shown += text::terminal_text(line_, utf8_);
            if (line_cut_) shown += " ...";
            shown += '\n';
        } else {
            ++left_out_;
        }
    }
    line_.clear();
    line_cut_ = false;
}

std::string OutputRelay::take(std::string_view bytes) {
    std::string shown;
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
            end_line(shown);
            continue;
        }
        if (c == '\r') {
            after_return_ = true;
            continue;
        }
        if (line_.size() < relayed_line_max)
            line_.push_back(c);
        else
            line_cut_ = true;
    }
    return shown;
}

std::string OutputRelay::end_of_run() {
    std::string shown;
    after_return_ = false;
    end_line(shown);
    return shown;
}

std::string OutputRelay::end_of_archive() {
    std::string shown = end_of_run();
    if (left_out_ == 0) return shown;
    shown += prefix_;
    shown += std::to_string(left_out_);
    shown += left_out_ == 1 ? " more line left out\n" : " more lines left out\n";
    left_out_ = 0;
    return shown;
}

int WorkDirectoryWatch::wait_before_look(std::int64_t now, int most) {
    if (next_look_ == 0) next_look_ = now + watch_after_milliseconds;
    std::int64_t left = next_look_ - now;
    if (left <= 0) return 0;
    return left < most ? static_cast<int>(left) : most;
}

PlaceholderCause WorkDirectoryWatch::look(const platform::WorkDirectory& work,
                                          std::string_view alias, std::int64_t now) {
    if (next_look_ == 0 || now < next_look_) return PlaceholderCause::none;
    next_look_ = now + watch_every_milliseconds;
    return work_directory_bound(work, alias);
}

PlaceholderCause work_directory_bound(const platform::WorkDirectory& work, std::string_view alias) {
    platform::DirectoryUsage usage = platform::measure_work_directory(
        work, {work_directory_bytes_max, work_directory_entries_max, work_directory_levels_max},
        alias);
    if (usage.levels > work_directory_levels_max) return PlaceholderCause::too_deep;
    if (usage.entries > work_directory_entries_max) return PlaceholderCause::too_many_entries;
    if (usage.bytes > work_directory_bytes_max) return PlaceholderCause::too_many_bytes;
    return PlaceholderCause::none;
}

PlaceholderCause placeholder_cause(const platform::ProgramResult& result,
                                   const std::string& program, bool empty_member) {
    if (result.end != platform::ProgramEnd::exited || result.code == 0)
        return PlaceholderCause::none;
    if (empty_member) return PlaceholderCause::empty_after_failure;
    // A member of brisko-diz's is always complete: its bound status comes
    // with none at all.
    if (result.code == own_reader_bound_status &&
        program_file_name(program) ==
            std::string(own_reader_name) + std::string(platform::executable_suffix))
        return PlaceholderCause::own_reader_bound;
    return PlaceholderCause::none;
}

void note_placeholder_cause(FileRecord& record, PlaceholderCause cause, std::int32_t row,
                            std::int32_t detail) {
    if (cause == PlaceholderCause::none || record.placeholder_cause != PlaceholderCause::none)
        return;
    record.placeholder_cause = cause;
    record.placeholder_row = row;
    record.placeholder_detail = detail;
}

std::string placeholder_cause_text(const FileRecord& record, const ArchiverTable& table) {
    if (record.placeholder_row < 0 || record.placeholder_row >= table.rows) return {};
    std::string program = program_file_name(table.program[record.placeholder_row]);
    switch (record.placeholder_cause) {
    case PlaceholderCause::none:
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
    case platform::ProgramEnd::stopped:
        return RetryCause::none;
    }
    return RetryCause::none;
}

void note_run_end(FileRecord& record, const platform::ProgramResult& result,
                  const platform::ProgramLimits& limits) {
    if (record.retry != RetryCause::none) return;
    record.retry = retry_cause(result);
    record.retry_detail = record.retry == RetryCause::timed_out
                              ? static_cast<std::int32_t>(limits.seconds)
                              : result.code;
}

std::string retry_cause_text(const FileRecord& record) {
    switch (record.retry) {
    case RetryCause::none:
        return {};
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
