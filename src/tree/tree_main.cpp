// brisko-tree: runs brisko in every directory of one or more trees.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/programs.h"
#include "platform/signals.h"
#include "tree/tree_command_line.h"
#include "tree/tree_runs.h"
#include "tree/tree_table.h"
#include "tree/tree_walk.h"

namespace {

constexpr int exit_all_ran = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_misused = 2;

void say(int stream, const std::string& text) {
    brisko::platform::write_stream(stream, text);
}

// The brisko installed beside this program: the pair is installed and built
// together, and a brisko found through PATH might be another version.
std::string brisko_beside() {
    std::string self = brisko::platform::executable_path();
    std::size_t separator = self.find_last_of(brisko::platform::path_separators);
    if (separator == std::string::npos) return {};
    return self.substr(0, separator + 1) + "brisko" +
           std::string(brisko::platform::executable_suffix);
}

int run_trees(const std::vector<std::string>& arguments) {
    using namespace brisko::tree;
    TreeOptions options;
    std::string complaint;
    switch (parse_tree_command_line(arguments, options, complaint)) {
    case TreeCommand::help:
        say(1, tree_usage());
        return exit_all_ran;
    case TreeCommand::misused:
        say(2, "brisko-tree: " + complaint + "\n" + tree_usage());
        return exit_misused;
    case TreeCommand::run:
        break;
    }
    std::string brisko = brisko_beside();
    if (brisko.empty() || !brisko::platform::leads_to_regular_file(brisko)) {
        say(2, "brisko-tree: cannot find brisko beside brisko-tree\n");
        return exit_some_failed;
    }
    brisko::platform::keep_running_without_reader();
    int jobs = options.jobs > 0
                   ? options.jobs
                   : std::min(static_cast<int>(brisko::platform::processor_count()), most_jobs);

    WalkResult walk = walk_trees(options.roots, read_table_extensions(ini_beside(brisko)));
    RunsResult runs =
        run_in_directories(brisko, options.brisko_arguments, options.roots, walk.directories, jobs);
    if (runs.failed > 0)
        say(2, "brisko-tree: " + std::to_string(runs.failed) + " of " + std::to_string(runs.runs) +
                   " runs failed\n");
    return runs.failed == 0 && walk.complete ? exit_all_ran : exit_some_failed;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = brisko::platform::command_line_arguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return run_trees(arguments);
}
