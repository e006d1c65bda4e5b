// Names on an archiver's command line on Windows: which survive the ANSI
// code page, the short name that stands for one that does not, and the
// work directory's link to an archive, which is the very file it leads to.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "e2e.h"
#include "platform/platform.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

fs::path u8(const std::string& name) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

class Win32CommandNames : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(old_); }

  private:
    test::ScratchDir dir_;
    fs::path old_;
};

TEST_F(Win32CommandNames, ANameSurvivesTheAnsiCodePageOnlyWhole) {
    EXPECT_TRUE(platform::survives_command_line("GAME.ZIP"));
    EXPECT_TRUE(platform::survives_command_line("A long name [1995].zip"));
    if (::GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8: every name survives";
    // No ANSI code page but UTF-8 holds the snowman.
    EXPECT_FALSE(platform::survives_command_line("Snow \xE2\x98\x83.zip"));
    if (::GetACP() == 1252) {
        EXPECT_TRUE(platform::survives_command_line("Gr\xC3\xBC\xC3\x9F"
                                                    "e.zip"));
        // Best fit would make "Snow.zip" of "Ŝnow.zip": another file.
        EXPECT_FALSE(platform::survives_command_line("\xC5\x9Cnow.zip"));
    }
}

TEST_F(Win32CommandNames, AShortNameOpensTheLongOneAndSurvives) {
    const std::string snow = "Snow \xE2\x98\x83.zip";
    write_file(u8(snow), "snow archive");
    write_file("GAME.ZIP", "game");
    EXPECT_FALSE(platform::short_name("GAME.ZIP")); // 8.3 already: nothing else
    auto short_name = platform::short_name(snow);
    if (!short_name) GTEST_SKIP() << "this volume keeps no short names";
    EXPECT_NE(*short_name, snow);
    EXPECT_TRUE(platform::survives_command_line(*short_name)) << *short_name;
    EXPECT_EQ(read_file(u8(*short_name)), "snow archive");
}

// The link a work directory makes for an archive whose name no archiver can
// be given leads to that archive, read-only and outside the ANSI code page
// as it may be, and goes without it.
TEST_F(Win32CommandNames, TheWorkDirectoryLinksTheArchiveItself) {
    const std::string moscow = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.zip";
    write_file(u8(moscow), "moscow archive");
    ::SetFileAttributesW(u8(moscow).c_str(), FILE_ATTRIBUTE_READONLY);
    {
        platform::WorkDirectory work(".$qwirp$.");
        ASSERT_TRUE(work.made());
        ASSERT_TRUE(
            work.make_symlink(std::string(platform::parent_prefix) + moscow, "$qwirp$.zip"));
        auto alias = work.open_for_reading("$qwirp$.zip");
        ASSERT_TRUE(alias);
        char bytes[32] = {};
        EXPECT_EQ(alias->read(bytes, sizeof bytes), 14);
        alias.reset();
        // Nothing to link: no file of that name, or a directory.
        EXPECT_FALSE(
            work.make_symlink(std::string(platform::parent_prefix) + "MISSING.ZIP", "a.zip"));
        fs::create_directory("DIR.ZIP");
        EXPECT_FALSE(work.make_symlink(std::string(platform::parent_prefix) + "DIR.ZIP", "b.zip"));
        EXPECT_TRUE(work.remove_entry("$qwirp$.zip"));
    }
    ::SetFileAttributesW(u8(moscow).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(u8(moscow)), "moscow archive");
}

} // namespace
} // namespace brisko
