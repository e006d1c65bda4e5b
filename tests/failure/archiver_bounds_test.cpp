// What an archiver may write into its work directory in all: an upload that
// makes it write without end (files, a tree of folders, a great many empty
// entries) has its archiver stopped while it runs, gets the placeholder with
// a line that names the bound, and leaves nothing behind; the archives after
// it, and an archiver that stays within the bounds, are described as usual.
#include <chrono>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

using namespace std::chrono_literals;

struct BoundCase : Labelled<BoundCase> {
    std::vector<std::string> directives; // of the stand-in archive
    std::string bound;                   // what the summary says; "" = within the bounds
};

class ArchiverBounds : public ::testing::TestWithParam<BoundCase> {};

const std::string stopped =
    "BOMB.ZIP: given the placeholder: standin" + program_suffix + " was stopped: it ";

TEST_P(ArchiverBounds, ArchiverPastABoundIsStoppedAndItsArchiveGetsThePlaceholder) {
    const BoundCase& c = GetParam();
    Brisko b;
    b.write_ini("standin ZIP\n");
    // The member comes after the bomb, and a line after that: neither may
    // be seen from an archiver that was stopped while it ran.
    std::vector<std::string> directives = c.directives;
    directives.push_back("say went off");
    b.put("BOMB.ZIP", standin_archive("The bomb\r\n", directives));
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));

    RunResult result;
    ASSERT_TRUE(run_within(b, {}, 50s, result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
    std::string next = "ZULU.ZIP " + cell("The next archive");
    if (c.bound.empty()) {
        EXPECT_EQ(b.get("descript.ion"), crlf_lines({"BOMB.ZIP " + cell("The bomb"), next}));
        // Described by a clean run: what it said is not relayed.
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(b.get("descript.ion"), crlf_lines({"BOMB.ZIP " + placeholder, next}));
        EXPECT_EQ(result.err, stopped + c.bound + "\n");
    }
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{}) << "the work directory was left";
}

INSTANTIATE_TEST_SUITE_P(
    Failure, ArchiverBounds,
    ::testing::Values(
        // 256 MiB in files of 256 KiB, each below the file size limit.
        BoundCase{"files", {"files 1024 262144"}, "wrote more than 4 MiB into its work directory"},
        BoundCase{"many_empty_files",
                  {"files 100000 0"},
                  "made more than 1000 entries in its work directory"},
        BoundCase{"wide_folder_tree",
                  {"tree 16 2000"},
                  "made more than 1000 entries in its work directory"},
        BoundCase{"deep_folder_tree",
                  {"tree 1000 0", "sleep 1"},
                  "made folders more than 16 levels deep in its work directory"},
        // Right up to the bounds, and none of them passed.
        BoundCase{"files_within", {"files 4 1000000"}, ""},
        BoundCase{"entries_within", {"files 990 0"}, ""},
        BoundCase{"tree_within", {"tree 16 10"}, ""}),
    by_label);

// A bomb in one row says nothing against the next: what it left (its empty
// member too) is gone before that row runs, whose member describes the
// archive.
TEST(ArchiverBounds, NextRowOfTheChainRunsInAnEmptiedWorkDirectory) {
    Brisko b;
    fs::copy_file(b.bin() / ("standin" + program_suffix), b.bin() / ("second" + program_suffix));
    b.write_ini("standin ZIP -early\nsecond ZIP -late\n");
    b.put("BOMB.ZIP", standin_archive("Read by the early row\r\n",
                                      {"for -late", "tree 4 400", "files 8 1000000", "empty"}));
    RunResult result;
    ASSERT_TRUE(run_within(b, {}, 50s, result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 1, 1)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"BOMB.ZIP " + cell("Read by the early row")}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

// The link through which an archive of a name with wildcards is handed
// over (a hard link on Windows) is brisko's own, not the archiver's: a big
// archive under such a name is described.
TEST(ArchiverBounds, TheArchivesOwnLinkDoesNotCount) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    // An ignored directive line makes the archive 6 MiB.
    b.put("Big [1].ZIP", standin_archive("Big one\r\n", {"pad " + std::string(6 << 20, 'x')}));
    RunResult result;
    ASSERT_TRUE(run_within(b, {}, 50s, result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 1, 1)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"\"Big [1].ZIP\" " + cell("Big one")}));
    EXPECT_EQ(result.err, "");
}

// With several archivers at once each lane is watched on its own: the bomb
// is stopped, the archives beside it are described.
TEST(ArchiverBounds, EveryLaneIsWatchedOnItsOwn) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("AAAA.ZIP", standin_archive("Slow one\r\n", {"sleep 1"}));
    b.put("BOMB.ZIP", standin_archive("The bomb\r\n", {"files 100000 0", "say went off"}));
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));
    RunResult result;
    {
        Background run(b, {"-p"}, "lanes", {{"BRISKO_PARALLEL", "3"}});
        ASSERT_TRUE(run.wait_for(50s, result)) << "the run did not end";
    }
    EXPECT_TRUE(ran_normally(result, 3, 3)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"AAAA.ZIP " + cell("Slow one"), "BOMB.ZIP " + placeholder,
                          "ZULU.ZIP " + cell("The next archive")}));
    EXPECT_EQ(result.err, stopped + "made more than 1000 entries in its work directory\n");
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test::failure
