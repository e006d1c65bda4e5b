// What the suites of archiver runs share: a directory around the case's
// archive, the cases left for the next run, and archivers that talk. The
// archivers that play a case's archive, and some cases, are this system's
// own (archiver_runs_posix_test.cpp, archiver_runs_win32_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure::runs {

inline const std::string old_file = "README.TXT Read me\r\n";
inline const std::string next_archive = "ZULU.ZIP " + cell("The next archive");

// Writes brisko.ini with the rows that unpack every case's archive: this
// system's own.
void put_archivers(const Brisko& b);

// An archive directory with the case's archive, a described text file and an
// archive after it that must come out unharmed.
inline void put_directory(const Brisko& b, const std::string& name, const std::string& content) {
    put_archivers(b);
    b.put(name, replace_root(b, content));
    b.put("README.TXT", "read me");
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));
    b.put("descript.ion", old_file);
}

// An archive whose archiver leaves a child that holds its output open and
// sleeps on, as this system can have it.
struct HangingArchive {
    std::string name;
    std::string content;
};
HangingArchive hanging_archive();

struct RetryCase : Labelled<RetryCase> {
    std::string archive; // name in the archive directory
    std::string content; // ROOT stands for the scratch root
    std::string cause;   // the reason the summary gives
};

class RetryNextRun : public ::testing::TestWithParam<RetryCase> {};

inline const RetryCase crash_after_the_member{
    "crash_after_the_member", "CRASH.ZIP", standin_archive("Maybe cut short\r\n", {"crash"}),
    "the archiver was killed by signal 11 (Segmentation fault)"};

// Archivers that talk on standard output and error, with control characters
// and far too much to say. Those of GAME1 and GAME3 give their member but end
// with a warning status, so what they say is relayed; GAME2's ends cleanly
// without one, so its chatter is not: the summary says it all.
inline void put_talkers(const Brisko& b) {
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP",
          standin_archive("Game one\r\n", {"say Extracting file_id.diz",
                                           "warn warning: \\x1b[31mred\\x9b2J", "exit 1"}));
    b.put("GAME2.ZIP", standin_archive("", {"warn caution: filename not matched:  file_id.diz",
                                            "name other.txt"}));
    b.put("GAME3.ZIP", standin_archive("Game three\r\n", {"flood 5000", "exit 1"}));
}

inline const std::vector<std::string> relayed{
    "GAME1.ZIP: Extracting file_id.diz",
    "GAME1.ZIP: warning: \\x1B[31mred\\x9B2J",
};

inline std::vector<std::string> flood_lines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i)
        lines.push_back("GAME3.ZIP: flood line " + std::to_string(i));
    lines.push_back("GAME3.ZIP: 4980 more lines left out");
    return lines;
}

} // namespace brisko::test::failure::runs
