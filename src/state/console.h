// Standard output, where every message of brisko goes, byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace brisko {

/// Writes text to standard output as it is.
void print(std::string_view text);
/// Writes text to standard error as it is, after what standard output holds.
void print_error(std::string_view text);
/// Writes a number as plain decimal digits.
void print_number(std::int64_t number);
/// Pushes out what standard output holds, before a child or the end of the
/// process could put other output before it.
void flush_output();
/// Ends the process at once with the given status, output flushed; for the
/// paths that stop without the shutdown phase.
[[noreturn]] void end_process(int status);

} // namespace brisko
