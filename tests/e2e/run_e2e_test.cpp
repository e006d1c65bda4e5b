// The run as a whole: the usage text and the bad-parameter message byte for
// byte, the statuses, and that asking for help touches nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e.h"

namespace brisko::test {
namespace {

// The usage text and the version output both begin with this line. \xE1 puts one raw byte in the
// string; the escape ends at the space, and a hex digit put straight after it would be read as
// part of it.
const std::string banner_line =
    "brisko v1.0\xE1 - keeps descript.ion up to date from file_id.diz\n";

// How the usage text names a program started by its full path: as the path
// on POSIX; on Windows by its file name, as the user would have typed it.
std::string shown_name(const std::filesystem::path& program) {
#ifdef _WIN32
    // Callers pass the path without a suffix, so it is added here after the directory is dropped.
    return program.filename().string() + program_suffix;
#else
    return program.string();
#endif
}

// The name goes in twice, in the Usage line and in the Example line, so a test that passes the
// wrong name fails at both places. The blank after "deleting them." is part of the expected bytes.
std::string usage(const std::string& program) {
    return banner_line +
           "\n"
           "Usage: " +
           program +
           " [-h|-?] [-afnilt]\n"
           "h, ?   This text.\n"
           "a      process All - No checking for serial files.\n"
           "f      Filter - Filters lines without n number of alphabetical characters\n"
           "n      [1-9] - Required min. number of alphabetical characters. Default: 4\n"
           "i      Ignore - Ignores existing descriptions, deleting them. \n"
           "l      include Last - Full file_id.diz for first and last file in series.\n"
           "p      Parallel - Runs up to 8 archivers at once, one per processor.\n"
           "t      Touch - Sets date from file_id.diz for the archive file.\n"
           "u      UTF-8 - Writes descript.ion as UTF-8 with a byte-order mark.\n\n"
           "Parameter checking is case sensitive.\n\n"
           "Example: " +
           program +
           " -ti\n\n"
           "See brisko.txt for comprehensive help.\n";
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message; // before the usage text
    // 0 when help was asked for, 2 when a parameter was refused; the usage text is printed either
    // way.
    int status;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, PrintsExactlyAndTouchesNothing) {
    Brisko brisko;
    // No brisko.ini at all: asking for help must not even look for one.
    std::filesystem::remove(brisko.bin() / "brisko.ini");
    // An archive that a normal run could describe, so that a run which went on past the usage text
    // would have something to change.
    brisko.put("GAME1.ZIP", standin_archive("Text\r\n"));
    brisko.put("descript.ion", "GAME1.ZIP Old\r\n");
    const auto old_file = brisko.archives() / "descript.ion";
    std::filesystem::permissions(old_file, std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    // Read back instead of assumed, because a platform need not report exactly the bits that were
    // set.
    const auto old_perms = std::filesystem::status(old_file).permissions();
    // Taken after all the setup, so that any difference later comes from the run itself.
    auto before = brisko.files();

    RunResult result = brisko.run(GetParam().args);
    // Message and usage text both go to standard output, message first; standard error stays empty
    // even for a refused parameter.
    EXPECT_EQ(result.out, GetParam().message + usage(shown_name(brisko.bin() / "brisko")));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(brisko.files(), before);
    // Still read-only (on Windows, the R attribute): its mode untouched.
    EXPECT_EQ(std::filesystem::status(old_file).permissions(), old_perms);
    // Guards the setup: had the file stayed writable, the comparison of old and new modes would
    // pass without showing anything about a read-only file.
    EXPECT_EQ(old_perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_TRUE(brisko.standin_calls().empty());
}

// Letters are read from left to right and the first that settles the matter wins: "-hx" is help
// with status 0, while "-xh" stops at x with status 2. "-t5h" passes t and 5 and then reaches h.
// After a single dash the message names just the letter, so "--" is refused for its second dash
// and "-ti " for its blank; a longer word after two dashes, or an argument without a dash, is
// named whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{{"-h"}, "", 0}, UsageCase{{"-?"}, "", 0}, UsageCase{{"-hx"}, "", 0},
        UsageCase{{"-t5h"}, "", 0}, UsageCase{{"--help"}, "", 0},
        UsageCase{{"--help", "-T"}, "", 0},
        UsageCase{{"-xh"}, "Bad command line parameter \"x\".\n", 2},
        UsageCase{{"-T"}, "Bad command line parameter \"T\".\n", 2},
        UsageCase{{"-0"}, "Bad command line parameter \"0\".\n", 2},
        UsageCase{{"--"}, "Bad command line parameter \"-\".\n", 2},
        UsageCase{{"--", "x"}, "Bad command line parameter \"-\".\n", 2},
        UsageCase{{"--helpx"}, "Bad command line parameter \"--helpx\".\n", 2},
        UsageCase{{"--Help"}, "Bad command line parameter \"--Help\".\n", 2},
        UsageCase{{"--frobnicate", "-t"}, "Bad command line parameter \"--frobnicate\".\n", 2},
        UsageCase{{"ti"}, "Bad command line parameter \"ti\".\n", 2},
        UsageCase{{""}, "Bad command line parameter \"\".\n", 2},
        UsageCase{{"-ti ", "-a"}, "Bad command line parameter \" \".\n", 2}));

// Only the first argument is read; a later one that looks like options is
// named on standard error, and the run goes on with the first argument's.
struct LaterCase : Labelled<LaterCase> {
    std::vector<std::string> args;
    std::string err;
    // Shows whether i took effect: "Old text" if the old description was kept, the cell made from
    // the archive if it was replaced.
    std::string game; // the description GAME1.ZIP ends with
};

class LaterArgumentsTest : public ::testing::TestWithParam<LaterCase> {};

// The archive already has a description, so it is unpacked only if i is read from the first
// argument.
TEST_P(LaterArgumentsTest, AreNamedAndNotRead) {
    const LaterCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    brisko.put("descript.ion", crlf_lines({"GAME1.ZIP Old text"}));
    RunResult result = brisko.run(c.args);
    // Two files are counted, GAME1.ZIP and descript.ion. The archive counts as processed only when
    // its old text gives way.
    EXPECT_TRUE(ran_normally(result, 2, c.game == "Old text" ? 0 : 1));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME1.ZIP " + c.game}));
}

// Begins with the quote that closes the argument's name; each case puts the name before it and its
// own advice after it.
const std::string unread_stem = "\" after the first argument is not read: give every option in "
                                "the first argument, ";

#ifdef _WIN32
// "/i" is an option on Windows, a path elsewhere.
const std::string slash_option_warning = "brisko: \"/i" + unread_stem + "as -ti\n";
#else
// Empty, so the "/i" case expects nothing on standard error here.
const std::string slash_option_warning;
#endif

// The first two cases hold the same options in opposite order: "-t" "-i" keeps the old text, "-i"
// "-t" replaces it. The advice joins the letters in the order given, -ti and -it. A plain word or
// a lone dash draws no warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaterArgumentsTest,
    ::testing::Values(
        LaterCase{{"ti_i"}, {"-t", "-i"}, "brisko: \"-i" + unread_stem + "as -ti\n", "Old text"},
        LaterCase{
            {"i_t"}, {"-i", "-t"}, "brisko: \"-t" + unread_stem + "as -it\n", cell("Fresh text")},
        LaterCase{{"t_frobnicate"},
                  {"-t", "--frobnicate"},
                  "brisko: \"--frobnicate" + unread_stem + "as one - followed by its letters\n",
                  "Old text"},
        LaterCase{{"t_x"}, {"-t", "x"}, "", "Old text"},
        LaterCase{{"t_dash"}, {"-t", "-"}, "", "Old text"},
        LaterCase{{"t_slash_i"}, {"-t", "/i"}, slash_option_warning, "Old text"}),
    by_label);

TEST(Run, VersionPrintsTheBannerLineAndTouchesNothing) {
    Brisko brisko;
    std::filesystem::remove(brisko.bin() / "brisko.ini");
    brisko.put("GAME1.ZIP", standin_archive("Text\r\n"));
    auto before = brisko.files();
    RunResult result = brisko.run({"--version"});
    EXPECT_EQ(result.out, banner_line);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(brisko.files(), before);
    // Only as the whole first argument.
    RunResult late = brisko.run({"-x", "--version"});
    // The x is refused first, so a later --version does not turn the failure into a success.
    EXPECT_EQ(late.status, 2);
}

TEST(Run, UsageShowsTheProgramAsItWasCalled) {
    Brisko brisko;
    const std::filesystem::path full = brisko.bin() / ("brisko" + program_suffix);
    // typed is the name the program is started by, shown the name its usage text must then carry.
    // A bare name comes back just as typed, with or without the suffix.
    const struct {
        std::string typed;
        std::string shown;
    } cases[] = {
        {"brisko", "brisko"},
        {"brisko" + program_suffix, "brisko" + program_suffix},
        {full.string(), shown_name(brisko.bin() / "brisko")},
#ifdef _WIN32
        // A shell that hands over the path it found, with either separator.
        {full.generic_string(), "brisko.exe"},
#endif
    };
    for (const auto& c : cases) {
        RunResult result = brisko.run_program({c.typed, "-h"});
        EXPECT_EQ(result.out, usage(c.shown)) << c.typed;
    }
}

TEST(Run, EmptyDirectoryFailsWithoutStatistics) {
    Brisko brisko;
    // Neither a subdirectory nor a dot file counts as a file, so the directory is still empty to
    // brisko.
    std::filesystem::create_directory(brisko.archives() / "subdir");
    brisko.put(".hidden", "x");
    RunResult result = brisko.run({});
    // The whole output is compared, so a statistics line after the failure would break the test.
    EXPECT_EQ(result.out, "There are no files in current directory!\n"
                          "Failed to initialize! Program terminated.\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(brisko.exists("descript.ion"));
}

TEST(Run, NothingToExtractStillWritesTheFileAndCounts) {
    Brisko brisko;
    brisko.put("README.TXT", "x");
    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 0));
    // Checked apart from the contents, since the expected file is there but has no bytes.
    EXPECT_TRUE(brisko.exists("descript.ion"));
    EXPECT_EQ(brisko.get("descript.ion"), "");
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

TEST(Run, CountsOneArchiveInTheSingular) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME1.ZIP", standin_archive("Text\r\n"));
    // Counted as a file but not as an archive, which keeps the two totals apart: 2 and 1.
    brisko.put("NOTES.TXT", "x");
    // "archive-file" in the singular for exactly one.
    EXPECT_TRUE(ran_normally(brisko.run({}), 2, 1));
}

TEST(Run, ProgressIsShownOnATerminalOnly) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME1.ZIP", standin_archive("One\r\n"));
    brisko.put("GAME3.ZIP", standin_archive("Three\r\n"));
    RunResult piped = brisko.run({});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    // Progress is written as "[1/2] NAME", so a single bracket in the piped output would give it
    // away.
    EXPECT_EQ(piped.out.find('['), std::string::npos);

    // The Windows console has tests of its own, through the text handed to
    // WriteConsoleW.
    if (!pseudo_terminals) return;
    if (!have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    // The first run described both archives; with its file left in place the second would select
    // nothing and have no progress to show.
    std::filesystem::remove(brisko.archives() / "descript.ion");
    // Standard output goes to a file; only standard error is the terminal.
    std::string command = (brisko.bin() / "brisko").string() + " >out.txt";
    // script gives the command a pseudo terminal and passes on what appears there, so shown.out
    // holds the progress text. It runs in the archive directory, which is where the shell creates
    // out.txt.
    RunResult shown =
        run_command({"script", "-qec", command, "/dev/null"}, brisko.archives(),
                    {{"PATH", brisko.bin().string() + path_list_separator + system_path}});
    EXPECT_NE(shown.out.find("[1/2] GAME1.ZIP"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("[2/2] GAME3.ZIP"), std::string::npos) << shown.out;
    // Carriage return and erase to the end of the line: the progress line is wiped from the
    // terminal, not left standing.
    EXPECT_NE(shown.out.rfind("\r\x1b[K"), std::string::npos) << shown.out;
    std::string out = brisko.get("out.txt");
    EXPECT_EQ(out.find("GAME1"), std::string::npos) << out;
    // The statistics still reach standard output, so the missing GAME1 above is not just an empty
    // file.
    EXPECT_NE(out.find("2 archive-files processed by brisko."), std::string::npos) << out;
}

} // namespace
} // namespace brisko::test
