// How an archive is named on its archivers' command lines: by its own name
// where every archiver receives it whole and reads no pattern in it, else by
// the short name the file system keeps for it where that one serves, else by
// a link (an empty argument: the caller makes the link).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "extract/extract.h"

namespace brisko {
namespace {

// A code page of ASCII alone stands in for the ANSI one.
bool ascii_survives(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return false;
    return true;
}

struct ArgumentCase {
    std::string label;
    std::string name;
    std::optional<std::string> short_name; // what the file system keeps
    std::string argument;                  // "" = a link must stand for it
};

class ArchiveArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArchiveArgumentTest, TakesTheFirstNameThatReachesTheArchiver) {
    const ArgumentCase& c = GetParam();
    int short_looks = 0;
    auto short_name = [&](std::string_view) {
        ++short_looks;
        return c.short_name;
    };
    std::string expected =
        c.argument.empty() ? std::string() : std::string(parent_prefix) + c.argument;
    EXPECT_EQ(archive_argument(c.name, ascii_survives, short_name), expected);
    // A name that reaches the archiver as it is costs no look for its short name.
    if (ascii_survives(c.name) && !needs_archive_alias(c.name)) {
        EXPECT_EQ(short_looks, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveArgumentTest,
    ::testing::Values(
        ArgumentCase{"plain", "GAME.ZIP", std::nullopt, "GAME.ZIP"},
        ArgumentCase{"long_ascii_keeps_its_own_name", "A long name.zip", "ALONGN~1.ZIP",
                     "A long name.zip"},
        ArgumentCase{"outside_the_code_page_by_short_name", "Москва Тетрис.zip", "____~KZ4.ZIP",
                     "____~KZ4.ZIP"},
        ArgumentCase{"snowman_by_short_name", "Snow ☃.zip", "SNOW~1.ZIP", "SNOW~1.ZIP"},
        ArgumentCase{"no_short_names_on_the_volume", "Snow ☃.zip", std::nullopt, ""},
        // NTFS spells short names in the OEM code page, which may hold what the
        // ANSI one lacks.
        ArgumentCase{"short_name_outside_the_code_page", "Москва Тетрис.zip", "МОСКВА~1.ZIP", ""},
        ArgumentCase{"short_name_with_a_pattern", "Snow ☃.zip", "SNOW[1.ZIP", ""},
        ArgumentCase{"pattern_always_by_link", "Game [1995].zip", "GAME_1~1.ZIP", ""},
        ArgumentCase{"pattern_outside_the_code_page", "Снег [1995].zip", "____~AB1.ZIP", ""}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.label; });

} // namespace
} // namespace brisko
