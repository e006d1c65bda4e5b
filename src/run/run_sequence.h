// The run sequence: every phase once, in its fixed order.
#pragma once

#include <string>
#include <vector>

namespace brisko {

inline constexpr int exit_normal = 0;
/// A bad command-line parameter: nothing was read or changed.
inline constexpr int exit_misused = 2;
inline constexpr int exit_failed = 255;

/// Runs brisko with its argument list (the program's path first) in the
/// current directory; returns the exit status, 0, 2 or 255.
int run(std::vector<std::string> arguments);

} // namespace brisko
