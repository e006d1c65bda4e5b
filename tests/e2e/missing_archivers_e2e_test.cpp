// A brisko.ini row whose archiver is not installed: the row is left out of
// the table with one line on standard error, and the other rows describe
// their archives as ever. A table with no row left, and a row that names its
// program in a way no installed archiver could be named, still stop the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

const std::string failed_init = "Failed to initialize! Program terminated.\n";
const std::string work_dir = "ROOT/archives/" + work_pattern;
const std::string test_path = "ROOT/bin:/usr/bin:/bin";

std::string left_out(int line, const std::string& text, const std::string& program) {
    return "brisko.ini: left out line " + std::to_string(line) + " \"" + text + "\": " + program +
           " is not on PATH=" + test_path + " nor in ROOT/bin\n";
}

TEST(MissingArchivers, RowsOfMissingProgramsAreLeftOutAndTheRestDescribe) {
    Brisko brisko;
    // The later ZIP line would run first; without it the earlier one runs.
    // The last line has no line feed.
    brisko.write_ini("standin ZIP -a\n"
                     "nosuch ZIP\n"
                     "nosuch ARJ -x\r\n"
                     "standin LZH\n"
                     "nosuch2 ARC");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("DOC.LZH", standin_archive("Doc\n"));
    brisko.put("OLD.ARJ", standin_archive("Old\n"));
    brisko.put("X.ARC", standin_archive("X\n"));

    RunResult result = brisko.run({}, {{"PATH", replace_root(brisko, test_path)}});
    EXPECT_TRUE(ran_normally(result, 4, 2));
    EXPECT_EQ(result.err, replace_root(brisko, left_out(2, "nosuch ZIP", "nosuch") +
                                                   left_out(3, "nosuch ARJ -x", "nosuch") +
                                                   left_out(5, "nosuch2 ARC", "nosuch2")));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{work_dir + " [../DOC.LZH] [file_id.diz]",
                                        work_dir + " [-a] [../GAME.ZIP] [file_id.diz]"}));
    // The archives of the missing rows are not selected: no line, no
    // placeholder, so that a later run with the archiver describes them.
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"DOC.LZH " + cell("Doc"), "GAME.ZIP " + cell("Game")}));
}

TEST(MissingArchivers, ShippedTableWithOnlyTheOwnReaderDescribesZip) {
    // The default table where none of the external archivers is installed:
    // brisko-diz, beside brisko, reads the ZIP alone.
    if (!have_program("zip")) GTEST_SKIP() << "zip is not installed";
    Brisko brisko;
    fs::copy_file(DIZ_BINARY, brisko.bin() / "brisko-diz");
    fs::create_directory(brisko.root() / "empty");
    std::string ini = read_file(fs::path(BRISKO_SOURCE_DIR) / "config" / "brisko.ini");
    brisko.write_ini(ini);
    write_file(brisko.root() / "FILE_ID.DIZ", "A game for two\r\n");
    RunResult zipped = run_command({"zip", "-q", "-j", (brisko.archives() / "GAME.ZIP").string(),
                                    (brisko.root() / "FILE_ID.DIZ").string()});
    ASSERT_EQ(zipped.status, 0) << zipped.err;

    const std::string path = replace_root(brisko, "ROOT/empty");
    RunResult result = brisko.run({}, {{"PATH", path}});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    std::string expected;
    int number = 0;
    for (std::size_t start = 0, end; (end = ini.find('\n', start)) != std::string::npos;
         start = end + 1) {
        ++number;
        std::string line = ini.substr(start, end - start);
        std::string program = line.substr(0, line.find(' '));
        if (program == "brisko-diz") continue;
        expected += "brisko.ini: left out line " + std::to_string(number) + " \"" + line +
                    "\": " + program + " is not on PATH=" + path + " nor in " +
                    brisko.bin().string() + "\n";
    }
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("A game for two")}));
}

struct StillFatal : Labelled<StillFatal> {
    std::string ini;
    std::string message;
    std::string err; // ROOT stands for the scratch root
};

class MissingArchiversStillFatal : public ::testing::TestWithParam<StillFatal> {};

TEST_P(MissingArchiversStillFatal, StopsTheRunAndChangesNothing) {
    const StillFatal& c = GetParam();
    Brisko brisko;
    brisko.write_ini(c.ini);
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("descript.ion", "NOTES.TXT Notes\r\n");
    brisko.put("NOTES.TXT", "notes");
    auto before = brisko.files();

    RunResult result = brisko.run({}, {{"PATH", replace_root(brisko, test_path)}});
    EXPECT_EQ(result.out, c.message + failed_init);
    EXPECT_EQ(result.err, replace_root(brisko, c.err));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.files(), before);
    EXPECT_TRUE(brisko.standin_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    MissingArchivers, MissingArchiversStillFatal,
    ::testing::Values(
        // Nothing left to describe with: the first missing program is named.
        StillFatal{{"no_row_left"},
                   "nosuch ZIP\nnosuch2 ARJ\n",
                   "Cannot find nosuch from brisko.ini!\n",
                   "brisko.ini: line 1 \"nosuch ZIP\": nosuch is not on PATH=" + test_path +
                       " nor in ROOT/bin\n"},
        // A path written out is this machine's choice, not an archiver that
        // may be missing.
        StillFatal{{"path_written_out"},
                   "standin ZIP\nsub/nosuch ARJ\n",
                   "Cannot find sub/nosuch from brisko.ini!\n",
                   "brisko.ini: line 2 \"sub/nosuch ARJ\": ROOT/archives/sub/nosuch: No such file "
                   "or directory\n"},
        StillFatal{{"wildcard"},
                   "standin ZIP\nstand* ARJ\n",
                   "Cannot find stand* from brisko.ini!\n",
                   "brisko.ini: line 2 \"stand* ARJ\": stand*: a name with *, ? or [ is never "
                   "looked for\n"}),
    by_label);

} // namespace
} // namespace brisko::test
