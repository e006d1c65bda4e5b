// The lane scheduler of the extraction phase: per archive to unpack the rows
// of its extension, latest first, until one yields a member (each row one
// archiver run, or two for a gap among its switches). With -p several
// archives are under way at once, each on a lane with a work directory of its
// own; what each gets depends on its own archive alone, so the records come
// out as a run of one archive at a time makes them. A row whose program is
// brisko-diz needs no run of its own per archive: where the system has reader
// lanes, each lane keeps one brisko-diz, boxed so that it can read nothing
// but the handles it is sent, and hands it the archive that the look before
// the run opened; its answer stands for the run and its member. The lanes
// belong to the phase: however it ends, a bad_alloc on its way out included,
// they, their readers and their work directories are gone when it returns.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "extract/archiver_run.h"
#include "extract/extract.h"
#include "extract/progress.h"
#include "platform/platform.h"
#include "platform/reader_lane.h"
#include "state/console.h"
#include "text/ascii.h"

namespace brisko {

namespace {

// The longest wait for an archiver's output before its time is looked at.
constexpr int output_wait_milliseconds = 1000;
// While archivers and readers are under way at once, the archivers are
// waited for in steps this long, between which the readers are looked at.
constexpr int mixed_wait_milliseconds = 1;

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
    /// brisko-diz kept for the lane's archives, started with the phase.
    std::unique_ptr<platform::ReaderLane> reader;
    bool row_on_reader = false;       ///< the current row's runs go to the reader
    bool reading = false;             ///< the current run is the reader's
    bool resent = false;              ///< and went to a second reader
    bool work_used = false;           ///< an archiver ran for the archive in the work directory
    bool work_checked = false;        ///< the work directory was looked at for the archive
    bool work_moved = false;          ///< and found moved: the phase stops
    std::optional<ReadMember> member; ///< what the reader gave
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
            lane.reader.reset();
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
    /// Programs named brisko-diz that would not serve as readers: each of
    /// their archives gets a run of its own.
    std::vector<std::string> no_lane_programs{};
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

// True for a row whose program reads on the lane's reader: brisko-diz, on a
// system with reader lanes.
bool is_lane_reader(const std::string& program) {
    if (!platform::reader_lanes_available()) return false;
    std::size_t separator = program.find_last_of(platform::path_separators);
    std::string_view name = program;
    if (separator != std::string::npos) name.remove_prefix(separator + 1);
    return name == std::string(own_reader_name) + std::string(platform::executable_suffix);
}

// The same, but for a program of that name that would not serve as one.
bool reads_on_lane(const Extraction& phase, const std::string& program) {
    for (const std::string& refused : phase.no_lane_programs)
        if (refused == program) return false;
    return is_lane_reader(program);
}

// The lane takes the row at row_at of its chain: its runs, from the first.
void begin_row(Extraction& phase, Lane& lane) {
    std::int32_t row = lane.chain[lane.row_at];
    lane.runs = archiver_runs(phase.state, row, lane.archive_arg);
    lane.run_at = 0;
    lane.row_on_reader = reads_on_lane(phase, phase.state.archivers.program[row]);
}

// Hands the run's archive to the lane's reader, which is started (again)
// where there is none, or the one there has ended or runs another program;
// false when the program would not serve as a reader (it is then run once
// per archive, for the rest of the phase). Whatever goes wrong after that
// shows in the reader's result, as a failed start shows in a run's.
bool start_reading(Extraction& phase, Lane& lane, const std::string& program) {
    if (!lane.reader || !lane.reader->alive() || lane.reader->program() != program)
        lane.reader = std::make_unique<platform::ReaderLane>(program);
    if (!lane.reader->ready()) {
        lane.reader.reset();
        phase.no_lane_programs.push_back(program);
        return false;
    }
    // The run's arguments but the program and the archive's name: the
    // reader has the archive as the handle.
    const std::vector<std::string>& run = lane.runs[lane.run_at];
    std::vector<std::string> arguments(run.begin() + 1, run.end() - 2);
    arguments.push_back(run.back());
    // A reader that ended after its last answer has not seen this archive:
    // a new one takes it.
    if (!lane.reader->send(*lane.archive, arguments, phase.limits.seconds)) {
        lane.reader = std::make_unique<platform::ReaderLane>(program);
        if (lane.reader->ready()) lane.reader->send(*lane.archive, arguments, phase.limits.seconds);
    }
    lane.reading = true;
    return true;
}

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
    // Whatever took the archive's place since the scan (a FIFO, a device,
    // a link that may not be followed now) is never handed to an archiver,
    // which could wait on it for ever.
    platform::ArchiveOpening opening = platform::open_archive_for_run(record.name);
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
            if (lane.row_on_reader && start_reading(phase, lane, program)) return true;
            lane.row_on_reader = false;
            // An archive read by a reader first: the work directory is
            // looked at before the first archiver that runs in it.
            if (!lane.work_checked && check_work_directory(*lane.work) != 0) {
                lane.work_moved = true;
                lane.row_at = lane.chain.size();
                return false;
            }
            lane.work_checked = true;
            lane.work_used = true;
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
        bool member =
            lane.row_on_reader ? lane.member.has_value() : has_extracted_member(*lane.work);
        if (record.retry == RetryCause::none && member) {
            lane.found = true;
            return false;
        }
        if (lane.unclean == RetryCause::none) {
            lane.unclean = record.retry;
            lane.unclean_detail = record.retry_detail;
        }
        // Whatever this row left in the member's place is no member for the
        // next row to be taken by.
        if (!lane.row_on_reader) remove_extracted_members(*lane.work, lane.alias);
        lane.member.reset();
        record.retry = RetryCause::none;
        if (++lane.row_at < lane.chain.size()) begin_row(phase, lane);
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
    lane.reading = false;
    lane.archive.reset();
    lane.box = {};
    record.retry = lane.found ? RetryCause::none : lane.unclean;
    record.retry_detail = lane.found ? 0 : lane.unclean_detail;
    if (lane.found) record.placeholder_cause = PlaceholderCause::none;
    if (lane.relay) phase.progress.relay(lane.relay->end_of_archive(record));
    lane.relay.reset();
    if (!lane.alias.empty()) lane.work->remove_entry(lane.alias);
    lane.alias.clear();
    // A stop signal leaves the archive as it was: its archiver was killed,
    // and the run ends without a new descript.ion.
    if (platform::stop_signal() != 0) return 1;
    if (lane.work_moved) return 1;
    // A link retargeted in the middle of its chain: what the rows before it
    // left is not its description.
    std::optional<ReadMember> member = std::move(lane.member);
    lane.member.reset();
    bool work_used = lane.work_used;
    // The work directory is looked at again only where an archiver ran in
    // it: a reader neither uses it nor writes anywhere.
    if (record.state == RecordState::guarded_link) {
        if (work_used) remove_extracted_members(*lane.work);
        if (work_used && check_work_directory(*lane.work) != 0) return 1;
        if (!phase.one_at_a_time) phase.progress.show(record.name);
        return 0;
    }
    // A member cut short by a full disk would make a wrong description for
    // good; the next run, with room, makes the right one. A reader's member
    // never was on the disk.
    if (record.retry == RetryCause::none && !member && platform::disk_nearly_full(disk_full_margin))
        record.retry = RetryCause::disk_full;
    if (work_used && check_work_directory(*lane.work) != 0) return 1;
    std::int16_t collected =
        member || !work_used
            ? collect_read_member(phase.state, index, member ? &*member : nullptr, phase.diz_buffer)
            : collect_description(phase.state, index, *lane.work, phase.diz_buffer);
    if (collected != 0) return 1;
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
        note_run_outcome(record, *lane.relay, cause, row, result);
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

// Takes the reader's answer to the lane's current run, or how the reader
// ended (it is then replaced at the next run), as end_run takes a run's end:
// the answer's status is the run's exit status, its words are what the run
// said, and its member is the file the run would have left.
std::int16_t end_read(Extraction& phase, Lane& lane) {
    FileRecord& record = phase.state.records[lane.index];
    lane.reading = false;
    platform::ProgramResult result = lane.reader->result();
    std::int32_t row = lane.chain[lane.row_at];
    // A reader that ended by itself without an answer may have ended before
    // it took the archive: a new one is given it, once; ending so again is
    // the archive's doing, and leaves it for the next run.
    if (lane.reader->quit_unanswered()) {
        if (!lane.resent) {
            lane.resent = true;
            if (start_reading(phase, lane, phase.state.archivers.program[row])) return 0;
            lane.row_on_reader = false;
            if (start_next_run(phase, lane)) return 0;
            return finish_archive(phase, lane);
        }
        result = {platform::ProgramEnd::not_started, ECONNRESET};
    }
    lane.resent = false;
    if (result.end == platform::ProgramEnd::exited) {
        platform::LaneAnswer& answer = lane.reader->answer();
        lane.relay->take(answer.message);
        if (answer.has_member && result.code == 0)
            lane.member = ReadMember{std::move(answer.member), answer.mtime};
    }
    lane.relay->end_of_run();
    note_run_end(record, result, phase.limits);
    if (result.end == platform::ProgramEnd::stopped) return finish_archive(phase, lane);
    note_run_outcome(record, *lane.relay,
                     placeholder_cause(result, phase.state.archivers.program[row], false), row,
                     result);
    // The other runs of a row follow only a clean one.
    if (record.retry != RetryCause::none)
        lane.run_at = lane.runs.size();
    else
        ++lane.run_at;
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
    // An archive that a reader takes first needs no look at the work
    // directory before (see start_next_run), and the look before its first
    // run is the look at the archive.
    lane.work_checked = !reads_on_lane(phase, phase.state.archivers.program[record.archiver]);
    lane.work_moved = false;
    if (lane.work_checked && check_work_directory(*lane.work) != 0) return 1;
    if (lane.work_checked && !may_be_read(phase.state, index)) {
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
    lane.work_used = false;
    lane.resent = false;
    lane.member.reset();
    record.retry = RetryCause::none;
    // An archive that no archiver could be given by a name of its own is
    // left for the next run: the placeholder would say that it has no member.
    if (!pass_archive(lane, record.name)) {
        lane.unclean = RetryCause::name_not_passed;
        lane.chain.clear();
        return finish_archive(phase, lane);
    }
    begin_row(phase, lane);
    flush_output();
    lane.relay.emplace(record.name);
    if (start_next_run(phase, lane)) return 0;
    return finish_archive(phase, lane);
}

// Waits for the archivers and readers under way and relays what they say;
// every lane whose run ended goes on. 0 = done, 1 = the phase must stop.
std::int16_t step_lanes(Extraction& phase) {
    std::vector<platform::ProgramRun*> running;
    std::vector<platform::ReaderLane*> reading;
    int wait = output_wait_milliseconds;
    for (Lane& lane : phase.lanes) {
        if (lane.reading) reading.push_back(lane.reader.get());
        if (!lane.run) continue;
        running.push_back(lane.run.get());
        wait = lane.watch.wait_before_look(platform::monotonic_milliseconds(), wait);
    }
    if (!running.empty() && !reading.empty()) {
        platform::ProgramRun::wait_for_any(running, std::min(wait, mixed_wait_milliseconds));
        wait = 0;
    } else if (running.size() > 1) {
        platform::ProgramRun::wait_for_any(running, wait);
        wait = 0;
    } else if (reading.size() > 1) {
        platform::ReaderLane::wait_for_any(reading, wait);
        wait = 0;
    }
    std::string output;
    for (Lane& lane : phase.lanes) {
        if (lane.reading) {
            output.clear();
            bool going = lane.reader->wait(output, wait);
            lane.relay->take(output);
            if (going) continue;
            if (end_read(phase, lane) != 0) return 1;
            continue;
        }
        if (!lane.run) continue;
        output.clear();
        bool going = lane.run->wait(output, wait);
        lane.relay->take(output);
        PlaceholderCause bound =
            going ? lane.watch.look(*lane.work, lane.alias, platform::monotonic_milliseconds())
                  : PlaceholderCause::none;
        if (going && bound == PlaceholderCause::none) continue;
        lane.relay->end_of_run();
        if (end_run(phase, lane, bound) != 0) return 1;
    }
    return 0;
}

std::int16_t run_lanes(Extraction& phase) {
    const RunState& state = phase.state;
    const auto count = static_cast<std::int32_t>(state.records.size());
    std::int32_t next = 0;
    for (;;) {
        // Once per round: every archive's end looks for a stop signal too.
        if (platform::stop_signal() != 0) return 1;
        for (Lane& lane : phase.lanes) {
            while (lane.index < 0) {
                while (next < count && state.records[next].state != RecordState::to_unpack)
                    ++next;
                if (next >= count) break;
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
        if (!lane.work->made()) return work_directory_failure(state, *lane.work);
    }
    // The readers of the lanes start together, each before its first
    // archive, for the program of the first archive that a reader takes.
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(state.records.size()); ++index) {
        const FileRecord& record = state.records[index];
        if (record.state != RecordState::to_unpack) continue;
        const std::string& program = state.archivers.program[record.archiver];
        if (!is_lane_reader(program)) continue;
        for (Lane& lane : work.lanes)
            lane.reader = std::make_unique<platform::ReaderLane>(program);
        break;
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
