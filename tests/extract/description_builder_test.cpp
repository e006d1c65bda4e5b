// How a file_id.diz becomes a description: cells of 39 characters and a
// blank, the filter, the limits, and how the text stream reads its lines.
#include <gtest/gtest.h>

#include "e2e.h"
#include "extract/extract.h"
#include "platform/platform.h"

namespace brisko {
namespace {

// Cuts the text to cell_width, pads it with blanks to that width and adds the separating blank, so
// "1994" gives 4 characters and 36 blanks. Longer text loses its tail without a sign.
std::string cell(const std::string& text) {
    std::string c = text.substr(0, cell_width);
    c.resize(cell_width, ' ');
    return c + ' ';
}

// The same 40 characters as cell(""): what an empty line yields while the filter is off.
const std::string blank_cell(40, ' ');

struct BuildCase {
    // Becomes the test's name through the lambda at the end of the suite, so it must be unique and
    // hold only what GoogleTest allows in a name.
    std::string name;
    std::string diz;
    bool brief, filter;
    // The letters and digits a line needs to pass the filter: at 6, "abc" is dropped and "abcdef"
    // kept. With the filter off even an empty line is kept.
    std::int16_t min_chars;
    // Includes the closing newline, which is there even when no line passed.
    std::string expected;
};

// Sends the text through a real file and the text reader, so each case covers the splitting into
// lines as well as the building of cells.
std::string build(const std::string& diz, bool brief, bool filter, std::int16_t min_chars) {
    test::ScratchDir dir;
    auto path = dir.path() / "file_id.diz";
    test::write_file(path, diz);
    auto file = platform::open_for_reading(path.string());
    EXPECT_TRUE(file);
    // Declared before the reader that works in it, and so destroyed after it.
    std::vector<char> buffer(diz_buffer_size);
    text::TextReader stream(*file, buffer);
    return build_description_text(stream, brief, filter, min_chars);
}

class DescriptionBuilderTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(DescriptionBuilderTest, Builds) {
    const BuildCase& c = GetParam();
    EXPECT_EQ(build(c.diz, c.brief, c.filter, c.min_chars), c.expected);
}

// 26 characters, hence the 14 blanks that fill its cell in the cases. It must stay above the text
// built from it, since these constants are initialised in order of definition.
const std::string tile = "Tile puzzle game version 2";
// A title, an empty line, and a line of box characters after a blank.
const std::string titled = tile + "\r\n\r\n " + std::string(45, '\xCD') + "\r\n";
// Two lines more than a description takes, so the last two must be missing from the result.
const std::string fifteen_lines = [] {
    std::string text;
    for (int i = 1; i <= 15; ++i)
        text += "Line number " + std::to_string(i) + "\r\n";
    return text;
}();
// Thirteen cells make 520 characters, which description_limit then cuts; the newline is added
// after the cut and does not count towards the limit.
const std::string twelve_cells_and_a_bit = [] {
    std::string text;
    for (int i = 1; i <= 13; ++i)
        text += cell("Line number " + std::to_string(i));
    return text.substr(0, description_limit) + "\n";
}();

// A long line is taken in pieces of 511 characters, each cut to one cell: 600 characters give
// pieces of 511 and 89, so two cells. A line of exactly 511 leaves its line end for the next read,
// which yields a blank cell. The filter counts beyond the visible cell, so 45 dashes before "abcd"
// pass although only dashes show. Brief looks at the first line alone: if that is filtered out, no
// later line replaces it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionBuilderTest,
    ::testing::Values(
        BuildCase{"TitledFilterOff", titled, false, false, 4,
                  cell(tile) + blank_cell + "\xFF" + std::string(38, '\xCD') + " \n"},
        BuildCase{"TitledFilterOn", titled, false, true, 4, tile + std::string(14, ' ') + "\n"},
        BuildCase{"TitledBrief", titled, true, false, 4, tile + std::string(14, ' ') + "\n"},
        BuildCase{"EmptyFile", "", false, false, 4, blank_cell + "\n"},
        BuildCase{"EmptyFileFiltered", "", false, true, 4, "\n"},
        BuildCase{"CtrlZFirst",
                  "\x1A"
                  "Hidden text\r\n",
                  false, false, 4, blank_cell + "\n"},
        BuildCase{"TextAfterCtrlZIgnored", "Shown\r\n\x1AHidden\r\n", false, false, 4,
                  cell("Shown") + "\n"},
        BuildCase{"BareLineFeeds", "One\nTwo\n", false, false, 4, cell("One") + cell("Two") + "\n"},
        BuildCase{"CarriageReturnsVanish", "O\rne\r\r\nTwo\r\n", false, false, 4,
                  cell("One") + cell("Two") + "\n"},
        BuildCase{"LeadingBlankOnEveryLine", "First\r\n Second\r\n", false, false, 4,
                  cell("First") + cell("\xFFSecond") + "\n"},
        BuildCase{"LeadingTabKept", "\tTabbed\r\n", false, false, 4, cell("\tTabbed") + "\n"},
        BuildCase{"LongLineInPieces", std::string(600, 'a') + "\r\n", false, false, 4,
                  cell(std::string(39, 'a')) + cell(std::string(39, 'a')) + "\n"},
        BuildCase{"ExactlyOnePiece", std::string(511, 'b') + "\n", false, false, 4,
                  cell(std::string(39, 'b')) + blank_cell + "\n"},
        BuildCase{"YearPassesFilter", "1994\r\n", false, true, 4, cell("1994") + "\n"},
        BuildCase{"BoxAndAccentsDropped",
                  "\xC9\xCD\xCD\xBB\r\n\x82\x8A\x85\x97\x81\r\nKept line\r\n", false, true, 4,
                  cell("Kept line") + "\n"},
        BuildCase{"DigitOptionRaisesTheBar", "abc\r\nabcdef\r\n", false, true, 6,
                  cell("abcdef") + "\n"},
        BuildCase{"LettersPastTheCellCount", std::string(45, '-') + "abcd\r\n", false, true, 4,
                  std::string(39, '-') + " \n"},
        BuildCase{"ThirteenLinesAtMost", fifteen_lines, false, false, 4, twelve_cells_and_a_bit},
        BuildCase{"BriefFirstLineFiltered", "----\r\nReal text\r\n", true, true, 4, "\n"},
        BuildCase{"ZeroByteEndsTheLine", std::string("Before\0after\r\nNext\r\n", 20), false, false,
                  4, cell("Before") + cell("Next") + "\n"}),
    [](const auto& info) { return info.param.name; });

TEST(DescriptionBuilder, CountsAsciiLettersAndDigitsOnly) {
    EXPECT_EQ(count_alnum("Tile puzzle game version 2"), 22);
    // Bytes from 0x80 up must not count: the five accented letters of BoxAndAccentsDropped would
    // otherwise reach its minimum of 4.
    EXPECT_EQ(count_alnum("\x82\x8A\xCD\xFF !?-_"), 0);
    EXPECT_EQ(count_alnum("09azAZ"), 6);
}

TEST(DescriptionBuilder, AHugeMemberIsReadOnlyAsFarAsNeeded) {
    // 13 passing lines end the reading; what follows is never touched, so a
    // member of any size costs the same.
    std::string diz = fifteen_lines + std::string(8 << 20, 'z');
    // The 8 MiB tail has no line end, and the result must equal that of the fifteen lines alone.
    EXPECT_EQ(build(diz, false, false, 4), twelve_cells_and_a_bit);
}

} // namespace
} // namespace brisko
