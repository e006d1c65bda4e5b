// The runs of brisko-tree: one brisko per directory, several at a time, each
// run's lines shown together with its directory in front.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tree/tree_walk.h"

namespace brisko::tree {

/// What a run may hold back of its output, per stream, before it shows the
/// whole lines it has so far: it keeps a run's lines together without letting
/// a talkative run fill the memory.
inline constexpr std::size_t run_output_hold = 64 * 1024;

struct RunsResult {
    std::size_t runs = 0;   ///< the directories brisko was started in, or tried
    std::size_t failed = 0; ///< runs that did not end with status 0 or did not start
};

/// Runs brisko (an absolute path) with arguments in every directory, jobs at
/// a time, in the order given.
RunsResult run_in_directories(const std::string& brisko, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& roots,
                              const std::vector<TreeDirectory>& directories, int jobs);

/// bytes with prefix in front of every line; a last line without a line
/// break gets one.
std::string prefix_lines(const std::string& prefix, std::string_view bytes);

} // namespace brisko::tree
