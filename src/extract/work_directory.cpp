// The frame of the extraction phase: the work directory, and per selected
// archive the rows of its extension, latest first, until one yields a member
// (each row one archiver run, or two for a gap among its switches).
#include <memory>
#include <new>

#include "extract/archiver_run.h"
#include "extract/extract.h"
#include "extract/progress.h"
#include "platform/platform.h"
#include "state/console.h"
#include "text/ascii.h"

namespace brisko {

namespace {

std::vector<char> diz_block;
// The run's own work directory, from its making to its removal.
std::unique_ptr<platform::WorkDirectory> work;
// The longest wait for an archiver's output before its time is looked at.
constexpr int output_wait_milliseconds = 1000;

void abort_extraction(RunState& state) {
    state.desc_file.reset();
    remove_extracted_members();
    leave_work_directory();
}

std::int32_t count_selected(const RunState& state) {
    std::int32_t count = 0;
    for (const auto& record : state.records)
        if (record.selected) ++count;
    return count;
}

// Work directories that killed runs left: the scan noted every directory of
// the name pattern, and only those that are private to this user go.
void remove_leftover_work_directories(RunState& state) {
    for (const auto& name : state.leftover_work_directories) platform::remove_private_directory(name);
    state.leftover_work_directories.clear();
}

} // namespace

std::span<char> diz_buffer() { return diz_block; }

std::int16_t enter_work_directory() {
    // A fresh name per run, made by this run: nothing an uploader put in the
    // archive directory beforehand can stand in its way or be taken for it.
    work = std::make_unique<platform::WorkDirectory>(std::string(work_directory_prefix));
    if (!work->entered()) {
        work.reset();
        return 1;
    }
    return 0;
}

void leave_work_directory() {
    if (work) work->leave();
    work.reset();
}

std::int16_t check_work_directory() {
    if (work && work->in_place()) return 0;
    // Moved elsewhere, "../" would lead into another directory, whose files
    // and links the archiver would then read.
    print("The work directory ");
    print(work ? work->name() : std::string());
    print(" was moved out of the archive directory!\n");
    return 1;
}

bool may_be_read(RunState& state, std::int32_t index) {
    FileRecord& record = state.records[index];
    // A link that was retargeted since the scan, to a file its owner does
    // not own, is not read: the record stays without a description. The
    // archive is looked at by the path its archiver is given.
    if (!platform::DirectorySearch::is_guarded_link(std::string(parent_prefix) + record.name))
        return true;
    record.selected = false;
    return false;
}

std::vector<std::int32_t> archiver_chain(const RunState& state, std::int32_t index) {
    const ArchiverTable& table = state.archivers;
    std::int32_t last = state.records[index].archiver;
    // The record holds the last row that names its extension; every earlier
    // row that names it too follows it, latest first.
    std::vector<std::int32_t> rows;
    for (std::int32_t row = last; row >= 0; --row)
        if (equal_ignoring_ascii_case(table.extension[row], table.extension[last]))
            rows.push_back(row);
    return rows;
}

std::vector<std::vector<std::string>> archiver_runs(const RunState& state, std::int32_t index,
                                                    std::int32_t row) {
    const FileRecord& record = state.records[index];
    const ArchiverTable& table = state.archivers;
    const std::string& program = table.program[row];
    const std::string& switch1 = table.switch1[row];
    const std::string& switch2 = table.switch2[row];
    const std::string& switch3 = table.switch3[row];
    std::string archive_arg = needs_archive_alias(record.name)
                                  ? archive_alias(record.name)
                                  : std::string(parent_prefix) + record.name;
    std::string member(member_name);

    // Each test stands alone: a row with an empty switch before a filled one
    // passes more than one, and runs the archiver once for each.
    std::vector<std::vector<std::string>> runs;
    if (switch1.empty()) runs.push_back({program, archive_arg, member});
    if (!switch1.empty() && switch2.empty()) runs.push_back({program, switch1, archive_arg, member});
    if (!switch2.empty() && switch3.empty())
        runs.push_back({program, switch1, switch2, archive_arg, member});
    if (!switch3.empty()) runs.push_back({program, switch1, switch2, switch3, archive_arg, member});
    return runs;
}

bool needs_archive_alias(std::string_view name) {
    return name.find_first_of("*?[") != std::string_view::npos;
}

std::string archive_alias(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string alias(archive_alias_stem);
    if (dot != std::string_view::npos) alias += name.substr(dot);
    return alias;
}

void run_archiver(RunState& state, std::int32_t index, Progress& progress,
                  const platform::ProgramLimits& limits) {
    FileRecord& record = state.records[index];
    // Whatever took the archive's place since the scan (a FIFO, a device)
    // is never handed to an archiver, which could wait on it for ever.
    if (!platform::leads_to_regular_file(std::string(parent_prefix) + record.name)) {
        record.retry = RetryCause::not_regular;
        return;
    }
    std::string alias;
    if (needs_archive_alias(record.name)) {
        alias = archive_alias(record.name);
        platform::remove_entry(alias);
        platform::make_symlink(std::string(parent_prefix) + record.name, alias);
    }
    flush_output();
    OutputRelay relay(record.name, progress.utf8());
    // The rows of the extension run latest first, each only while the ones
    // before it left no member. A row whose run ended uncleanly says nothing
    // of the archive, so the next row is tried; the archive is left for the
    // next run only when no row yields a member and one of them ended so.
    RetryCause unclean = RetryCause::none;
    std::int32_t unclean_detail = 0;
    bool found = false;
    for (std::int32_t row : archiver_chain(state, index)) {
        record.retry = RetryCause::none;
        const std::string& program = state.archivers.program[row];
        for (const auto& arguments : archiver_runs(state, index, row)) {
            platform::ProgramResult result =
                run_archiver_program(program, arguments, limits, relay, progress);
            note_run_end(record, result, limits);
            if (result.end == platform::ProgramEnd::stopped || record.retry != RetryCause::none)
                break;
        }
        if (platform::stop_signal() != 0) break;
        if (record.retry == RetryCause::none && has_extracted_member()) {
            found = true;
            break;
        }
        if (unclean == RetryCause::none) {
            unclean = record.retry;
            unclean_detail = record.retry_detail;
        }
        // Whatever this row left in the member's place is no member for the
        // next row to be taken by.
        remove_extracted_members();
    }
    record.retry = found ? RetryCause::none : unclean;
    record.retry_detail = found ? 0 : unclean_detail;
    progress.relay(relay.end_of_archive());
    if (!alias.empty()) platform::delete_file(alias);
    // A member cut short by a full disk would make a wrong description for
    // good; the next run, with room, makes the right one.
    if (record.retry == RetryCause::none && platform::stop_signal() == 0 &&
        platform::disk_nearly_full(disk_full_margin))
        record.retry = RetryCause::disk_full;
}

platform::ProgramResult run_archiver_program(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const platform::ProgramLimits& limits,
                                             OutputRelay& relay, Progress& progress) {
    platform::ProgramRun run(program, arguments, limits);
    std::string output;
    while (run.wait(output, output_wait_milliseconds)) {
        progress.relay(relay.take(output));
        output.clear();
    }
    progress.relay(relay.take(output));
    progress.relay(relay.end_of_run());
    return run.result();
}

std::int16_t run_extractions(RunState& state) {
    try {
        diz_block.assign(diz_buffer_size, 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    platform::ProgramLimits limits = archiver_limits();
    Progress progress(count_selected(state));
    for (std::int32_t index = 0; index < state.file_count; ++index) {
        if (!state.records[index].selected) continue;
        if (platform::stop_signal() != 0) return 1;
        progress.show(state.records[index].name);
        if (check_work_directory() != 0) return 1;
        if (!may_be_read(state, index)) continue;
        run_archiver(state, index, progress, limits);
        // A stop signal leaves the archive as it was: its archiver was
        // killed, and the run ends without a new descript.ion.
        if (platform::stop_signal() != 0) return 1;
        if (check_work_directory() != 0) return 1;
        if (collect_description(state, index) != 0) return 1;
    }
    return 0;
}

std::int16_t extract_descriptions(RunState& state) {
    // Nothing to unpack, nothing made: a read-only directory runs clean.
    if (count_selected(state) == 0) return 0;
    remove_leftover_work_directories(state);
    if (enter_work_directory() != 0) return 1;
    if (run_extractions(state) != 0) {
        abort_extraction(state);
        return 1;
    }
    leave_work_directory();
    return 0;
}

} // namespace brisko
