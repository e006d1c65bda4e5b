// Rows of brisko.ini that name the same extension make a chain: the last one
// runs first, and each earlier one only while the rows after it left no
// member. An archive that the last row describes never meets the others; one
// that no row could read cleanly is left for the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

const std::string work_dir = "ROOT/archives/" + work_pattern;

std::string call(const std::string& row_switch, const std::string& archive) {
    return work_dir + " [" + row_switch + "] [../" + archive + "] [file_id.diz]";
}

// Three rows for ZIP (the last one in lower case, through a second program),
// one for ARJ among them.
void install_chain(const Brisko& b) {
    fs::copy_file(b.bin() / "standin", b.bin() / "second");
    b.write_ini("standin ZIP -early\n"
                "standin ZIP -middle\n"
                "standin ARJ -other\n"
                "second zip -late\n");
}

struct ChainCase {
    std::string label;
    std::vector<std::string> directives; // of the stand-in archive
    std::vector<std::string> rows_run;   // the switches of the rows, in order
    std::string description;             // "" = none: left for the next run
    std::string summary;                 // standard error
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.label;
}

class FallbackRows : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FallbackRows, EarlierRowsRunOnlyWhileNoMemberCameOut) {
    const ChainCase& c = GetParam();
    Brisko b;
    install_chain(b);
    b.put("GAME.ZIP", replace_root(b, standin_archive("The game\r\n", c.directives)));
    write_file(b.root() / "target.txt", "not to be written");
    b.put("descript.ion", "README.TXT Read me\r\n");
    b.put("README.TXT", "read me");

    RunResult result = b.run({}, {{"BRISKO_ARCHIVER_TIMEOUT", "1"}});
    EXPECT_TRUE(ran_normally(result, 3, 1)) << result.out;
    std::vector<std::string> calls;
    for (const auto& row : c.rows_run)
        calls.push_back(call(row, "GAME.ZIP"));
    EXPECT_EQ(b.standin_calls(), calls);
    std::vector<std::string> lines;
    if (!c.description.empty()) lines.push_back("GAME.ZIP " + c.description);
    lines.push_back("README.TXT Read me");
    EXPECT_EQ(b.get("descript.ion"), crlf_lines(lines));
    EXPECT_EQ(result.err, c.summary);
    EXPECT_TRUE(b.work_directories().empty());
    EXPECT_EQ(read_file(b.root() / "target.txt"), "not to be written");
}

const std::string undescribed = "GAME.ZIP: left undescribed, tried again next run: ";

INSTANTIATE_TEST_SUITE_P(
    Extraction, FallbackRows,
    ::testing::Values(
        ChainCase{"last_row_describes_alone", {}, {"-late"}, cell("The game"), ""},
        ChainCase{"no_member_from_the_last_row",
                  {"for -late", "nomember"},
                  {"-late", "-middle"},
                  cell("The game"),
                  ""},
        ChainCase{"only_the_first_row_has_it",
                  {"nomember", "for -early", "member", "name FILE_ID.DIZ"},
                  {"-late", "-middle", "-early"},
                  cell("The game"),
                  ""},
        ChainCase{"no_row_has_it",
                  {"nomember"},
                  {"-late", "-middle", "-early"},
                  placeholder,
                  "GAME.ZIP: no file_id.diz found, given the placeholder\n"},
        // What a row leaves that is no member (a link, a directory) is gone
        // before the next row runs, and never read.
        ChainCase{"a_link_or_a_directory_is_no_member",
                  {"for -late", "symlink ROOT/target.txt", "for -middle", "dir"},
                  {"-late", "-middle", "-early"},
                  cell("The game"),
                  ""},
        // A row that ended uncleanly tells nothing: the next row is asked,
        // and its member counts even though it left one behind.
        ChainCase{"killed_then_described",
                  {"for -late", "crash"},
                  {"-late", "-middle"},
                  cell("The game"),
                  ""},
        ChainCase{"out_of_time_then_described",
                  {"for -late", "sleep 30"},
                  {"-late", "-middle"},
                  cell("The game"),
                  ""},
        // No member anywhere, and one row could not tell: the next run
        // tries again, and the summary gives the first unclean end.
        ChainCase{"unclean_and_no_member",
                  {"nomember", "for -middle", "signal 9"},
                  {"-late", "-middle", "-early"},
                  "",
                  undescribed + "the archiver was killed by signal 9 (Killed)\n"},
        ChainCase{"every_row_unclean",
                  {"for -late", "sleep 30", "for -middle", "crash", "for -early", "signal 15"},
                  {"-late", "-middle", "-early"},
                  "",
                  undescribed + "the archiver still ran after 1 second\n"},
        // An empty member and a failed exit: the archiver could not decode
        // it (a method it lacks, a wrong password), so the next row is
        // asked; where none is left, the placeholder says which row failed.
        ChainCase{"failed_with_an_empty_member_then_described",
                  {"for -late", "empty", "exit 2"},
                  {"-late", "-middle"},
                  cell("The game"),
                  ""},
        ChainCase{
            "every_row_failed_with_an_empty_member",
            {"empty", "for -late", "exit 2", "for -middle", "exit 255", "for -early", "nomember"},
            {"-late", "-middle", "-early"},
            placeholder,
            "GAME.ZIP: given the placeholder: second exited 2 and left an "
            "empty file_id.diz\n"},
        // A failed exit says nothing against a member with text (unzip's
        // status 1 for a self-extractor's prefix).
        ChainCase{"failed_with_text_is_described", {"exit 1"}, {"-late"}, cell("The game"), ""},
        // An empty member from a clean run is the archive's own: blanks.
        ChainCase{"clean_empty_member_is_described", {"empty"}, {"-late"}, cell(""), ""},
        // What load or the system may cause still wins over a failure the
        // next run would repeat.
        ChainCase{"failed_empty_and_unclean",
                  {"empty", "exit 2", "for -middle", "signal 9"},
                  {"-late", "-middle", "-early"},
                  "",
                  undescribed + "the archiver was killed by signal 9 (Killed)\n"}));

// Every archive goes its own way down the chain; the ARJ row, between the
// ZIP rows, is never one of theirs, and the ARJ archive meets only it.
TEST(FallbackRows, EachArchiveFollowsItsOwnExtensionsRows) {
    Brisko b;
    install_chain(b);
    b.put("A.ZIP", standin_archive("Late one\r\n"));
    b.put("B.zip",
          standin_archive("Early one\r\n", {"for -late", "nomember", "for -middle", "nomember"}));
    b.put("C.ARJ", standin_archive("Other one\r\n", {"nomember"}));
    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 3, 3)) << result.out;
    EXPECT_EQ(b.standin_calls(),
              (std::vector<std::string>{call("-late", "A.ZIP"), call("-late", "B.zip"),
                                        call("-middle", "B.zip"), call("-early", "B.zip"),
                                        call("-other", "C.ARJ")}));
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"A.ZIP " + cell("Late one"), "B.zip " + cell("Early one"),
                          "C.ARJ " + placeholder}));
}

// A row whose switches have a gap runs twice, and what either run left
// counts for the row: the earlier row runs only when neither left a member.
TEST(FallbackRows, BothRunsOfARowWithAGapComeBeforeTheEarlierRow) {
    Brisko b;
    b.write_ini("standin ZIP -early\nstandin ZIP -a  -b\n");
    b.put("FIRST.ZIP", standin_archive("First run\r\n", {"for -b", "nomember"}));
    b.put("NEITHER.ZIP", standin_archive("Early row\r\n", {"for -a", "nomember"}));
    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
    auto gap_calls = [](const std::string& archive) {
        return std::vector<std::string>{work_dir + " [-a] [../" + archive + "] [file_id.diz]",
                                        work_dir + " [-a] [] [-b] [../" + archive +
                                            "] [file_id.diz]"};
    };
    std::vector<std::string> calls = gap_calls("FIRST.ZIP");
    for (const auto& line : gap_calls("NEITHER.ZIP"))
        calls.push_back(line);
    calls.push_back(call("-early", "NEITHER.ZIP"));
    EXPECT_EQ(b.standin_calls(), calls);
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"FIRST.ZIP " + cell("First run"), "NEITHER.ZIP " + cell("Early row")}));
}

// brisko-diz, brisko's own reader, tells by its status that it stopped at
// its bound of decoded data without the member: the next run would stop
// there again, so the placeholder, with that bound named. The same status
// from another program means nothing of the kind.
TEST(FallbackRows, OwnReadersBoundIsNamedWithThePlaceholder) {
    Brisko b;
    fs::copy_file(b.bin() / "standin", b.bin() / "brisko-diz");
    b.write_ini("standin ARJ\nstandin ZIP -early\nbrisko-diz ZIP\n");
    b.put("GAME.ZIP", standin_archive("", {"nomember", "exit 7"}));
    b.put("OTHER.ARJ", standin_archive("", {"nomember", "exit 7"}));
    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + placeholder, "OTHER.ARJ " + placeholder}));
    EXPECT_EQ(result.err, "GAME.ZIP: given the placeholder: brisko-diz stopped after 64 MiB of "
                          "decoded data without the member\n"
                          "OTHER.ARJ: damaged or unreadable (standin" +
                              program_suffix + " status 7), given the placeholder\n");
}

} // namespace
} // namespace brisko::test
