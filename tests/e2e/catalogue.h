// What the catalogue suites end to end share: the stand-in's log lines of a
// run, and the brisko.ini that stop a run, whose cases and lookalike programs
// are partly this system's own (catalogue_posix_e2e_test.cpp,
// catalogue_win32_e2e_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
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

// The PATH of the runs whose search for a program is to fail, and what
// brisko says of a bare name that is not on it. In the expected texts {PATH}
// stands for that PATH and {BIN} for brisko's own directory by its real path
// (see expand), {REAL} for the scratch root by its real path.
inline const std::string test_path = "ROOT" + separator + "bin" + path_list_separator + system_path;
inline std::string not_on_path(const std::string& program) {
    return program + " is not on PATH={PATH} nor in {BIN}";
}

// text with {PATH}, {BIN} and ROOT replaced for this scratch installation.
inline std::string expand(const Brisko& brisko, std::string text) {
    const std::vector<std::pair<std::string, std::string>> marks{
        {"{PATH}", test_path},
        {"{BIN}", std::filesystem::canonical(brisko.bin()).string()},
        {"{REAL}", std::filesystem::canonical(brisko.root()).string()}};
    for (const auto& [mark, value] : marks)
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    return replace_root(brisko, text);
}

// What the system says of a path that leads to nothing (its error text); what
// brisko says of a program named with a path that leads to no program file.
extern const std::string no_such_file;
extern const std::string no_program_there;

// An initialisation that fails on brisko.ini: the message, the closing line,
// status 255, the line on standard error that says where and why, and the
// directory exactly as it was.
struct IniFailure : Labelled<IniFailure> {
    std::string ini;     // ROOT stands for the scratch root
    std::string message; // before "Failed to initialize!"
    std::string err;     // standard error, expanded
    Environment env = {};
};

// The failure of a one-line brisko.ini, "PROGRAM ZIP", whose bare program
// is not on PATH; more is what the line on standard error adds.
inline IniFailure not_found_on_path(const std::string& label, const std::string& program,
                                    const std::string& more = "") {
    return IniFailure{{label},
                      program + " ZIP\n",
                      "Cannot find " + program + " from brisko.ini!\n",
                      "brisko.ini: line 1 \"" + program + " ZIP\": " + not_on_path(program) + more +
                          "\n"};
}

class CatalogueIniFailure : public ::testing::TestWithParam<IniFailure> {};

// Lookalikes on PATH (brisko's bin) that are no programs, or are named by
// what no search may take: the ones of this system.
void put_lookalike_programs(const Brisko& brisko);

} // namespace brisko::test::catalogue
