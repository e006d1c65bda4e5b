// The description file end to end where Windows differs: attributes in
// place of permission bits, and a descript.ion held open by a file manager.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "descriptions.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using namespace test::descriptions;
using test::Brisko;
using test::cell;
using test::crlf_lines;
using test::standin_archive;

// Windows has no mode bits; what stands for them is the R attribute.
bool is_read_only(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Windows has no permission bits or owners to hand on. File managers and DOS
// tools often leave descript.ion hidden and read-only: such a file is read
// all the same, and the new one can be written again.
TEST(DescriptionsOldFileAttributes, HiddenReadOnlyOldFileIsReadAndReplaced) {
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "-i" : "");
        Brisko b;
        b.write_ini("standin ZIP\n");
        b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
        b.put("README.TXT", "readme");
        b.put("descript.ion", crlf_lines({"GAME1.ZIP Old text", "README.TXT Read me"}));
        test::set_attributes(b.archives() / "descript.ion", "RHA");

        auto r = b.run(ignore ? std::vector<std::string>{"-i"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(b.get("descript.ion"),
                  ignore ? crlf_lines({game_fresh})
                         : crlf_lines({"GAME1.ZIP Old text", "README.TXT Read me"}));
        EXPECT_FALSE(is_read_only(b.archives() / "descript.ion"));
        EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
    }
}

// The line on standard error of a write that failed to replace descript.ion:
// its path, and the system's reason.
bool says_it_could_not_replace(const std::string& err) {
    static const std::regex line(R"([A-Za-z]:\\[^\n]*\\archives\\descript\.ion: )"
                                 R"(the new file could not take its place: [^\n]+\n)");
    return std::regex_match(err, line);
}

// A directory of that name is never replaced; the run says so.
TEST(DescriptionsWriteFailure, DirectoryInItsPlaceSaysWhichFileAndWhy) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("README.TXT", "readme");
    fs::create_directory(b.archives() / "descript.ion");
    auto r = b.run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Couldn't write new descript.ion!\n");
    EXPECT_TRUE(says_it_could_not_replace(r.err)) << r.err;
    EXPECT_TRUE(fs::is_directory(b.archives() / "descript.ion"));
}

// A file manager that shows descript.ion holds it open, so that it cannot be
// replaced: the replace is tried for about a second, and then the run fails
// with the old file as it was and no temporary file left. Held for a moment
// only, it is replaced all the same.
TEST(DescriptionsOldFileHeld, HeldForGoodFailsTheWriteAndKeepsTheOldFile) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    b.put("README.TXT", "readme");
    const std::string old = crlf_lines({"README.TXT Read me"});
    b.put("descript.ion", old);
    test::HeldOpen held(b.archives() / "descript.ion");

    auto r = b.run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Couldn't write new descript.ion!\n");
    EXPECT_TRUE(says_it_could_not_replace(r.err)) << r.err;
    held.release();
    EXPECT_EQ(b.get("descript.ion"), old);
    EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
}

TEST(DescriptionsOldFileHeld, HeldForAMomentIsReplacedAfterAll) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    b.put("README.TXT", "readme");
    b.put("descript.ion", crlf_lines({"README.TXT Read me"}));
    auto held = std::make_unique<test::HeldOpen>(b.archives() / "descript.ion");
    // A run of one archive reaches the replace in about half a second under
    // Wine; the file is let go while the replace is still being tried.
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        held->release();
    });

    auto r = b.run({});
    release.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({game_fresh, "README.TXT Read me"}));
    EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
}

} // namespace
} // namespace brisko
