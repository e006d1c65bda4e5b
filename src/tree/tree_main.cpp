// brisko-tree: runs brisko in every directory of one or more trees.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/programs.h"
#include "platform/signals.h"
#include "text/code_page_437.h"
#include "text/utf8.h"
#include "tree/tree_command_line.h"
#include "tree/tree_runs.h"
#include "tree/tree_table.h"
#include "tree/tree_walk.h"

namespace {

constexpr int exit_all_ran = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_misused = 2;
constexpr int banner_wait_ms = 1000;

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

// brisko's own banner line, from brisko --version: into a pipe brisko gives
// its letters in code page 437, which a UTF-8 terminal is shown in its own
// encoding, as brisko shows it there.
int show_version(const std::string& brisko) {
    brisko::platform::ProgramRun run(brisko, {brisko, "--version"},
                                     brisko::platform::ProgramSetup{});
    std::string output;
    while (run.wait(output, banner_wait_ms)) {
    }
    brisko::platform::ProgramResult result = run.result();
    if (result.end != brisko::platform::ProgramEnd::exited || result.code != 0) {
        say(2, "brisko-tree: " + brisko + " --version failed\n");
        return exit_some_failed;
    }
    if (brisko::platform::output_is_utf8_terminal() && !brisko::text::is_valid_utf8(output))
        output = brisko::text::cp437_to_utf8(output);
    say(1, output);
    return exit_all_ran;
}

// The first run told what brisko makes of its options, and nothing ran after
// it: options it refused are told once, with the reason it gave.
int after_first_run(const brisko::tree::FirstRun& first) {
    if (first.status == brisko::tree::brisko_misused_status) {
        say(2, first.output + first.errors +
                   "brisko-tree: brisko refused the options after \"--\"; no directory was "
                   "touched\n");
        return exit_misused;
    }
    say(1, first.output);
    say(2, first.errors);
    if (first.status == 0) return exit_all_ran;
    say(2, "brisko-tree: " + first.label + ": brisko ended with status " +
               std::to_string(first.status) + "\n");
    return exit_some_failed;
}

int run_trees(const std::vector<std::string>& arguments) {
    using namespace brisko::tree;
    TreeOptions options;
    std::string complaint;
    TreeCommand command = parse_tree_command_line(arguments, options, complaint);
    switch (command) {
    case TreeCommand::help:
        say(1, tree_usage());
        return exit_all_ran;
    case TreeCommand::misused:
        say(2, "brisko-tree: " + complaint + "\n" + tree_usage());
        return exit_misused;
    case TreeCommand::run:
    case TreeCommand::version:
        break;
    }
    std::string brisko = brisko_beside();
    if (brisko.empty() || !brisko::platform::leads_to_regular_file(brisko)) {
        say(2, "brisko-tree: cannot find brisko beside brisko-tree\n");
        return exit_some_failed;
    }
    if (command == TreeCommand::version) return show_version(brisko);
    brisko::platform::keep_running_without_reader();
    int jobs = options.jobs > 0
                   ? options.jobs
                   : std::min(static_cast<int>(brisko::platform::processor_count()), most_jobs);

    WalkResult walk = walk_trees(options.roots, read_table_extensions(ini_beside(brisko)));
    RunsResult runs =
        run_in_directories(brisko, options.brisko_arguments, options.roots, walk.directories, jobs,
                           asks_brisko_for_text(options.brisko_arguments));
    if (runs.first.stopped) return after_first_run(runs.first);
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
