// What the catalogue suites end to end share: the stand-in's log lines of a
// run, and the brisko.ini that stop a run, whose cases and lookalike programs
// are partly this system's own (catalogue_posix_e2e_test.cpp,
// catalogue_win32_e2e_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test::catalogue {

inline const std::string failed_init = "Failed to initialize! Program terminated.\n";
inline const std::string work_dir = "ROOT" + separator + "archives" + separator + work_pattern;

// A line of the stand-in's log: run inside the work directory with these
// arguments.
inline std::string call(const std::vector<std::string>& arguments) {
    std::string line = work_dir;
    for (const auto& argument : arguments)
        line += " [" + argument + "]";
    return line;
}

// An initialisation that fails on brisko.ini: the message, the closing line,
// status 255, and the directory exactly as it was.
struct IniFailure : Labelled<IniFailure> {
    std::string ini;     // ROOT stands for the scratch root
    std::string message; // before "Failed to initialize!"
    Environment env = {};
};

class CatalogueIniFailure : public ::testing::TestWithParam<IniFailure> {};

// Lookalikes on PATH (brisko's bin) that are no programs, or are named by
// what no search may take: the ones of this system.
void put_lookalike_programs(const Brisko& brisko);

} // namespace brisko::test::catalogue
