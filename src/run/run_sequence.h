// The run sequence: every phase once, in its fixed order.
#pragma once

#include <string>
#include <vector>

namespace brisko {

inline constexpr int exit_normal = 0;
/// A bad command-line parameter: nothing was read or changed.
inline constexpr int exit_misused = 2;
inline constexpr int exit_failed = 255;
/// A run ended by a stop signal ends with this plus the signal's number.
inline constexpr int exit_stopped_base = 128;

/// Runs brisko with its argument list (the program's path first) in the
/// current directory; returns the exit status: 0, 2 (a bad parameter), 255,
/// or 128 + the number of the stop signal that ended it.
int run(std::vector<std::string> arguments);

} // namespace brisko
