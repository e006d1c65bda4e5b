// What the failure tests share: the one promise they all check (no
// description is lost: the old descript.ion byte for byte, or the complete
// new one, never a mix), runs with a time limit (Background, of e2e.h, runs
// brisko in the background), and small helpers.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace brisko::test::failure {

namespace fs = std::filesystem;

/// The temporary name the new descript.ion is written under first.
inline const std::string temporary_prefix = ".descript.ion.";
inline const std::string write_failed = "Couldn't write new descript.ion!\n";
inline const std::string extraction_failed =
    "Error occurred extracting file_id.diz files into temporary directory!\n";

/// The entries of a directory whose names begin with prefix.
inline std::vector<std::string> entries_starting(const fs::path& directory,
                                                 const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = name_of(entry.path());
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

/// No description is lost: descript.ion (absent: "") is either the old one
/// byte for byte or the complete new one.
inline ::testing::AssertionResult nothing_lost(const std::string& now, const std::string& old_file,
                                               const std::string& complete) {
    if (now == old_file || now == complete) return ::testing::AssertionSuccess();
    // Show where the file parts from each candidate.
    auto parting = [&](const std::string& other) {
        std::size_t at = 0;
        while (at < now.size() && at < other.size() && now[at] == other[at])
            ++at;
        return at;
    };
    return ::testing::AssertionFailure()
           << "descript.ion is neither the old nor the complete new one: " << now.size()
           << " bytes, parts from the old file (" << old_file.size() << " bytes) at byte "
           << parting(old_file) << " and from the complete one (" << complete.size()
           << " bytes) at byte " << parting(complete);
}

/// Runs brisko and waits at most timeout for it; false when it had to be
/// killed because it did not end.
inline bool run_within(const Brisko& brisko, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, RunResult& result) {
    Background run(brisko, args, "timed");
    return run.wait_for(timeout, result);
}

#ifndef _WIN32
/// Runs brisko under a file size limit of blocks KiB (bash's ulimit -f), with
/// SIGXFSZ ignored so that a write past the limit fails instead of killing.
inline RunResult run_with_file_size_limit(const Brisko& brisko, int blocks,
                                          const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{
        "bash", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$@\"", "_",
        (brisko.bin() / "brisko").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return brisko.run_program(argv);
}
#endif

} // namespace brisko::test::failure
