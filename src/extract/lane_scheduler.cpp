// The lane scheduler of the extraction phase: per archive to unpack the rows
// of its extension, latest first, until one yields a member (each row one
// archiver run, or two for a gap among its switches). With -p several
// archives are under way at once, each on a lane with a work directory of its
// own; what each gets depends on its own archive alone, so the records come
// out as a run of one archive at a time makes them. The lanes belong to the
// phase: however it ends, a bad_alloc on its way out included, they and their
// work directories are gone when it returns.
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "extract/archiver_run.h"
#include "extract/extract.h"
#include "extract/progress.h"
#include "platform/platform.h"
#include "state/console.h"
#include "text/ascii.h"

namespace brisko {

namespace {

// The longest wait for an archiver's output before its time is looked at.
constexpr int output_wait_milliseconds = 1000;

// Said on standard error once per run where the kernel cannot hold the
// archivers to their own files: the rest of their box still holds.
constexpr std::string_view no_box_notice =
    "brisko: this system has no Landlock: archivers run outside the file-system box\n";

// One archive under way, in a work directory of its own: where it is in its
// chain of rows and in the runs of the current row, and the run going on.
struct Lane {
    std::unique_ptr<platform::WorkDirectory> work;
    std::int32_t index = -1; ///< the record; -1 while the lane is free
    std::vector<std::int32_t> chain;
    std::size_t row_at = 0;
    std::vector<std::vector<std::string>> runs;
    std::size_t run_at = 0;
    std::unique_ptr<platform::ProgramRun> run;
    /// The archive as the look before the current run opened it, which the
    /// run's box holds.
    std::unique_ptr<platform::File> archive;
    platform::ArchiverBox box;
    std::optional<OutputRelay> relay;
    WorkDirectoryWatch watch;
    std::string alias;
    std::string archive_arg; ///< what the archivers are given for the archive
    RetryCause unclean = RetryCause::none;
    std::int32_t unclean_detail = 0;
    bool found = false;
};

// The lanes of the phase, from the making of their work directories to
// their removal, which comes with their end however the phase ends.
struct LaneSet {
    std::vector<Lane> lanes;

    LaneSet() = default;
    LaneSet(const LaneSet&) = delete;
    LaneSet& operator=(const LaneSet&) = delete;
    ~LaneSet() {
        for (Lane& lane : lanes) {
            // Every archiver's group goes before the directory it works in.
            lane.run.reset();
            if (!lane.work) continue;
            try {
                remove_extracted_members(*lane.work);
                lane.work->leave();
            } catch (const std::bad_alloc&) {
                // Out of memory on the way out: the work directory's own end
                // removes it all the same.
            }
        }
    }
};

// What the extraction loop needs of the phase around it.
struct Extraction {
    RunState& state;
    Progress& progress;
    platform::ProgramLimits limits;
    std::vector<Lane>& lanes;
    std::span<char> diz_buffer; ///< the stream buffer of every file_id.diz
    bool one_at_a_time;
};

std::int32_t count_to_unpack(const RunState& state) {
    std::int32_t count = 0;
    for (const auto& record : state.records)
        if (record.state == RecordState::to_unpack) ++count;
    return count;
}

// Work directories that killed runs left: the scan noted every directory of
// the name pattern, and only those that are private to this user go.
void remove_leftover_work_directories(RunState& state) {
    for (const auto& name : state.leftover_work_directories)
        platform::remove_private_directory(name);
    state.leftover_work_directories.clear();
}

// A whole number from 1 to parallel_runs_max, if the value is one.
std::optional<unsigned> runs_of(const std::string& value) {
    if (value.size() > 2) return std::nullopt;
    auto count = decimal_value(value);
    if (!count || *count == 0 || *count > parallel_runs_max) return std::nullopt;
    return static_cast<unsigned>(*count);
}

} // namespace

unsigned parallel_runs(const RunState& state) {
    if (!state.parallel) return 1;
    if (auto value = platform::environment_value(std::string(parallel_runs_variable)))
        if (auto count = runs_of(*value)) return *count;
    unsigned processors = platform::processor_count();
    return processors < parallel_runs_default_max ? processors : parallel_runs_default_max;
}

bool may_be_read(RunState& state, std::int32_t index) {
    FileRecord& record = state.records[index];
    // A link that was retargeted since the scan, to a file its owner does
    // not own, is not read: the record stays without a description. The
    // work directory is still in the archive directory (checked before), so
    // the archive is the entry its archiver is given.
    if (!platform::DirectorySearch::is_guarded_link(record.name)) return true;
    record.state = RecordState::guarded_link;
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

std::vector<std::vector<std::string>> archiver_runs(const RunState& state, std::int32_t row,
                                                    const std::string& archive_arg) {
    const ArchiverTable& table = state.archivers;
    const std::string& program = table.program[row];
    const std::string& switch1 = table.switch1[row];
    const std::string& switch2 = table.switch2[row];
    const std::string& switch3 = table.switch3[row];
    std::string member(member_name);

    // Each test stands alone: a row with an empty switch before a filled one
    // passes more than one, and runs the archiver once for each.
    std::vector<std::vector<std::string>> runs;
    if (switch1.empty()) runs.push_back({program, archive_arg, member});
    if (!switch1.empty() && switch2.empty())
        runs.push_back({program, switch1, archive_arg, member});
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

std::string
archive_argument(std::string_view name, const std::function<bool(std::string_view)>& survives,
                 const std::function<std::optional<std::string>(std::string_view)>& short_name) {
    if (needs_archive_alias(name)) return {};
    if (survives(name)) return std::string(parent_prefix) + std::string(name);
    auto short_one = short_name(name);
    if (short_one && survives(*short_one) && !needs_archive_alias(*short_one))
        return std::string(parent_prefix) + *short_one;
    return {};
}

namespace {

// What the look right before an archiver run found.
enum class Look : std::uint8_t {
    readable,     ///< opened, and held for the run's box
    guarded_link, ///< a link this process must not follow now
    refused,      ///< no regular file, or unreadable: the record's retry says which
};

// The look before every run of a chain, the first as the later ones: since
// the run before, another user may have renamed a link to a file that is not
// theirs over the upload, or a FIFO. The handle opened here is what the box
// lets the archiver read, so a name swapped after it leads to nothing.
Look look_at_archive(Extraction& phase, Lane& lane) {
    FileRecord& record = phase.state.records[lane.index];
    lane.archive.reset();
    lane.box = {};
    if (!may_be_read(phase.state, lane.index)) return Look::guarded_link;
    // Whatever took the archive's place since the scan (a FIFO, a device)
    // is never handed to an archiver, which could wait on it for ever.
    platform::ArchiveOpening opening;
    opening.refusal = platform::ArchiveRefusal::not_regular;
    if (platform::leads_to_regular_file(record.name))
        opening = platform::open_archive_for_run(record.name);
    if (opening.file) {
        lane.archive = std::move(opening.file);
        lane.box.archive = lane.archive.get();
        lane.box.archive_name = std::string(parent_prefix) + record.name;
        return Look::readable;
    }
    if (opening.refusal == platform::ArchiveRefusal::guarded_link) {
        record.state = RecordState::guarded_link;
        return Look::guarded_link;
    }
    if (opening.refusal == platform::ArchiveRefusal::unreadable) {
        record.retry = RetryCause::unreadable;
        record.retry_detail = opening.error;
    } else {
        record.retry = RetryCause::not_regular;
        record.retry_detail = 0;
    }
    return Look::refused;
}

// Starts the lane's next archiver run, row after row of its chain; false
// once the chain is over (a member found, every row tried, or the archive no
// longer one to hand to an archiver).
bool start_next_run(Extraction& phase, Lane& lane) {
    FileRecord& record = phase.state.records[lane.index];
    while (lane.row_at < lane.chain.size()) {
        if (lane.run_at < lane.runs.size()) {
            Look look = look_at_archive(phase, lane);
            if (look != Look::readable) {
                // What the look found holds for every row that is left.
                if (look == Look::refused && lane.unclean == RetryCause::none) {
                    lane.unclean = record.retry;
                    lane.unclean_detail = record.retry_detail;
                }
                record.retry = RetryCause::none;
                lane.row_at = lane.chain.size();
                return false;
            }
            const std::string& program = phase.state.archivers.program[lane.chain[lane.row_at]];
            platform::ProgramSetup setup;
            setup.limits = phase.limits;
            setup.work_directory = lane.work.get();
            setup.archiver_box = &lane.box;
            // Several lanes: the next lane's start need not wait for this one.
            setup.start_apart = !phase.one_at_a_time;
            lane.run =
                std::make_unique<platform::ProgramRun>(program, lane.runs[lane.run_at], setup);
            return true;
        }
        // The row is over. A row whose run ended uncleanly says nothing of
        // the archive, so the next row is tried; the archive is left for the
        // next run only when no row yields a member and one of them ended so.
        if (record.retry == RetryCause::none && has_extracted_member(*lane.work)) {
            lane.found = true;
            return false;
        }
        if (lane.unclean == RetryCause::none) {
            lane.unclean = record.retry;
            lane.unclean_detail = record.retry_detail;
        }
        // Whatever this row left in the member's place is no member for the
        // next row to be taken by.
        remove_extracted_members(*lane.work, lane.alias);
        record.retry = RetryCause::none;
        if (++lane.row_at < lane.chain.size()) {
            lane.runs = archiver_runs(phase.state, lane.chain[lane.row_at], lane.archive_arg);
            lane.run_at = 0;
        }
    }
    return false;
}

// The end of the archive's last run: its record gets what the chain found,
// and the lane is free again. 0 = done, 1 = the phase must stop.
std::int16_t finish_archive(Extraction& phase, Lane& lane) {
    FileRecord& record = phase.state.records[lane.index];
    std::int32_t index = lane.index;
    lane.index = -1;
    lane.run.reset();
    lane.archive.reset();
    lane.box = {};
    record.retry = lane.found ? RetryCause::none : lane.unclean;
    record.retry_detail = lane.found ? 0 : lane.unclean_detail;
    if (lane.found) record.placeholder_cause = PlaceholderCause::none;
    if (lane.relay) phase.progress.relay(lane.relay->end_of_archive());
    lane.relay.reset();
    if (!lane.alias.empty()) lane.work->remove_entry(lane.alias);
    lane.alias.clear();
    // A stop signal leaves the archive as it was: its archiver was killed,
    // and the run ends without a new descript.ion.
    if (platform::stop_signal() != 0) return 1;
    // A link retargeted in the middle of its chain: what the rows before it
    // left is not its description.
    if (record.state == RecordState::guarded_link) {
        remove_extracted_members(*lane.work);
        if (check_work_directory(*lane.work) != 0) return 1;
        if (!phase.one_at_a_time) phase.progress.show(record.name);
        return 0;
    }
    // A member cut short by a full disk would make a wrong description for
    // good; the next run, with room, makes the right one.
    if (record.retry == RetryCause::none && platform::disk_nearly_full(disk_full_margin))
        record.retry = RetryCause::disk_full;
    if (check_work_directory(*lane.work) != 0) return 1;
    if (collect_description(phase.state, index, *lane.work, phase.diz_buffer) != 0) return 1;
    if (!phase.one_at_a_time) phase.progress.show(record.name);
    return 0;
}

// Takes the end of the lane's current run, or stops it once it is past a
// bound of its work directory, and starts what comes next.
std::int16_t end_run(Extraction& phase, Lane& lane,
                     PlaceholderCause bound = PlaceholderCause::none) {
    FileRecord& record = phase.state.records[lane.index];
    platform::ProgramResult result = lane.run->result();
    lane.run.reset(); // a run still going goes with its group, as at its time limit
    lane.watch.reset();
    std::int32_t row = lane.chain[lane.row_at];
    if (bound == PlaceholderCause::none && result.end == platform::ProgramEnd::exited)
        bound = work_directory_bound(*lane.work, lane.alias);
    if (bound != PlaceholderCause::none) {
        // Nothing it wrote is taken for a member, and the row's other runs
        // would only write it again.
        note_placeholder_cause(record, bound, row, 0);
        remove_extracted_members(*lane.work, lane.alias);
        lane.run_at = lane.runs.size();
    } else {
        note_run_end(record, result, phase.limits);
        if (result.end == platform::ProgramEnd::stopped) return finish_archive(phase, lane);
        // An empty member from a failed run is one it could not decode, no
        // empty text: the next row is asked.
        bool failed = result.end == platform::ProgramEnd::exited && result.code != 0;
        PlaceholderCause cause =
            placeholder_cause(result, phase.state.archivers.program[row],
                              failed && has_empty_extracted_member(*lane.work));
        if (cause == PlaceholderCause::empty_after_failure)
            remove_extracted_members(*lane.work, lane.alias);
        note_placeholder_cause(record, cause, row, result.code);
        // The other runs of a row follow only a clean one.
        if (record.retry != RetryCause::none)
            lane.run_at = lane.runs.size();
        else
            ++lane.run_at;
    }
    if (check_work_directory(*lane.work) != 0) return 1;
    if (start_next_run(phase, lane)) return 0;
    return finish_archive(phase, lane);
}

// The name the lane's archivers are given for the archive: its own, its
// short name, or a link of a plain name in the work directory; false when
// none can be had.
bool pass_archive(Lane& lane, const std::string& name) {
    lane.archive_arg =
        archive_argument(name, platform::survives_command_line, platform::short_name);
    if (!lane.archive_arg.empty()) return true;
    lane.alias = archive_alias(name);
    lane.work->remove_entry(lane.alias);
    if (!platform::survives_command_line(lane.alias) ||
        !lane.work->make_symlink(std::string(parent_prefix) + name, lane.alias))
        return false;
    lane.archive_arg = lane.alias;
    return true;
}

// Puts the archive on the free lane: 0 = under way or already done, 1 = the
// phase must stop.
std::int16_t start_archive(Extraction& phase, Lane& lane, std::int32_t index) {
    FileRecord& record = phase.state.records[index];
    if (phase.one_at_a_time) phase.progress.show(record.name);
    if (check_work_directory(*lane.work) != 0) return 1;
    if (!may_be_read(phase.state, index)) {
        if (!phase.one_at_a_time) phase.progress.show(record.name);
        return 0;
    }
    record.state = RecordState::extracted;
    lane.index = index;
    lane.chain = archiver_chain(phase.state, index);
    lane.row_at = 0;
    lane.run_at = 0;
    lane.unclean = RetryCause::none;
    lane.unclean_detail = 0;
    lane.found = false;
    record.retry = RetryCause::none;
    // An archive that no archiver could be given by a name of its own is
    // left for the next run: the placeholder would say that it has no member.
    if (!pass_archive(lane, record.name)) {
        lane.unclean = RetryCause::name_not_passed;
        lane.chain.clear();
        return finish_archive(phase, lane);
    }
    lane.runs = archiver_runs(phase.state, lane.chain.front(), lane.archive_arg);
    flush_output();
    lane.relay.emplace(record.name, phase.progress.utf8());
    if (start_next_run(phase, lane)) return 0;
    return finish_archive(phase, lane);
}

// Waits for the archivers under way and relays what they say; every lane
// whose run ended goes on. 0 = done, 1 = the phase must stop.
std::int16_t step_lanes(Extraction& phase) {
    std::vector<platform::ProgramRun*> running;
    int wait = output_wait_milliseconds;
    for (Lane& lane : phase.lanes) {
        if (!lane.run) continue;
        running.push_back(lane.run.get());
        wait = lane.watch.wait_before_look(platform::monotonic_milliseconds(), wait);
    }
    if (running.size() > 1) {
        platform::ProgramRun::wait_for_any(running, wait);
        wait = 0;
    }
    std::string output;
    for (Lane& lane : phase.lanes) {
        if (!lane.run) continue;
        output.clear();
        bool going = lane.run->wait(output, wait);
        phase.progress.relay(lane.relay->take(output));
        PlaceholderCause bound =
            going ? lane.watch.look(*lane.work, lane.alias, platform::monotonic_milliseconds())
                  : PlaceholderCause::none;
        if (going && bound == PlaceholderCause::none) continue;
        phase.progress.relay(lane.relay->end_of_run());
        if (end_run(phase, lane, bound) != 0) return 1;
    }
    return 0;
}

std::int16_t run_lanes(Extraction& phase) {
    const RunState& state = phase.state;
    const auto count = static_cast<std::int32_t>(state.records.size());
    std::int32_t next = 0;
    for (;;) {
        for (Lane& lane : phase.lanes) {
            while (lane.index < 0) {
                while (next < count && state.records[next].state != RecordState::to_unpack)
                    ++next;
                if (next >= count) break;
                if (platform::stop_signal() != 0) return 1;
                if (start_archive(phase, lane, next++) != 0) return 1;
            }
        }
        bool busy = false;
        for (const Lane& lane : phase.lanes)
            if (lane.index >= 0) busy = true;
        if (!busy) return 0;
        if (step_lanes(phase) != 0) return 1;
    }
}

} // namespace

std::int16_t run_extractions(RunState& state, unsigned at_once) {
    std::vector<char> diz_block;
    try {
        diz_block.assign(diz_buffer_size, 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    std::int32_t to_unpack = count_to_unpack(state);
    if (static_cast<std::int64_t>(at_once) > to_unpack) at_once = static_cast<unsigned>(to_unpack);
    LaneSet work;
    work.lanes.resize(at_once);
    // A fresh name per lane and run, made by this run: nothing an uploader
    // put in the archive directory beforehand can stand in its way or be
    // taken for it.
    for (Lane& lane : work.lanes) {
        lane.work = std::make_unique<platform::WorkDirectory>(std::string(work_directory_prefix));
        if (!lane.work->made()) return 1;
    }
    // Once per run, where the archivers cannot be held to their files.
    if (platform::file_system_box_missing()) platform::write_error(std::string(no_box_notice));
    // The progress line is erased before the lanes go.
    Progress progress(to_unpack);
    bool one_at_a_time = work.lanes.size() == 1;
    Extraction phase{state, progress, archiver_limits(), work.lanes, diz_block, one_at_a_time};
    return run_lanes(phase);
}

std::int16_t extract_descriptions(RunState& state) {
    // Nothing to unpack, nothing made: a read-only directory runs clean.
    if (count_to_unpack(state) == 0) return 0;
    remove_leftover_work_directories(state);
    return run_extractions(state, parallel_runs(state));
}

} // namespace brisko
