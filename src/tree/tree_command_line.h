// The command line of brisko-tree: the trees, the number of runs at a time,
// and the arguments handed to every brisko.
#pragma once

#include <string>
#include <vector>

namespace brisko::tree {

/// The most runs at a time that -j accepts: each run holds two pipes, and
/// the usual limit of open handles is 1024.
inline constexpr int most_jobs = 256;

struct TreeOptions {
    std::vector<std::string> roots;            ///< the trees, as given
    int jobs = 0;                              ///< runs at a time; 0 = one per processor
    std::vector<std::string> brisko_arguments; ///< everything after "--"
};

enum class TreeCommand { run, help, misused };

/// Reads the arguments after the program's path. On misused, complaint says
/// what was wrong.
TreeCommand parse_tree_command_line(const std::vector<std::string>& arguments, TreeOptions& options,
                                    std::string& complaint);

/// The usage text.
std::string tree_usage();

} // namespace brisko::tree
