// The runs of brisko-tree (see tree_runs.h).
#include "tree/tree_runs.h"

#include <deque>
#include <memory>

#include "platform/programs.h"
#include "platform/signals.h"

namespace brisko::tree {

namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;
// How long to wait for output or an end before looking at every run again.
constexpr int idle_wait_ms = 100;
// The status reported for a run that ended neither by itself nor by a signal.
constexpr int unknown_status = -1;
constexpr int signal_status_base = 128;

// One run, from its start (or the attempt) until its lines are shown.
struct Run {
    std::string label;
    std::unique_ptr<platform::ProgramRun> program; ///< none when it did not start
    std::string output;                            ///< read, not yet shown
    std::string errors;                            ///< read, not yet shown
    std::string notes; ///< brisko-tree's own lines about it, shown after its own
    bool ended = false;
    bool handed_back = false; ///< its lines are the caller's, not shown here
    int status = 0;

    // Holding more than the hold, it is not read until it is the first to show.
    bool held_full() const {
        return output.size() > run_output_hold || errors.size() > run_output_hold;
    }
};

std::string report_line(const std::string& message) {
    return "brisko-tree: " + message + "\n";
}

// Shows the whole lines held (all of it when everything is), each behind the
// run's directory. Output that nobody reads any more is dropped.
void show(const std::string& label, int target, std::string& held, bool everything) {
    std::size_t end = everything ? held.size() : held.rfind('\n') + 1;
    // A line longer than the hold is shown in pieces.
    if (end == 0 && held.size() > run_output_hold) end = held.size();
    if (end == 0) return;
    platform::write_stream(target,
                           prefix_lines(label + ": ", std::string_view(held).substr(0, end)));
    held.erase(0, end);
}

// The exit status of brisko as a shell gives it: 128 + the signal's number
// when a signal ended it.
int status_of(const platform::ProgramResult& result) {
    switch (result.end) {
    case platform::ProgramEnd::exited:
        return result.code;
    case platform::ProgramEnd::signalled:
        return signal_status_base + result.code;
    default:
        return unknown_status;
    }
}

class Runner {
  public:
    Runner(const std::string& brisko, const std::vector<std::string>& arguments,
           const std::vector<std::string>& roots)
        : brisko_(brisko), roots_(roots) {
        argv_.push_back(brisko);
        argv_.insert(argv_.end(), arguments.begin(), arguments.end());
    }

    void start(const TreeDirectory& directory) {
        ++result_.runs;
        Run& run = runs_.emplace_back();
        run.label = directory_label(roots_, directory);
        platform::DirectoryError open_error;
        auto handle = open_tree_directory(roots_, directory, open_error);
        if (!handle) {
            not_started(run, "cannot enter " + run.label + ": " + open_error.reason);
            return;
        }
        // One more process of brisko-tree's own group, so that a Ctrl-C at
        // the terminal reaches every brisko, which then cleans up itself.
        platform::ProgramSetup setup;
        setup.directory = &*handle;
        setup.errors_apart = true;
        setup.boxed = false;
        run.program = std::make_unique<platform::ProgramRun>(brisko_, argv_, setup);
        // brisko reads its first argument only and names each later one
        // that looks like options on standard error: the first run says so
        // once for the whole walk, the others get the first argument alone.
        if (argv_.size() > 2) argv_.resize(2);
        platform::ProgramResult started = run.program->result();
        if (started.end == platform::ProgramEnd::not_started) {
            run.program.reset();
            not_started(run, "cannot run " + brisko_ + " in " + run.label + ": " +
                                 platform::error_text(started.code));
            return;
        }
        ++running_;
    }

    std::size_t running() const { return running_; }
    // The runs started and not yet shown.
    std::size_t unshown() const { return runs_.size(); }

    // Waits for output or an end, takes what came and marks the runs that
    // are over; a run that holds a full hold and is not the first to show is
    // left unread, so that it waits for its turn.
    void step() {
        std::vector<Run*> read;
        std::vector<platform::ProgramRun*> programs;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            Run& run = runs_[i];
            if (run.ended || (i > 0 && run.held_full())) continue;
            read.push_back(&run);
            programs.push_back(run.program.get());
        }
        if (programs.empty()) return;
        platform::ProgramRun::wait_for_any(programs, idle_wait_ms);
        for (Run* run : read) {
            if (run->program->wait(run->output, run->errors, 0)) continue;
            run->ended = true;
            run->status = status_of(run->program->result());
            run->program.reset();
            --running_;
            if (run->status != 0) {
                ++result_.failed;
                run->notes += report_line(run->label + ": brisko ended with status " +
                                          std::to_string(run->status));
            }
            if (checking_) first_ended(*run);
        }
    }

    // Shows every run at the front that has ended, and what the first still
    // running has of whole lines beyond its hold.
    void show_ended() {
        while (!runs_.empty() && runs_.front().ended) {
            Run& run = runs_.front();
            if (!run.handed_back) show_run(run);
            runs_.pop_front();
        }
        if (runs_.empty()) return;
        Run& first = runs_.front();
        if (first.output.size() > run_output_hold)
            show(first.label, standard_output, first.output, false);
        if (first.errors.size() > run_output_hold)
            show(first.label, standard_error, first.errors, false);
    }

    // True while the first run that started has not ended: it runs alone.
    bool checking() const { return checking_; }
    bool stopped() const { return result_.first.stopped; }
    void stop_after_first() { stop_after_first_ = true; }

    RunsResult result() const { return result_; }

  private:
    void not_started(Run& run, const std::string& message) {
        run.ended = true;
        run.notes = report_line(message);
        ++result_.failed;
    }

    // The first run's brisko has told what it makes of the options: when it
    // refused them, or when only its lines are wanted, they are handed back
    // rather than shown and nothing more runs.
    void first_ended(Run& run) {
        checking_ = false;
        if (run.status != brisko_misused_status && !stop_after_first_) return;
        result_.first = {true, run.label, run.status, std::move(run.output), std::move(run.errors)};
        if (run.status != 0) --result_.failed;
        run.handed_back = true;
    }

    // A run's lines: a failed run's output on standard error, since that is
    // where the reasons of failures are looked for.
    void show_run(Run& run) {
        show(run.label, run.status == 0 ? standard_output : standard_error, run.output, true);
        show(run.label, standard_error, run.errors, true);
        if (!run.notes.empty()) platform::write_stream(standard_error, run.notes);
    }

    const std::string& brisko_;
    const std::vector<std::string>& roots_;
    std::vector<std::string> argv_;
    std::deque<Run> runs_;
    std::size_t running_ = 0;
    bool checking_ = true;
    bool stop_after_first_ = false;
    RunsResult result_;
};

} // namespace

std::string prefix_lines(const std::string& prefix, std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size() + prefix.size());
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line != "\r") {
            shown += prefix;
            shown += line;
            shown += '\n';
        }
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return shown;
}

RunsResult run_in_directories(const std::string& brisko, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& roots,
                              const std::vector<TreeDirectory>& directories, int jobs,
                              bool only_first) {
    Runner runner(brisko, arguments, roots);
    if (only_first) runner.stop_after_first();
    std::size_t next = 0;
    const auto most = static_cast<std::size_t>(jobs);
    while (next < directories.size() || runner.unshown() > 0) {
        std::size_t at_once = runner.checking() ? 1 : most;
        while (!runner.stopped() && next < directories.size() && runner.running() < at_once &&
               runner.unshown() < most + most_runs_waiting)
            runner.start(directories[next++]);
        runner.show_ended();
        runner.step();
        runner.show_ended();
        if (runner.stopped() && runner.unshown() == 0) break;
    }
    return runner.result();
}

} // namespace brisko::tree
