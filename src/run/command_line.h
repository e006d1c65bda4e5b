// The command line: option defaults, the options of the first argument, and
// the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/run_state.h"

namespace brisko {

/// The default least number of letters or digits a line needs under -f.
inline constexpr std::int16_t default_min_chars = 4;

/// What parse_options read.
enum class OptionsResult {
    accepted, ///< options to run with, or none
    bad,      ///< a bad parameter
    help,     ///< the usage text is asked for
    version,  ///< the banner line is asked for
};

/// What parse_command_line tells the run sequence.
enum class CommandLineResult {
    run,     ///< the run goes on
    shown,   ///< help or version was shown; the run stops, status 0
    misused, ///< a bad parameter was reported; the run stops, status 2
};

/// Sets the defaults and reads the options. arguments[0] is the program's
/// path. When the run goes on, every later argument that looks like options
/// is named on standard error (unread_argument_warnings).
CommandLineResult parse_command_line(RunState& state, std::vector<std::string>& arguments);
/// Reads the first argument after the program's path: option characters after
/// a "-", or "--help" or "--version" as the whole argument. On a bad option
/// character the first argument is left holding that character alone; a
/// "--" followed by anything else is bad as a whole and left as it is.
/// Touches nothing but state and arguments[1]: a caller may run it on a copy
/// to learn what brisko would make of a command line.
OptionsResult parse_options(RunState& state, std::vector<std::string>& arguments);
/// The warnings, one line each, for the arguments after the first that look
/// like options (an option prefix of the system, "-", on Windows "/" too,
/// and more after it): brisko reads only the first argument, and a crontab
/// line that gives "-t -i" must not lose the -i unseen. Each line names the
/// argument and how the options are given instead: the first argument with
/// the letters of every such argument that could join it. Empty when there
/// is none. Touches no file: the locale only decides how bytes are shown.
std::vector<std::string> unread_argument_warnings(const std::vector<std::string>& arguments);
/// Prints the usage text, with the program's path as it was passed.
void show_usage(const std::vector<std::string>& arguments);

} // namespace brisko
