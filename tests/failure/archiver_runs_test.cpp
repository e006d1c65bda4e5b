// Archivers that talk, hang, fork, flood, kill their group or die, archives
// that turn into FIFOs, output that nobody reads, and stop signals: every run
// ends, the old descript.ion is kept byte for byte or replaced by the
// complete new one, an archive that taught the run nothing is left for the
// next run (and named on standard error), and brisko's standard output holds
// only its own lines.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archiver_runs.h"

namespace brisko::test::failure::runs {
namespace {

using namespace std::chrono_literals;

// The archive gets no line (not the placeholder), the summary names it and
// the cause, the rest of the directory is described as usual, and the next
// run, with a sound archive in its place, describes it.
TEST_P(RetryNextRun, ArchiveIsLeftUndescribedAndTriedAgain) {
    const RetryCase& c = GetParam();
    Brisko b;
    put_directory(b, c.archive, c.content);
    RunResult result;
    ASSERT_TRUE(run_within(b, {}, 20s, result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 4, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"README.TXT Read me", next_archive}));
    EXPECT_EQ(result.err,
              c.archive + ": left undescribed, tried again next run: " + c.cause + "\n");
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});

    fs::remove(b.archives() / c.archive);
    std::string sound = c.archive.substr(0, c.archive.find('.')) + ".ZIP";
    b.put(sound, standin_archive("Sound at last\r\n"));
    RunResult again = b.run({});
    EXPECT_TRUE(ran_normally(again, 4, 1)) << again.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({sound + " " + cell("Sound at last"),
                                                 "README.TXT Read me", next_archive}));
}

TEST(FailureArchiverRuns, TimeLimitEndsAHangingArchiverAndItsChildren) {
    Brisko b;
    // The archiver leaves a child that holds its output open and sleeps on.
    const std::string hang = hanging_archive().name;
    put_directory(b, hang, hanging_archive().content);
    RunResult result;
    {
        Background run(b, {}, "hang", {{"BRISKO_ARCHIVER_TIMEOUT", "1"}});
        ASSERT_TRUE(run.wait_for(20s, result)) << "the run did not end";
    }
    EXPECT_TRUE(ran_normally(result, 4, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"README.TXT Read me", next_archive}));
    EXPECT_EQ(result.err, hang + ": left undescribed, tried again next run: the archiver still "
                                 "ran after 1 second\n");
    // The job object took the archiver and the child it started.
    if (jobs_end_what_archivers_start) {
        EXPECT_EQ(processes_left_in(b.bin()), std::vector<unsigned long>{});
    }
}

TEST(FailureArchiverRuns, ChildLeftBehindCannotHandItsMemberToTheNextArchive) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    // The first archiver ends at once and leaves a child that writes a
    // member a second later, while the second archiver (which writes none)
    // still runs.
    b.put("AAAA.ZIP", standin_archive("Planted\r\n", {"background 1"}));
    b.put("BBBB.ZIP", standin_archive("", {"sleep 2", "name nothing.txt"}));
    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"AAAA.ZIP " + placeholder, "BBBB.ZIP " + placeholder}));
    EXPECT_EQ(result.err, "AAAA.ZIP: no file_id.diz found, given the placeholder\n"
                          "BBBB.ZIP: no file_id.diz found, given the placeholder\n");
    // The child left behind went with its archiver's job.
    if (jobs_end_what_archivers_start) {
        EXPECT_EQ(processes_left_in(b.bin()), std::vector<unsigned long>{});
    }
}

TEST(FailureArchiverRuns, ArchiverLinesReachStandardErrorWholeAndNamed) {
    Brisko b;
    put_talkers(b);
    RunResult piped = b.run({});
    EXPECT_TRUE(ran_normally(piped, 3, 3)) << "only brisko's own lines on standard output";
    std::string expected;
    for (const auto& line : relayed)
        expected += line + "\n";
    for (const auto& line : flood_lines())
        expected += line + "\n";
    expected += "GAME2.ZIP: no file_id.diz found, given the placeholder\n";
    EXPECT_EQ(piped.err, expected);
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME1.ZIP " + cell("Game one"), "GAME2.ZIP " + placeholder,
                          "GAME3.ZIP " + cell("Game three")}));
}

TEST(FailureArchiverRuns, SummaryAndStampingKnowThePlaceholderOfAUtf8File) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("NONE.ZIP", standin_archive("", {"name nothing.txt"}));
    std::time_t before = utc(2001, 2, 3, 4, 5, 6);
    set_modification_time(b.archives() / "NONE.ZIP", before);
    RunResult result = b.run({"-tu"});
    EXPECT_TRUE(ran_normally(result, 1, 1)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), "\xEF\xBB\xBFNONE.ZIP \xE2\x94\x80\xE2\x95\x90No File_id.diz "
                                     "found\xE2\x95\x90\xE2\x94\x80\r\n");
    EXPECT_EQ(result.err, "NONE.ZIP: no file_id.diz found, given the placeholder\n");
    EXPECT_EQ(modification_time(b.archives() / "NONE.ZIP"), before);
}

} // namespace
} // namespace brisko::test::failure::runs
