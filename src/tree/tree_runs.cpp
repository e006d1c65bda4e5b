// The runs of brisko-tree (see tree_runs.h).
#include "tree/tree_runs.h"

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

// One stream of a run: where it goes, and what was read but not yet shown.
struct Stream {
    int target = standard_output;
    std::string held;
};

struct Run {
    std::string label;
    std::unique_ptr<platform::ProgramRun> program;
    Stream output{standard_output, {}};
    Stream errors{standard_error, {}};
};

// Shows the whole lines held (all of it when everything is), each behind the
// run's directory. Output that nobody reads any more is dropped.
void show(const std::string& label, Stream& stream, bool everything) {
    std::size_t end = everything ? stream.held.size() : stream.held.rfind('\n') + 1;
    // A line longer than the hold is shown in pieces.
    if (end == 0 && stream.held.size() > run_output_hold) end = stream.held.size();
    if (end == 0) return;
    platform::write_stream(
        stream.target, prefix_lines(label + ": ", std::string_view(stream.held).substr(0, end)));
    stream.held.erase(0, end);
}

void take(const std::string& label, Stream& stream, const std::string& read) {
    stream.held += read;
    if (stream.held.size() > run_output_hold) show(label, stream, false);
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

void report(const std::string& message) {
    platform::write_stream(standard_error, "brisko-tree: " + message + "\n");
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
        std::string label = directory_label(roots_, directory);
        platform::DirectoryError open_error;
        auto handle = open_tree_directory(roots_, directory, open_error);
        if (!handle) {
            report("cannot enter " + label + ": " + open_error.reason);
            ++result_.failed;
            return;
        }
        // One more process of brisko-tree's own group, so that a Ctrl-C at
        // the terminal reaches every brisko, which then cleans up itself.
        platform::ProgramSetup setup;
        setup.directory = &*handle;
        setup.errors_apart = true;
        setup.boxed = false;
        auto program = std::make_unique<platform::ProgramRun>(brisko_, argv_, setup);
        platform::ProgramResult started = program->result();
        if (started.end == platform::ProgramEnd::not_started) {
            report("cannot run " + brisko_ + " in " + label + ": " +
                   platform::error_text(started.code));
            ++result_.failed;
            return;
        }
        Run run;
        run.label = std::move(label);
        run.program = std::move(program);
        running_.push_back(std::move(run));
    }

    bool busy() const { return !running_.empty(); }
    std::size_t running() const { return running_.size(); }

    // Waits for output or an end, takes what came and finishes the runs
    // that are over.
    void step() {
        std::vector<platform::ProgramRun*> programs;
        for (Run& run : running_)
            programs.push_back(run.program.get());
        platform::ProgramRun::wait_for_any(programs, idle_wait_ms);
        std::string output, errors;
        for (std::size_t i = 0; i < running_.size();) {
            Run& run = running_[i];
            output.clear();
            errors.clear();
            bool going = run.program->wait(output, errors, 0);
            take(run.label, run.output, output);
            take(run.label, run.errors, errors);
            if (going) {
                ++i;
                continue;
            }
            finish(run);
            running_.erase(running_.begin() + static_cast<long>(i));
        }
    }

    RunsResult result() const { return result_; }

  private:
    void finish(Run& run) {
        show(run.label, run.output, true);
        show(run.label, run.errors, true);
        int status = status_of(run.program->result());
        if (status == 0) return;
        ++result_.failed;
        report(run.label + ": brisko ended with status " + std::to_string(status));
    }

    const std::string& brisko_;
    const std::vector<std::string>& roots_;
    std::vector<std::string> argv_;
    std::vector<Run> running_;
    RunsResult result_;
};

} // namespace

std::string prefix_lines(const std::string& prefix, std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size() + prefix.size());
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        shown += prefix;
        shown += line;
        shown += '\n';
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return shown;
}

RunsResult run_in_directories(const std::string& brisko, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& roots,
                              const std::vector<TreeDirectory>& directories, int jobs) {
    Runner runner(brisko, arguments, roots);
    std::size_t next = 0;
    const auto most = static_cast<std::size_t>(jobs);
    while (next < directories.size() || runner.busy()) {
        while (next < directories.size() && runner.running() < most)
            runner.start(directories[next++]);
        if (runner.busy()) runner.step();
    }
    return runner.result();
}

} // namespace brisko::tree
