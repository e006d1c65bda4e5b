// The runs of brisko-tree (see tree_runs.h).
#include "tree/tree_runs.h"

#include <optional>

#include "platform/tree.h"

namespace brisko::tree {

namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;
// How long to wait for output before looking again whether a child has
// ended: a child whose own children still hold its pipes is noticed this soon.
constexpr int idle_wait_ms = 100;
// The wait while a child has closed its pipes but not yet ended.
constexpr int ending_wait_ms = 1;

// One stream of a run: the pipe, and what was read but not yet shown.
struct Stream {
    int handle = -1;
    int target = standard_output;
    std::string held;
};

struct Run {
    std::string label;
    int pid = -1;
    Stream output;
    Stream errors;
    std::optional<int> status;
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

void read_stream(const std::string& label, Stream& stream) {
    if (platform::read_available(stream.handle, stream.held) == platform::ReadResult::end) {
        platform::close_handle(stream.handle);
        stream.handle = -1;
    }
    if (stream.held.size() > run_output_hold) show(label, stream, false);
}

// What is still in the pipe of a child that has ended; its own children may
// keep the pipe open, so nothing here waits.
void drain(const std::string& label, Stream& stream) {
    while (stream.handle >= 0 &&
           platform::read_available(stream.handle, stream.held) == platform::ReadResult::data) {
        if (stream.held.size() > run_output_hold) show(label, stream, false);
    }
    platform::close_handle(stream.handle);
    stream.handle = -1;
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
        std::string spawn_error;
        auto child = platform::spawn_in_directory(brisko_, argv_, *handle, spawn_error);
        if (!child) {
            report("cannot run " + brisko_ + " in " + label + ": " + spawn_error);
            ++result_.failed;
            return;
        }
        Run run;
        run.label = std::move(label);
        run.pid = child->pid;
        run.output = {child->output, standard_output, {}};
        run.errors = {child->errors, standard_error, {}};
        running_.push_back(std::move(run));
    }

    bool busy() const { return !running_.empty(); }
    std::size_t running() const { return running_.size(); }

    // Waits for output or an end, reads what came and finishes the runs
    // that are over.
    void step() {
        std::vector<int> handles;
        std::vector<Stream*> streams;
        bool ending = false;
        for (Run& run : running_) {
            for (Stream* stream : {&run.output, &run.errors}) {
                if (stream->handle < 0) continue;
                handles.push_back(stream->handle);
                streams.push_back(stream);
            }
            ending = ending || (run.output.handle < 0 && run.errors.handle < 0);
        }
        std::vector<bool> ready;
        platform::wait_for_input(handles, ending ? ending_wait_ms : idle_wait_ms, ready);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (!ready[i]) continue;
            for (Run& run : running_) {
                if (&run.output == streams[i] || &run.errors == streams[i])
                    read_stream(run.label, *streams[i]);
            }
        }
        for (std::size_t i = 0; i < running_.size();) {
            Run& run = running_[i];
            if (!run.status) run.status = platform::child_status(run.pid);
            if (!run.status) {
                ++i;
                continue;
            }
            drain(run.label, run.output);
            drain(run.label, run.errors);
            finish(run);
            running_.erase(running_.begin() + static_cast<long>(i));
        }
    }

    RunsResult result() const { return result_; }

  private:
    void finish(Run& run) {
        show(run.label, run.output, true);
        show(run.label, run.errors, true);
        if (*run.status == 0) return;
        ++result_.failed;
        report(run.label + ": brisko ended with status " + std::to_string(*run.status));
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
