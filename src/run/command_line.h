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

/// Sets the defaults and reads the options. arguments[0] is the program's path.
CommandLineResult parse_command_line(RunState& state, std::vector<std::string>& arguments);
/// Reads the first argument after the program's path: option characters after
/// a "-", or "--help" or "--version" as the whole argument. On a bad option
/// character the first argument is left holding that character alone.
OptionsResult parse_options(RunState& state, std::vector<std::string>& arguments);
/// Prints the usage text, with the program's path as it was passed.
void show_usage(const std::vector<std::string>& arguments);

} // namespace brisko
