// The command line of brisko-tree (see tree_command_line.h).
#include "tree/tree_command_line.h"

#include <charconv>

namespace brisko::tree {

namespace {

// Turns the arguments into options and a verdict in one pass from left to right, printing nothing
// itself. The first argument that settles the verdict ends the pass, so a help request before a
// bad option wins and one after it is not reached. The number for -j is stored only once it has
// passed its checks, and what follows "--" is kept apart for brisko.
bool read_jobs(const std::string& text, int& jobs) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "8x" is caught by the end test;
    // a number too large for int comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (value < 1 || value > most_jobs) return false;
    jobs = value;
    return true;
}

} // namespace

// options is filled as the pass goes, so on any result but run it may hold just part of the line.
TreeCommand parse_tree_command_line(const std::vector<std::string>& arguments, TreeOptions& options,
                                    std::string& complaint) {
    options = {};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            // These are not examined here, so a "--help" among them is brisko's.
            options.brisko_arguments.assign(arguments.begin() + static_cast<long>(i) + 1,
                                            arguments.end());
            break;
        }
        if (argument == "-h" || argument == "--help") return TreeCommand::help;
        if (argument == "--version") return TreeCommand::version;
        // Both "-j8" and "-j 8" are taken, and a later -j replaces an earlier one.
        if (argument.rfind("-j", 0) == 0) {
            std::string count = argument.substr(2);
            if (count.empty()) {
                if (i + 1 == arguments.size()) {
                    complaint = "-j needs a number";
                    return TreeCommand::misused;
                }
                // Stepping i keeps the number from being read again as a directory.
                count = arguments[++i];
            }
            if (!read_jobs(count, options.jobs)) {
                complaint = "-j takes a number from 1 to " + std::to_string(most_jobs) +
                            ", not \"" + count + "\"";
                return TreeCommand::misused;
            }
            continue;
        }
        // A lone "-" ends here too; a directory whose name starts with a dash can be given as
        // "./-name".
        if (!argument.empty() && argument.front() == '-') {
            complaint = "unknown option \"" + argument + "\"";
            return TreeCommand::misused;
        }
        if (argument.empty()) {
            complaint = "an empty directory name";
            return TreeCommand::misused;
        }
        options.roots.push_back(argument);
    }
    if (options.roots.empty()) {
        complaint = "no directory given";
        return TreeCommand::misused;
    }
    return TreeCommand::run;
}

bool asks_brisko_for_text(const std::vector<std::string>& brisko_arguments) {
    if (brisko_arguments.empty()) return false;
    const std::string& first = brisko_arguments.front();
    if (first == "--help" || first == "--version") return true;
    if (first.size() < 2 || first[0] != '-' || first[1] == '-') return false;
    // The dash cannot match, so only option characters count: "-rh" gives true, "-r" false.
    return first.find_first_of("h?") != std::string::npos;
}

// The statuses named here are the exit constants of tree_main.cpp, so a change to one needs the
// other.
std::string tree_usage() {
    return "Usage: brisko-tree DIR... [-j N] [-- brisko options]\n"
           "       brisko-tree --version\n"
           "Runs brisko in every directory of the trees DIR... that holds an archive\n"
           "of brisko.ini or a descript.ion, N at a time (default: one per processor);\n"
           "links are not followed and hidden directories are left out. Every line a\n"
           "run prints comes with its directory in front, in the order of the walk; a\n"
           "failed run's lines go to standard error. Status 0 when every run ended\n"
           "with 0, 1 when one did not or a directory could not be read, 2 for a bad\n"
           "command line or options that brisko refuses.\n";
}

} // namespace brisko::tree
