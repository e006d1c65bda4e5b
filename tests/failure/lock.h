// What the lock suite needs of each system (lock_posix_test.cpp,
// lock_win32_test.cpp): a slow archiver, and which run made each of its
// calls.
#pragma once

#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure::lock {

// Writes brisko.ini with a slow archiver: on POSIX a script that takes delay
// seconds; on Windows the stand-in, slowed by the directives of slow().
void install_slow_archiver(const Brisko& b, const std::string& delay);
// The directives that slow the stand-in down by seconds, where the archiver
// is not slow itself.
std::vector<std::string> slow(const std::string& seconds);
// Which run made each archiver call, in the order of the calls.
std::vector<std::string> callers(const Brisko& b);
// How callers() names the first run, and the second, whose calls came last.
std::string caller_of(const Background& run, const Brisko& b);
std::string caller_of_second(const Background& second, const std::vector<std::string>& calls);

} // namespace brisko::test::failure::lock
