// Helpers of the real-archiver tests: the lines of the brisko.ini that the
// build wrote, archives made by the real tools, and what a run must print.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"

namespace brisko::test::archivers {

namespace fs = std::filesystem;

/// The directory the build put brisko, brisko.ini and brisko.txt in.
// The causes that the summary gives for brisko-diz's statuses of refusal.
inline const std::string damaged_member = "damaged or unreadable (brisko-diz status 5: the member "
                                          "is damaged or packed by a method it does not decode)";
inline const std::string unreadable_archive =
    "damaged or unreadable (brisko-diz status 3: not an archive it reads, or damaged)";
inline const std::string encrypted_member = "file_id.diz is encrypted (brisko-diz status 8)";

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
/// The archive that a zip command line makes: its first argument that is
/// neither a switch nor the password after -P.
inline std::optional<std::string> zip_archive_of(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-P") {
            ++i;
            continue;
        }
        if (argv[i].rfind('-', 0) != 0) return argv[i];
    }
    return std::nullopt;
}

/// True unless the argv is zip encrypting with -P and the archive it made
/// lets the rows' wrong password "x" pass. ZIP's classic encryption checks
/// a password by one byte of a random header, so one archive in 256 takes
/// any given wrong password, and unzip then unpacks garbage where a locked
/// archive should give nothing.
inline bool wrong_password_refused(const std::vector<std::string>& argv, const fs::path& cwd) {
    if (argv.empty() || argv[0] != "zip" || std::find(argv.begin(), argv.end(), "-P") == argv.end())
        return true;
    auto archive = zip_archive_of(argv);
    if (!archive) return true;
    // unzip's status 82: no file unpacked, every password was wrong.
    return run_command({"unzip", "-qq", "-t", "-P", "x", *archive}, cwd).status == 82;
}

inline ::testing::AssertionResult made(const std::vector<std::string>& argv, const fs::path& cwd) {
    RunResult r = run_command(argv, cwd, {{"TZ", "UTC"}});
    for (int again = 0; r.status == 0 && !wrong_password_refused(argv, cwd) && again < 64;
         ++again) {
        if (auto archive = zip_archive_of(argv)) fs::remove(cwd / *archive);
        r = run_command(argv, cwd, {{"TZ", "UTC"}});
    }
    if (r.status == 0) return ::testing::AssertionSuccess();
    std::string command;
    for (const auto& a : argv)
        command += a + " ";
    return ::testing::AssertionFailure() << command << "ended with " << r.status << "\n"
                                         << r.out << r.err;
}

/// Makes ARCHIVE in b's archive directory with the archiver command line
/// COMMAND (the archive and the member names are added) from MEMBERS,
/// staged in a directory of the archive's own with the time MEMBER_TIME;
/// the archive itself gets ARCHIVE_TIME.
inline void pack_archive(const Brisko& b, const std::string& archive,
                         const std::vector<std::string>& command,
                         const std::vector<std::pair<std::string, std::string>>& members,
                         std::time_t member_time, std::time_t archive_time) {
    fs::path stage = b.root() / ("stage-" + archive);
    std::vector<std::string> argv = command;
    argv.push_back((b.archives() / archive).string());
    for (const auto& [name, text] : members) {
        fs::create_directories((stage / name).parent_path());
        write_file(stage / name, text);
        set_modification_time(stage / name, member_time);
        argv.push_back(name);
    }
    ASSERT_TRUE(made(argv, stage));
    set_modification_time(b.archives() / archive, archive_time);
}

/// A brisko with brisko-diz beside it, for the tests of brisko-diz's lines:
/// the archives it is given are dated 2001-01-01 00:00:00 UTC before the
/// run, so that -t shows what it dated.
class DizLinesTest : public ::testing::Test {
  protected:
    static constexpr std::time_t before_run = 978307200;

    /// Puts brisko-diz beside brisko and, when given, lines as brisko.ini.
    void use_diz(const std::string& lines = {}) {
        fs::copy_file(DIZ_BINARY, b.bin() / "brisko-diz");
        if (!lines.empty()) b.write_ini(lines);
    }
    /// An archive of the given bytes.
    void put(const std::string& archive, const std::string& bytes) {
        write_file(b.archives() / archive, bytes);
        set_modification_time(b.archives() / archive, before_run);
    }
    /// An archive made by a real tool (pack_archive), its members dated
    /// member_time.
    void pack(const std::string& archive, const std::vector<std::string>& command,
              const std::vector<std::pair<std::string, std::string>>& members) {
        pack_archive(b, archive, command, members, member_time, before_run);
    }

    /// 1994-02-01 18:00:00 UTC, unless a test sets another.
    std::time_t member_time = 760125600;
    Brisko b;
};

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
