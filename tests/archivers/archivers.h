// Helpers of the real-archiver tests: the lines of the brisko.ini that the
// build wrote, archives made by the real tools, and what a run must print.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test::archivers {

namespace fs = std::filesystem;


/// The directory the build put brisko, brisko.ini and brisko.txt in.
inline fs::path build_dir() {
    return fs::path(BRISKO_BINARY).parent_path();
}

/// The line of the built brisko.ini for an extension, with its line feed;
/// nullopt when the build left it out because its archiver is missing.
inline std::optional<std::string> ini_line(const std::string& extension) {
    std::istringstream lines(read_file(build_dir() / "brisko.ini"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string program, ext;
        fields >> program >> ext;
        if (ext == extension) return line + "\n";
    }
    return std::nullopt;
}

/// Every line of the built brisko.ini for an extension, in their order: the
/// chain of rows an archive of it goes through, the last line first.
inline std::string ini_lines(const std::string& extension) {
    std::istringstream lines(read_file(build_dir() / "brisko.ini"));
    std::string chain;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string program, ext;
        fields >> program >> ext;
        if (ext == extension) chain += line + "\n";
    }
    return chain;
}

/// Runs a tool that makes test archives; every tool gets TZ=UTC, like brisko
/// in the harness, so DOS times written in local time read back the same.
inline ::testing::AssertionResult made(const std::vector<std::string>& argv, const fs::path& cwd) {
    RunResult r = run_command(argv, cwd, {{"TZ", "UTC"}});
    if (r.status == 0) return ::testing::AssertionSuccess();
    std::string command;
    for (const auto& a : argv)
        command += a + " ";
    return ::testing::AssertionFailure() << command << "ended with " << r.status << "\n"
                                         << r.out << r.err;
}

/// The lines of standard output before brisko's closing statistics, after
/// checking that the statistics are there and right.
inline ::testing::AssertionResult statistics_after(const RunResult& result, int files,
                                                   int processed,
                                                   std::vector<std::string>& before) {
    std::string word = processed == 1 ? "archive-file" : "archive-files";
    std::regex block("([\\s\\S]*)\nThere are still [0-9]+ Bytes of memory not allocated for "
                     "brisko\\.\n" +
                     std::to_string(files) + " files in current directory\\.\n" +
                     std::to_string(processed) + " " + word + " processed by brisko\\.\n");
    std::smatch match;
    if (result.status != 0 || !std::regex_match(result.out, match, block))
        return ::testing::AssertionFailure() << "status " << result.status << ", stdout:\n"
                                             << result.out << "stderr:\n"
                                             << result.err;
    before.clear();
    std::istringstream lines(match[1].str());
    for (std::string line; std::getline(lines, line);)
        before.push_back(line);
    return ::testing::AssertionSuccess();
}

} // namespace brisko::test::archivers
