// Extraction end to end: the archiver's exact argument lists, the work
// directory and what may stand in its place, what counts as the extracted
// file_id.diz, the bytes of the descriptions built from it, and a descript.ion
// that is replaced only when the new one is completely written.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "extraction.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;
using namespace extraction;

// ---------------------------------------------------------------------------
// Argument lists

struct ArgumentCase : Labelled<ArgumentCase> {
    // The line end is part of the case. "standin ZIP x" with no line feed behind it yields no
    // switch at all, while the same text with a line feed yields the switch "x".
    std::string ini;
    // One inner list for each start of the archiver, in order. Two lists mean that the one archive
    // is handed over twice.
    std::vector<std::vector<std::string>> runs; // arguments after argument 0
};

class ExtractionArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ExtractionArguments, RunsTheArchiverWithExactlyTheseLists) {
    const ArgumentCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini(c.ini);
    brisko.put("GAME.ZIP", standin_archive("Game text\n"));

    RunResult result = brisko.run({});
    // The figures stay 1 and 1 even for the cases that list two runs, so the second one does not
    // count starts of the archiver.
    EXPECT_TRUE(ran_normally(result, 1, 1));
    std::vector<std::string> expected;
    for (const auto& arguments : c.runs)
        expected.push_back(call(arguments));
    // Whole vectors are compared: a start too many, one too few or another order fails just as a
    // wrong argument does.
    EXPECT_EQ(brisko.standin_calls(), expected);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game text")}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

// The end of each expected list. The archive is named from inside the work directory, which lies
// one level below it, and the member is asked for in lower case.
const std::vector<std::string> tail{parent_prefix + "GAME.ZIP", "file_id.diz"};

// Empty strings are kept as elements: {"", "-o"} becomes a list of four arguments, the first of
// them empty.
std::vector<std::string> with_tail(std::vector<std::string> switches) {
    switches.insert(switches.end(), tail.begin(), tail.end());
    return switches;
}

// Blanks part the switches one by one, so two in a row leave an empty switch between them, while a
// single blank before the line end adds none. "standin ZIP -e  -x" holds "-e", "" and "-x": the
// archiver is started with "-e" alone and then with all three. Three switches are the limit, so
// "-y" in fourth place is dropped.
INSTANTIATE_TEST_SUITE_P(
    Extraction, ExtractionArguments,
    ::testing::Values(
        ArgumentCase{"no_switch", "standin ZIP\n", {tail}},
        ArgumentCase{"one_switch", "standin ZIP -e\n", {with_tail({"-e"})}},
        ArgumentCase{"two_switches", "standin ZIP -e -o\n", {with_tail({"-e", "-o"})}},
        ArgumentCase{"three_switches", "standin ZIP -e -o -x\n", {with_tail({"-e", "-o", "-x"})}},
        ArgumentCase{
            "fourth_switch_ignored", "standin ZIP -e -o -x -y\n", {with_tail({"-e", "-o", "-x"})}},
        ArgumentCase{"crlf_line", "standin ZIP -e -o\r\n", {with_tail({"-e", "-o"})}},
        ArgumentCase{"trailing_blank", "standin ZIP -o \n", {with_tail({"-o"})}},
        ArgumentCase{"one_character_last_line", "standin ZIP x", {tail}},
        ArgumentCase{"one_character_line", "standin ZIP x\n", {with_tail({"x"})}},
        // An empty switch before a filled one: two tests hold, two runs, the
        // empty switch passed as an empty argument.
        ArgumentCase{"gap_before_second", "standin ZIP  -o\n", {tail, with_tail({"", "-o"})}},
        ArgumentCase{"gap_before_third",
                     "standin ZIP -e  -x\n",
                     {with_tail({"-e"}), with_tail({"-e", "", "-x"})}},
        ArgumentCase{"two_gaps", "standin ZIP   -x\n", {tail, with_tail({"", "", "-x"})}}),
    by_label);

TEST(ExtractionNames, NamesWithBlankOrCommaAreOneArgumentAndQuotedInTheFile) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    // The expected order is that of the bytes, capitals before small letters: "Long name.zip",
    // "a,b.zip", "plain.zip".
    brisko.put("Long name.zip", standin_archive("Long\n"));
    brisko.put("a,b.zip", standin_archive("Comma\n"));
    brisko.put("plain.zip", standin_archive("Plain\n"));

    RunResult first = brisko.run({});
    EXPECT_TRUE(ran_normally(first, 3, 3));
    // The outer parentheses are needed: without them the preprocessor would take the commas inside
    // the braces as separators of macro arguments.
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({parent_prefix + "Long name.zip", "file_id.diz"}),
                                        call({parent_prefix + "a,b.zip", "file_id.diz"}),
                                        call({parent_prefix + "plain.zip", "file_id.diz"})}));
    // The quotes belong to descript.ion alone and go round a name with a blank or a comma. The
    // archiver got the bare names above.
    const std::string expected =
        crlf_lines({"\"Long name.zip\" " + cell("Long"), "\"a,b.zip\" " + cell("Comma"),
                    "plain.zip " + cell("Plain")});
    EXPECT_EQ(brisko.get("descript.ion"), expected);

    // Read back, every name is described already: nothing is unpacked again
    // and nothing is lost.
    fs::remove(brisko.standin_log());
    // The log was removed first, so what is found after this run is its own. The first figure
    // rises from 3 to 4 because descript.ion now lies beside the three archives.
    RunResult second = brisko.run({});
    EXPECT_TRUE(ran_normally(second, 4, 0));
    EXPECT_TRUE(brisko.standin_calls().empty());
    EXPECT_EQ(brisko.get("descript.ion"), expected);
}

TEST(ExtractionNames, PatternCharactersReachTheArchiverThroughALink) {
    // An archiver that reads "[1995]" or "?" as a pattern would open another
    // archive; it is handed a link of a plain name instead.
    // On Windows, whose names hold no "?" or "*", the link is a hard link.
    Brisko brisko;
    // As a pattern, "[1995]" stands for one character out of 1, 9 and 5, so this name would match
    // "Game 1.zip" beside it. The text "Plain" would then end up under the bracketed name.
    brisko.put("Game [1995].zip", standin_archive("Bracketed\n"));
    brisko.put("Game 1.zip", standin_archive("Plain\n"));
    brisko.write_ini("standin ZIP\n");
    // "Game 1.zip" comes first because "1" sorts before "[", and it goes by its own name. The link
    // is named without parent_prefix, since it is reached in the work directory itself.
    std::vector<std::string> calls{call({parent_prefix + "Game 1.zip", "file_id.diz"}),
                                   call({"$qwirp$.zip", "file_id.diz"})};
    std::vector<std::string> lines{"\"Game 1.zip\" " + cell("Plain"),
                                   "\"Game [1995].zip\" " + cell("Bracketed")};
    // The link keeps the extension as the archive spells it, hence .ZIP for the first and .zip for
    // the second. Both vectors must grow in the order in which the archives are taken, or the
    // comparisons below fail.
    if (wildcards_in_names) {
        brisko.put("Q?.ZIP", standin_archive("Question\n"));
        brisko.put("star*.zip", standin_archive("Star\n"));
        calls.push_back(call({"$qwirp$.ZIP", "file_id.diz"}));
        calls.push_back(call({"$qwirp$.zip", "file_id.diz"}));
        lines.push_back("Q?.ZIP " + cell("Question"));
        lines.push_back("star*.zip " + cell("Star"));
    }

    RunResult result = brisko.run({});
    // 2 where names cannot hold wildcards, 4 elsewhere.
    const int count = static_cast<int>(calls.size());
    EXPECT_TRUE(ran_normally(result, count, count));
    EXPECT_EQ(brisko.standin_calls(), calls);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines(lines));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The work directory

// ---------------------------------------------------------------------------
// What counts as the extracted member

struct MemberCase : Labelled<MemberCase> {
    std::string archive;     // ROOT stands for the scratch root
    std::string description; // without its line feed
};

class ExtractionMember : public ::testing::TestWithParam<MemberCase> {};

// The secret lies outside the archive directory, and the link cases point at it. Its text must not
// reach descript.ion, and its bytes and mode must come through unchanged, which also catches a
// clean-up that follows the link instead of removing it.
TEST_P(ExtractionMember, IsARegularFileOfAnyCaseNeverALink) {
    const MemberCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path secret = brisko.root() / "secret.txt";
    write_file(secret, "SECRET\n");
    // With replace the mode becomes exactly 0400, whatever the umask gave, so that a change of
    // mode made through a link would show.
    fs::permissions(secret, fs::perms::owner_read, fs::perm_options::replace);
    // ROOT can be filled in only here: the cases are built before this test's scratch directory
    // exists.
    brisko.put("GAME.ZIP", replace_root(brisko, c.archive));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + c.description}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{})
        << "a member of some case was left behind";
    EXPECT_EQ(read_file(secret), "SECRET\n");
    // Both sides are masked, so only the mode bits that the platform can hold are compared.
    EXPECT_EQ(mode_bits(secret) & held_mode_bits, 0400u & held_mode_bits);
}

// Order matters in this list: on a case-blind disk the entry at index 3, exact_name_preferred, is
// overwritten by position. A case inserted before it must move that index too.
std::vector<MemberCase> member_cases() {
    std::vector<MemberCase> cases{
        MemberCase{"lower_case", standin_archive("Found it\n"), cell("Found it")},
        MemberCase{"upper_case", standin_archive("Found it\n", {"name FILE_ID.DIZ"}),
                   cell("Found it")},
        MemberCase{"mixed_case", standin_archive("Found it\n", {"name File_Id.Diz"}),
                   cell("Found it")},
        MemberCase{"exact_name_preferred",
                   standin_archive("Upper\n", {"name FILE_ID.DIZ", "extra file_id.diz"}),
                   cell("extra")},
        MemberCase{"no_member", "not an archive of the stand-in", placeholder},
        MemberCase{"directory", standin_archive("", {"dir"}), placeholder},
        MemberCase{"upper_case_directory", standin_archive("", {"name FILE_ID.DIZ", "dir"}),
                   placeholder}};
    // On a case-blind disk a second name of another case is the same file:
    // the archiver's later write replaces the first. Links are left to POSIX:
    // Wine's cannot be opened, and Windows archivers make none.
    if (case_blind_names)
        cases[3] = MemberCase{"exact_name_preferred",
                              standin_archive("Upper\n", {"name FILE_ID.DIZ", "extra file_id.diz"}),
                              cell("Upper")};
    if (symbolic_links) {
        cases.push_back(MemberCase{"link_to_secret",
                                   standin_archive("", {"symlink ROOT/secret.txt"}), placeholder});
        // Other spellings of the name are accepted, so the link has to be refused under one of
        // them as well.
        cases.push_back(MemberCase{
            "upper_case_link_to_secret",
            standin_archive("", {"name FILE_ID.DIZ", "symlink ROOT/secret.txt"}), placeholder});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Extraction, ExtractionMember, ::testing::ValuesIn(member_cases()),
                         by_label);

// What the work directory holds is looked at afresh after every archiver: an
// archive that yields nothing does not hide the member of the next one.
TEST(ExtractionMemberAfterNone, EachArchiveIsLookedAtAfresh) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("ALPHA.ZIP", "no member in this one");
    brisko.put("BRAVO.ZIP", standin_archive("Bravo text\n"));
    // Stands right after an archive with a member: were that member left in the work directory,
    // this one would be given "Bravo text".
    brisko.put("CHARLIE.ZIP", standin_archive("", {"nomember"}));
    brisko.put("DELTA.ZIP", standin_archive("Delta text\n", {"name FILE_ID.DIZ"}));

    RunResult result = brisko.run({});
    // The second figure takes in the two archives that end up with the placeholder.
    EXPECT_TRUE(ran_normally(result, 4, 4));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + placeholder, "BRAVO.ZIP " + cell("Bravo text"),
                          "CHARLIE.ZIP " + placeholder, "DELTA.ZIP " + cell("Delta text")}));
}

// ---------------------------------------------------------------------------
// Description bytes

struct TextCase : Labelled<TextCase> {
    // With "-f" a line needs enough letters or digits to be kept: the four of "1994" are enough
    // for "-f" but not for "-f5". The whole line is judged before it is cut, so 45 dots followed
    // by "abcd" pass although only dots fit into the cell.
    std::vector<std::string> args;
    // May hold a zero byte. Such a case has to give the string's length, here 18, because a plain
    // literal would end at the zero.
    std::string member;
    // An empty member gives one blank cell of 40 without the filter and no bytes at all with it.
    // The line in descript.ion then ends with the blank after the name.
    std::string description; // without its line feed
};

class ExtractionDescription : public ::testing::TestWithParam<TextCase> {};

// Each line of the member fills a cell of 40 bytes, at most 39 of them text: the 26 characters of
// "Tile puzzle game version 2" are followed by 14 blanks.
TEST_P(ExtractionDescription, IsBuiltByteForByte) {
    const TextCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive(c.member));

    RunResult result = brisko.run(c.args);
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + c.description}));
}

std::string first_cells_cut(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += cell("Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " of the text");
    return text.substr(0, 509);
}

// Six lines, of which "-f" keeps the second and the fifth. The borders, the line of high bytes and
// the dots hold no letter or digit that the filter counts.
const std::string box_art = "\xC9" + repeated("\xCD", 30) +
                            "\xBB\r\n"
                            "\xBA Cool BBS door game \xBA\r\n"
                            "\xC8" +
                            repeated("\xCD", 30) +
                            "\xBC\r\n"
                            "\x82\x85\x8A\x97\x81\x87\r\n"
                            "1994\r\n"
                            "      .:.:.:.:.:.\r\n";

// A long line is taken in pieces of at most 511 characters, each with a cell of its own. 600
// characters split into 511 and 89, so two full cells; 511 leave only the line feed for the next
// piece, so a blank cell follows. A blank at the start of a line becomes \xFF, but only the first:
// six blanks turn into \xFF and five blanks. A tab stays.
INSTANTIATE_TEST_SUITE_P(
    Extraction, ExtractionDescription,
    ::testing::Values(
        TextCase{"worked_example", {}, tile_crlf, tile_off},
        TextCase{"worked_example_line_feeds_only", {}, tile_lf, tile_off},
        TextCase{"worked_example_filtered",
                 {"-f"},
                 tile_crlf,
                 "Tile puzzle game version 2" + std::string(14, ' ')},
        TextCase{"carriage_return_inside_a_line", {}, "Ti\rle\r\n", cell("Tile")},
        TextCase{"empty", {}, "", std::string(40, ' ')}, TextCase{"empty_filtered", {"-f"}, "", ""},
        TextCase{"ctrl_z_first", {}, "\x1AHidden text\r\n", std::string(40, ' ')},
        TextCase{"ctrl_z_inside", {}, "Shown\r\n\x1AHidden\r\n", cell("Shown")},
        TextCase{"zero_byte_ends_the_line",
                 {},
                 std::string("Cut\0off here\nNext\n", 18),
                 cell("Cut") + cell("Next")},
        TextCase{"line_of_600",
                 {},
                 std::string(600, 'a') + "\r\n",
                 cell(std::string(39, 'a')) + cell(std::string(39, 'a'))},
        TextCase{"line_of_511",
                 {},
                 std::string(511, 'b') + "\n",
                 cell(std::string(39, 'b')) + std::string(40, ' ')},
        TextCase{"line_of_45", {}, std::string(45, 'c') + "\n", cell(std::string(39, 'c'))},
        TextCase{"fifteen_lines_give_510", {}, numbered_lines(15), first_cells_cut(13)},
        TextCase{"leading_blank_and_tab",
                 {},
                 "First\n Second\n\tThird\n",
                 cell("First") + cell("\xFFSecond") + cell("\tThird")},
        TextCase{"box_art_filtered",
                 {"-f"},
                 box_art,
                 cell("\xBA Cool BBS door game \xBA") + cell("1994")},
        TextCase{"box_art_filtered_five", {"-f5"}, box_art, cell("\xBA Cool BBS door game \xBA")},
        TextCase{
            "box_art_unfiltered",
            {},
            box_art,
            cell("\xC9" + repeated("\xCD", 30) + "\xBB") + cell("\xBA Cool BBS door game \xBA") +
                cell("\xC8" + repeated("\xCD", 30) + "\xBC") + cell("\x82\x85\x8A\x97\x81\x87") +
                cell("1994") + cell("\xFF     .:.:.:.:.:.")},
        TextCase{"letters_only_beyond_the_cell",
                 {"-f"},
                 std::string(45, '.') + "abcd\n",
                 cell(std::string(39, '.'))},
        TextCase{"nothing_passes_the_filter", {"-f"}, "\xCD\xCD\xCD\n--\n", ""}),
    by_label);

TEST(ExtractionSeries, LaterSeriesMemberTakesOnlyItsFirstLine) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("DISK1.ZIP", standin_archive("First line\nSecond line\n"));
    brisko.put("DISK2.ZIP", standin_archive("First line\nSecond line\n"));
    // The first line is settled before the filter looks at it. It is filtered out, "Third text"
    // does not step in, and the description stays empty.
    brisko.put("DISK3.ZIP", standin_archive("\xCD\xCD\xCD\nThird text\n"));

    RunResult result = brisko.run({"-f"});
    EXPECT_TRUE(ran_normally(result, 3, 3));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"DISK1.ZIP " + cell("First line") + cell("Second line"),
                          "DISK2.ZIP " + cell("First line"), "DISK3.ZIP "}));
}

// ---------------------------------------------------------------------------
// Replacing descript.ion

TEST(ExtractionWrite, OldFileVanishedDuringTheRunIsWrittenAnew) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n", {"delete " + parent_prefix + "descript.ion"}));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes\r\n");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 3, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes"}));
    // The prefix begins with a dot, so descript.ion itself does not match; what would match is a
    // leftover of the write.
    EXPECT_EQ(entries_starting(brisko, ".descript.ion"), std::vector<std::string>{});
}

TEST(ExtractionWrite, NewFileReplacesTheOldOneAndKeepsItsMode) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    // GONE.ZIP names no file in the directory, so its line is expected to disappear while that of
    // NOTES.TXT stays.
    brisko.put("descript.ion", "NOTES.TXT Notes\r\nGONE.ZIP Gone\r\n");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a mode that
    // was not carried over shows.
    fs::permissions(brisko.archives() / "descript.ion",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 3, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes"}));
    EXPECT_EQ(mode_bits(brisko.archives() / "descript.ion") & held_mode_bits,
              0640u & held_mode_bits);
    EXPECT_EQ(entries_starting(brisko, ".descript.ion"), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test
