// What the odd-names suite needs of each system (odd_names_posix_test.cpp,
// odd_names_win32_test.cpp): which names it can describe and which it must
// leave alone.
#pragma once

#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure::names {

inline const std::string work_call = "ROOT" + separator + "archives" + separator + work_pattern;

struct OddNames {
    std::vector<std::string> describable; ///< described and read back
    std::vector<std::string> skipped;     ///< left alone
};

// This system's own odd names, besides those every system holds (the two
// longest of 255 bytes, blanks, commas, leading dashes).
OddNames odd_names();
// Marks the skipped entries as this system leaves them out, once they exist.
void mark_skipped(const Brisko& b);

} // namespace brisko::test::failure::names
