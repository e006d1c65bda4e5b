// What brisko relays of its archivers: nothing for an archive described by
// a clean run, however much its archiver said; for any other archive its
// lines, held until its end, so that with -p the lines of one archive come
// out together and whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

// One archive, one row or a chain of two, run alone and with -p.
struct QuietCase : Labelled<QuietCase> {
    std::string ini;
    std::string archive;
};

class CleanChatter : public ::testing::TestWithParam<QuietCase> {};

TEST_P(CleanChatter, SaysNothing) {
    const QuietCase& c = GetParam();
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-p"}}) {
        SCOPED_TRACE(options.empty() ? "alone" : "-p");
        Brisko b;
        b.write_ini(c.ini);
        b.put("GAME1.ZIP", c.archive);
        b.put("GAME2.ZIP", c.archive);
        RunResult result = b.run(options, {{"BRISKO_PARALLEL", "2"}});
        EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(b.get("descript.ion"),
                  crlf_lines({"GAME1.ZIP " + cell("The game"), "GAME2.ZIP " + cell("The game")}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, CleanChatter,
    ::testing::Values(QuietCase{"one_row", "standin ZIP\n",
                                standin_archive("The game\r\n", {"say Extracting file_id.diz",
                                                                 "warn all ok", "flood 50"})},
                      // The row that runs first fails loudly; the one before it reads the
                      // archive cleanly, and that is the end of it.
                      QuietCase{
                          "a_loud_row_then_a_clean_one", "standin ZIP -early\nstandin ZIP -late\n",
                          standin_archive("The game\r\n",
                                          {"for -late", "warn cannot read this", "nomember",
                                           "exit 2", "for -early", "say Extracting file_id.diz"})}),
    by_label);

// Two archives whose archivers fail, the first slower: with -p the second
// is done first, while the first has said one line of its two, and each
// one's lines come out in one piece all the same; the summary names the
// first line of each.
TEST(Relay, LinesOfAnArchiveThatNeedsALookStayTogether) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("A_SLOW.ZIP",
          standin_archive("", {"warn slow one", "sleep 1", "warn slow two", "nomember", "exit 2"}));
    b.put("B_FAST.ZIP",
          standin_archive("", {"warn fast one", "say fast two", "nomember", "exit 2"}));
    const std::string summary = "A_SLOW.ZIP: damaged or unreadable (standin" + program_suffix +
                                " status 2: slow one), given the placeholder\n"
                                "B_FAST.ZIP: damaged or unreadable (standin" +
                                program_suffix + " status 2: fast one), given the placeholder\n";
    const std::string fast = "B_FAST.ZIP: fast one\nB_FAST.ZIP: fast two\n";
    const std::string slow = "A_SLOW.ZIP: slow one\nA_SLOW.ZIP: slow two\n";

    RunResult alone = b.run({});
    EXPECT_TRUE(ran_normally(alone, 2, 2)) << alone.out;
    EXPECT_EQ(alone.err, slow + fast + summary);

    fs::remove(b.archives() / "descript.ion");
    RunResult parallel = b.run({"-p"}, {{"BRISKO_PARALLEL", "2"}});
    EXPECT_TRUE(ran_normally(parallel, 2, 2)) << parallel.out;
    EXPECT_EQ(parallel.err, fast + slow + summary);
}

} // namespace
} // namespace brisko::test::failure
