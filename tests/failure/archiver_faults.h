// What the archiver-fault suites share: the cases, the files outside the
// work directory, and the archivers that play a case's archive, which are
// each system's own (archiver_faults_posix_test.cpp,
// archiver_faults_win32_test.cpp), as are some cases.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "failure.h"

namespace brisko::test::failure::faults {

struct FaultCase : Labelled<FaultCase> {
    std::string archive;     // file name in the archive directory
    std::string content;     // ROOT stands for the scratch root
    std::string description; // expected, without the line feed; "" for none
};

inline const std::string secret = "SECRET: must never reach a description\n";
inline const std::string old_file = "README.TXT Read me\r\n";

class FailureArchiver : public ::testing::TestWithParam<FaultCase> {};

// Writes brisko.ini with the rows that unpack every case's archive.
void put_fault_archivers(const Brisko& b);

inline std::string cells_of_x(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += cell(std::string(39, 'x'));
    return text;
}

inline const FaultCase crash_after_the_member{
    "crash_after_the_member", "CASE.ZIP",
    standin_archive("Written before the crash\r\n", {"crash"}), ""};
inline const FaultCase reads_standard_input{
    "reads_standard_input", "CASE.ZIP",
    standin_archive("Asked a question first\r\n", {"readstdin"}), cell("Asked a question first")};
// Cut at the file size limit and described from its first lines; where
// there is no such limit (Windows), its archiver is stopped at the bound of
// its work directory instead, and the archive gets the placeholder.
#ifdef _WIN32
inline const std::string huge_member_description = placeholder;
#else
inline const std::string huge_member_description =
    (cell("Huge one") + cells_of_x(12)).substr(0, 509);
#endif
inline const FaultCase huge_member{"huge_member", "CASE.ZIP",
                                   standin_archive("Huge one\r\n", {"huge 32"}),
                                   huge_member_description};
inline const FaultCase directory{"directory", "CASE.ZIP", standin_archive("", {"dir"}),
                                 placeholder};
inline const FaultCase upper_case_directory{"upper_case_directory", "CASE.ZIP",
                                            standin_archive("", {"name FILE_ID.DIZ", "dir"}),
                                            placeholder};

} // namespace brisko::test::failure::faults
