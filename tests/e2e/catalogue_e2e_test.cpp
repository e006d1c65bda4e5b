// The catalogue end to end: which brisko.ini a run reads, how its lines become
// archiver rows and refuse what does not fit, where an archiver is searched
// for (never in the archive directory), and which entries of the directory get
// a record and which row unpacks them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

const std::string failed_init = "Failed to initialize! Program terminated.\n";
const std::string work_dir = "ROOT/archives/" + work_pattern;

// A line of the stand-in's log: run inside the work directory with these
// arguments.
std::string call(const std::vector<std::string>& arguments) {
    std::string line = work_dir;
    for (const auto& argument : arguments)
        line += " [" + argument + "]";
    return line;
}

// An archiver that notes the path it was started by in ROOT/programs.log and
// then does what the stand-in does.
void make_tagging_archiver(const Brisko& brisko, const fs::path& path) {
    make_executable(path, replace_root(brisko, "#!/bin/sh\n"
                                               "printf '%s\\n' \"$0\" >> 'ROOT/programs.log'\n"
                                               "exec 'ROOT/bin/standin' \"$@\"\n"));
}

std::vector<std::string> programs_run(const Brisko& brisko) {
    std::vector<std::string> lines;
    std::string text = read_file(brisko.root() / "programs.log");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(CatalogueIni, MissingIniStopsTheRunBeforeAnyWork) {
    Brisko brisko;
    fs::remove(brisko.bin() / "brisko.ini");
    // One in the archive directory is an uploaded file, never the table.
    brisko.put("brisko.ini", "standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("descript.ion", "NOTES.TXT Notes\r\n");
    auto before = brisko.files();

    RunResult result = brisko.run({});
    EXPECT_EQ(result.out, "Could not open brisko.ini!\n" + failed_init);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.files(), before);
    EXPECT_TRUE(brisko.standin_calls().empty());
}

TEST(CatalogueIni, EmptyDirectoryIsReportedBeforeTheIniIsRead) {
    Brisko brisko;
    fs::remove(brisko.bin() / "brisko.ini");
    fs::create_directory(brisko.archives() / "SUBDIR.ZIP");
    brisko.put(".hidden.zip", standin_archive("Hidden\n"));
    brisko.put("BAD\x01.ZIP", standin_archive("Control\n"));
    fs::create_symlink("nowhere.zip", brisko.archives() / "DANGLE.ZIP");
    auto before = brisko.files();

    RunResult result = brisko.run({});
    EXPECT_EQ(result.out, "There are no files in current directory!\n" + failed_init);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.files(), before);
}

TEST(CatalogueIni, WithoutRowsNothingIsSelected) {
    // An empty file, and one that a Ctrl-Z ends before its first line.
    for (const std::string& ini : {std::string(), std::string("\x1Anosuch ZIP\n")}) {
        SCOPED_TRACE(::testing::PrintToString(ini));
        Brisko brisko;
        brisko.write_ini(ini);
        brisko.put("GAME.ZIP", standin_archive("Game\n"));
        brisko.put("README", standin_archive("Readme\n"));
        brisko.put("NOTES.TXT", "notes");

        RunResult result = brisko.run({});
        EXPECT_TRUE(ran_normally(result, 3, 0));
        EXPECT_EQ(brisko.get("descript.ion"), "");
        EXPECT_TRUE(brisko.exists("descript.ion"));
        EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
        EXPECT_TRUE(brisko.standin_calls().empty());
    }
}

TEST(CatalogueIni, FoundBesideTheRealExecutableWhateverItWasStartedBy) {
    Brisko brisko;
    brisko.write_ini("standin ZIP -real\n");
    fs::path elsewhere = brisko.root() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_symlink(brisko.bin() / "brisko", elsewhere / "brisko");
    // Decoys beside the link and in the archive directory.
    write_file(elsewhere / "brisko.ini", "nosuch ZIP\n");
    brisko.put("brisko.ini", "nosuch ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    struct Start {
        std::string label;
        std::vector<std::string> argv;
        Environment env;
    };
    const std::vector<Start> starts{
        {"through the link", {(elsewhere / "brisko").string()}, {}},
        {"through PATH",
         {"brisko"},
         {{"PATH", elsewhere.string() + ":" + brisko.bin().string() + ":/usr/bin:/bin"}}},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.label);
        fs::remove(brisko.archives() / "descript.ion");
        fs::remove(brisko.standin_log());
        RunResult result = brisko.run_program(start.argv, start.env);
        EXPECT_TRUE(ran_normally(result, 2, 1));
        EXPECT_EQ(brisko.standin_calls(),
                  std::vector<std::string>{call({"-real", "../GAME.ZIP", "file_id.diz"})});
        EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game")}));
    }
}

// An initialisation that fails on brisko.ini: the message, the closing line,
// status 255, and the directory exactly as it was.
struct IniFailure {
    std::string label;
    std::string ini;     // ROOT stands for the scratch root
    std::string message; // before "Failed to initialize!"
    Environment env = {};
};

void PrintTo(const IniFailure& c, std::ostream* os) {
    *os << c.label;
}

class CatalogueIniFailure : public ::testing::TestWithParam<IniFailure> {};

TEST_P(CatalogueIniFailure, StopsWithItsMessage) {
    const IniFailure& c = GetParam();
    Brisko brisko;
    // Lookalikes on PATH that are no programs, or are named by what no
    // search may take.
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / "stand*");
    write_file(brisko.bin() / "plain", read_file(brisko.bin() / "standin"));
    fs::permissions(brisko.bin() / "plain", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::create_directory(brisko.bin() / "subdir");
    fs::create_directory(brisko.bin() / "sub");
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / "sub" / "standin");

    brisko.write_ini(replace_root(brisko, c.ini));
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes\r\n");
    auto before = brisko.files();

    Environment env;
    for (const auto& [name, value] : c.env)
        env.emplace_back(name, replace_root(brisko, value));
    RunResult result = brisko.run({}, env);
    EXPECT_EQ(result.out, c.message + failed_init);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.files(), before);
    EXPECT_TRUE(brisko.standin_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueIniFailure,
    ::testing::Values(
        IniFailure{"unknown", "nosuch ZIP -x\n", "Cannot find nosuch from brisko.ini!\n"},
        IniFailure{"unknown_after_good_rows", "standin ZIP\nstandin ARJ\nnosuch LZH\n",
                   "Cannot find nosuch from brisko.ini!\n"},
        IniFailure{"unknown_last_line_without_line_feed", "standin ZIP\nnosuch",
                   "Cannot find nosuch from brisko.ini!\n"},
        IniFailure{"empty_line_between_good_ones", "standin ZIP\n\nstandin ARJ\n",
                   "Cannot find \n from brisko.ini!\n"},
        IniFailure{"empty_line_crlf", "standin ZIP\r\n\r\nstandin ARJ\r\n",
                   "Cannot find \n from brisko.ini!\n"},
        IniFailure{"line_without_blank", "standin\nstandin ZIP\n",
                   "Cannot find standin\n from brisko.ini!\n"},
        IniFailure{"tab_does_not_end_the_program", "standin\tZIP\n",
                   "Cannot find standin\tZIP\n from brisko.ini!\n"},
        IniFailure{"line_beginning_with_blank", " ZIP -x\n", "Cannot find  from brisko.ini!\n"},
        // The blank shifts every field, but the line names no program, and
        // that is what it is reported for.
        IniFailure{"line_beginning_with_blank_shifts_fields", " standin ZIP\n",
                   "Cannot find  from brisko.ini!\n"},
        IniFailure{"wildcard", "stand* ZIP\n", "Cannot find stand* from brisko.ini!\n"},
        IniFailure{"not_executable", "plain ZIP\n", "Cannot find plain from brisko.ini!\n"},
        IniFailure{"directory", "subdir ZIP\n", "Cannot find subdir from brisko.ini!\n"},
        IniFailure{"slash_name_not_searched_on_path", "sub/standin ZIP\n",
                   "Cannot find sub/standin from brisko.ini!\n"},
        IniFailure{"seventeen_lines", repeated("standin ZIP\n", 16) + "standin ARJ\n",
                   "Too many lines in brisko.ini! Line 17 is over the limit of 16.\n"},
        IniFailure{"seventeenth_line_empty", repeated("standin ZIP\n", 16) + "\n",
                   "Too many lines in brisko.ini! Line 17 is over the limit of 16.\n"},
        IniFailure{"program_too_long", "standin ZIP\n" + std::string(80, 'p') + " ARJ\n",
                   "Too long a program name in line 2 of brisko.ini! At most 79 characters.\n"},
        IniFailure{"program_too_long_last_line", "standin ZIP\n" + std::string(80, 'p'),
                   "Too long a program name in line 2 of brisko.ini! At most 79 characters.\n"},
        IniFailure{"extension_too_long", "standin ZIP\nstandin ARJ\nstandin ABCDE\n",
                   "Too long an extension in line 3 of brisko.ini! At most 4 characters.\n"},
        IniFailure{"first_switch_too_long", "standin ZIP -123456789\n",
                   "Too long a switch in line 1 of brisko.ini! At most 9 characters.\n"},
        IniFailure{"third_switch_too_long", "standin ARJ\nstandin ZIP -a -b -123456789 -y\n",
                   "Too long a switch in line 2 of brisko.ini! At most 9 characters.\n"}),
    [](const auto& info) { return info.param.label; });

TEST(CatalogueRows, LimitsHoldAtTheirEdge) {
    Brisko brisko;
    const std::string program(79, 's');
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / program);
    // Sixteen lines; the last holds the longest fields, and a fourth switch
    // too long for any field that is ignored as every fourth switch is.
    brisko.write_ini(repeated("standin ARJ -r\n", 15) + program +
                     " ABCD -12345678 -abcdefgh -ABCDEFGH -zzzzzzzzzzzzzz\n");
    brisko.put("GAME.ABCD", standin_archive("Game\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.standin_calls(),
              std::vector<std::string>{
                  call({"-12345678", "-abcdefgh", "-ABCDEFGH", "../GAME.ABCD", "file_id.diz"})});
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ABCD " + cell("Game")}));
}

TEST(CatalogueRows, ExtensionPicksTheLastMatchingRowWholeAndWithoutCase) {
    Brisko brisko;
    // Row 6, the last line without blank or line feed, has the empty extension.
    brisko.write_ini("standin ARJ -r0\n"
                     "standin ZIP -r1\n"
                     "standin LZH -r2\n"
                     "standin ARC -r3\n"
                     "standin zip -r4\n"
                     "standin ZI -r5\n"
                     "standin");
    const std::vector<std::string> names{"ALPHA.ZIP", "bravo.zip",   "CHARLIE.Zi", "DELTA.TXT",
                                         "ECHO.ZIPX", "FOXTROT.ARJ", "README",     "TRAIL."};
    for (const auto& name : names)
        brisko.put(name, standin_archive(name + " text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 8, 6));
    EXPECT_EQ(brisko.standin_calls(), (std::vector<std::string>{
                                          call({"-r4", "../ALPHA.ZIP", "file_id.diz"}),
                                          call({"-r5", "../CHARLIE.Zi", "file_id.diz"}),
                                          call({"-r0", "../FOXTROT.ARJ", "file_id.diz"}),
                                          call({"../README", "file_id.diz"}),
                                          call({"../TRAIL.", "file_id.diz"}),
                                          call({"-r4", "../bravo.zip", "file_id.diz"}),
                                      }));
    EXPECT_EQ(
        brisko.get("descript.ion"),
        crlf_lines({"ALPHA.ZIP " + cell("ALPHA.ZIP text"), "CHARLIE.Zi " + cell("CHARLIE.Zi text"),
                    "FOXTROT.ARJ " + cell("FOXTROT.ARJ text"), "README " + cell("README text"),
                    "TRAIL. " + cell("TRAIL. text"), "bravo.zip " + cell("bravo.zip text")}));
}

TEST(CatalogueProgram, BareNameIsFoundOnPathAsAnAbsoluteRegularExecutable) {
    Brisko brisko;
    // Earlier PATH entries hold an empty entry, a directory and a file
    // without execute permission of the same name; none of them is taken.
    fs::create_directories(brisko.root() / "first" / "unpack");
    fs::create_directory(brisko.root() / "second");
    write_file(brisko.root() / "second" / "unpack", "#!/bin/sh\ntouch ../NOT-RUN\n");
    fs::create_directory(brisko.root() / "third");
    make_tagging_archiver(brisko, brisko.root() / "third" / "unpack");
    brisko.write_ini("unpack ZIP -x\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    RunResult result = brisko.run(
        {}, {{"PATH", replace_root(brisko, "ROOT/first::ROOT/second:ROOT/third:/usr/bin:/bin")}});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(programs_run(brisko),
              std::vector<std::string>{(brisko.root() / "third" / "unpack").string()});
    EXPECT_EQ(brisko.standin_calls(),
              std::vector<std::string>{call({"-x", "../GAME.ZIP", "file_id.diz"})});
}

TEST(CatalogueProgram, CompanionBesideBriskoIsFoundAfterPath) {
    // cron's PATH does not lead to where brisko is installed; a program
    // installed beside it (brisko-diz) is still found there. A program of the
    // same name on PATH comes first.
    Brisko brisko;
    make_tagging_archiver(brisko, brisko.bin() / "unpack");
    brisko.write_ini("unpack ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    RunResult beside = brisko.run({}, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_TRUE(ran_normally(beside, 1, 1)) << beside.out;
    EXPECT_EQ(programs_run(brisko), std::vector<std::string>{(brisko.bin() / "unpack").string()});

    fs::create_directory(brisko.root() / "tools");
    make_tagging_archiver(brisko, brisko.root() / "tools" / "unpack");
    fs::remove(brisko.archives() / "descript.ion");
    RunResult on_path =
        brisko.run({}, {{"PATH", replace_root(brisko, "ROOT/tools:/usr/bin:/bin")}});
    EXPECT_TRUE(ran_normally(on_path, 1, 1)) << on_path.out;
    EXPECT_EQ(programs_run(brisko).back(), (brisko.root() / "tools" / "unpack").string());
}

TEST(CatalogueProgram, RelativePathEntriesAreNeverSearched) {
    // "." and "../tools" both lead through the archive directory, whose
    // files are uploads.
    Brisko brisko;
    fs::create_directory(brisko.root() / "tools");
    make_tagging_archiver(brisko, brisko.root() / "tools" / "unpack");
    make_tagging_archiver(brisko, brisko.archives() / "unpack");
    brisko.write_ini("unpack ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    RunResult result = brisko.run({}, {{"PATH", ".:../tools:/usr/bin:/bin"}});
    EXPECT_EQ(result.out, "Cannot find unpack from brisko.ini!\n"
                          "Failed to initialize! Program terminated.\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(programs_run(brisko).empty());
}

TEST(CatalogueProgram, LookalikeInTheArchiveDirectoryNeverRuns) {
    Brisko brisko;
    // An upload named like the configured archiver.
    make_executable(
        brisko.archives() / "standin2",
        replace_root(brisko, "#!/bin/sh\ntouch 'ROOT/PWNED'\nexec 'ROOT/bin/standin' \"$@\"\n"));
    brisko.write_ini("standin2 ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    auto before = brisko.files();

    // Not on PATH: empty PATH entries do not stand for the current directory.
    RunResult missing =
        brisko.run({}, {{"PATH", replace_root(brisko, ":ROOT/bin::/usr/bin:/bin:")}});
    EXPECT_EQ(missing.out, "Cannot find standin2 from brisko.ini!\n" + failed_init);
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(brisko.files(), before);
    EXPECT_FALSE(fs::exists(brisko.root() / "PWNED"));

    // On PATH as well: the one on PATH runs.
    make_tagging_archiver(brisko, brisko.bin() / "standin2");
    RunResult found = brisko.run({});
    EXPECT_TRUE(ran_normally(found, 2, 1));
    EXPECT_EQ(programs_run(brisko), std::vector<std::string>{(brisko.bin() / "standin2").string()});
    EXPECT_FALSE(fs::exists(brisko.root() / "PWNED"));
}

TEST(CatalogueProgram, NameWithSlashIsTakenAsWritten) {
    struct Written {
        std::string line;
        std::string program; // the file it must run
    };
    const std::vector<Written> cases{{"tools/unpack ZIP\n", "ROOT/archives/tools/unpack"},
                                     {"./tools/unpack ZIP\n", "ROOT/archives/tools/unpack"},
                                     {"ROOT/elsewhere/unpack ZIP\n", "ROOT/elsewhere/unpack"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Brisko brisko;
        fs::create_directory(brisko.archives() / "tools");
        fs::create_directory(brisko.root() / "elsewhere");
        make_tagging_archiver(brisko, brisko.archives() / "tools" / "unpack");
        make_tagging_archiver(brisko, brisko.root() / "elsewhere" / "unpack");
        // A program of that name on PATH is not what the line means.
        make_tagging_archiver(brisko, brisko.bin() / "unpack");
        brisko.write_ini(replace_root(brisko, c.line));
        brisko.put("GAME.ZIP", standin_archive("Game\n"));

        RunResult result = brisko.run({});
        EXPECT_TRUE(ran_normally(result, 1, 1));
        auto programs = programs_run(brisko);
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].front(), '/') << programs[0];
        EXPECT_TRUE(fs::equivalent(programs[0], replace_root(brisko, c.program))) << programs[0];
    }
}

TEST(CatalogueScan, OnlyDescribableEntriesGetRecords) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    const std::string long_name = std::string(200, 'L') + ".ZIP";
    brisko.put("GOOD.ZIP", standin_archive("Good\n"));
    brisko.put(long_name, standin_archive("Long\n"));
    brisko.put("\x8E\x99.ZIP", standin_archive("Umlaut\n"));
    brisko.put("README", standin_archive("No row for an empty extension\n"));
    fs::create_symlink("GOOD.ZIP", brisko.archives() / "LINK.ZIP");
    // Names a line of descript.ion cannot hold, and entries that are not
    // (links to) regular files.
    for (const std::string name :
         {".HIDDEN.ZIP", "CTRL\x01.ZIP", "TAB\t.ZIP", "NL\n.ZIP", "DEL\x7F.ZIP", "QUO\"TE.ZIP"})
        brisko.put(name, standin_archive("Left out\n"));
    fs::create_directory(brisko.archives() / "SUBDIR.ZIP");
    fs::create_symlink("nowhere.zip", brisko.archives() / "DANGLE.ZIP");
    fs::create_symlink("SUBDIR.ZIP", brisko.archives() / "DIRLINK.ZIP");
    fs::path fifo = brisko.archives() / "FIFO.ZIP";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    RunResult result = brisko.run({});
    struct stat info {};
    EXPECT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    fs::remove(fifo);

    EXPECT_TRUE(ran_normally(result, 5, 4));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({"../GOOD.ZIP", "file_id.diz"}),
                                        call({"../LINK.ZIP", "file_id.diz"}),
                                        call({"../" + long_name, "file_id.diz"}),
                                        call({"../\x8E\x99.ZIP", "file_id.diz"})}));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GOOD.ZIP " + cell("Good"), "LINK.ZIP " + cell("Good"),
                          long_name + " " + cell("Long"), "\x8E\x99.ZIP " + cell("Umlaut")}));
    EXPECT_EQ(brisko.get("NL\n.ZIP"), standin_archive("Left out\n"));
    EXPECT_EQ(fs::read_symlink(brisko.archives() / "DANGLE.ZIP"), "nowhere.zip");
}

} // namespace
} // namespace brisko::test
