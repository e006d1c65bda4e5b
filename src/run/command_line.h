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

enum OptionsResult : std::int16_t { options_accepted = 0, options_bad = 1, options_help = 2 };

/// Sets the defaults and reads the options; 0 = the run goes on, 1 = the usage
/// text was shown and the run is to stop. arguments[0] is the program's path.
std::int16_t parse_command_line(RunState& state, std::vector<std::string>& arguments);
/// Reads the first argument after the program's path. On a bad option
/// character the first argument is left holding that character alone.
OptionsResult parse_options(RunState& state, std::vector<std::string>& arguments);
/// Prints the usage text, with the program's path as it was passed.
void show_usage(const std::vector<std::string>& arguments);

} // namespace brisko
