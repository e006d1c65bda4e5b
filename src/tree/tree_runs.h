// The runs of brisko-tree: one brisko per directory, several at a time, each
// run's lines shown together with its directory in front, in the order of
// the walk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree_walk.h"

namespace brisko::tree {

/// What a run may hold back of its output, per stream, before it shows the
/// whole lines it has so far (when it is the earliest of the runs still to
/// be shown) or is no longer read until it is: it keeps a run's lines
/// together without letting a talkative run fill the memory.
inline constexpr std::size_t run_output_hold = 64 * 1024;
/// The runs that may have ended and wait for an earlier one to be shown,
/// beyond those running: each holds at most run_output_hold per stream.
inline constexpr std::size_t most_runs_waiting = 64;
/// The status brisko ends with when it refuses its command line, before it
/// has looked at its directory.
inline constexpr int brisko_misused_status = 2;

/// The first run that started: it runs alone, so that options brisko
/// refuses are told once and not once per directory.
struct FirstRun {
    bool stopped = false; ///< nothing ran after it (see run_in_directories)
    std::string label;    ///< its directory, as shown
    int status = 0;       ///< its brisko's status, as a shell gives it
    std::string output;   ///< what it wrote to standard output
    std::string errors;   ///< what it wrote to standard error
};

struct RunsResult {
    std::size_t runs = 0;   ///< the directories brisko was started in, or tried
    std::size_t failed = 0; ///< runs that did not end with status 0 or did not start
    FirstRun first;
};

/// Runs brisko (an absolute path) with arguments in every directory, jobs at
/// a time, and shows each run's lines in the order given. The first run that
/// starts runs alone; when its brisko refuses the options (status
/// brisko_misused_status), or when only_first is set, nothing runs after it
/// and its lines are not shown but handed back in first.
RunsResult run_in_directories(const std::string& brisko, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& roots,
                              const std::vector<TreeDirectory>& directories, int jobs,
                              bool only_first);

/// bytes with prefix in front of every line that is not empty; a last line
/// without a line break gets one.
std::string prefix_lines(const std::string& prefix, std::string_view bytes);

} // namespace brisko::tree
