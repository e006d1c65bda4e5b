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

enum class TreeCommand { run, help, version, misused };

/// Reads the arguments after the program's path. On misused, complaint says
/// what was wrong.
TreeCommand parse_tree_command_line(const std::vector<std::string>& arguments, TreeOptions& options,
                                    std::string& complaint);

/// True when the arguments for brisko ask it for a text and nothing else:
/// "--help" or "--version" as the first, or a first argument of option
/// characters after a single "-" with an "h" or a "?" among them. Such a
/// brisko shows its text, or refuses the options, and describes nothing, so
/// one run tells all.
bool asks_brisko_for_text(const std::vector<std::string>& brisko_arguments);

/// The usage text.
std::string tree_usage();

} // namespace brisko::tree
