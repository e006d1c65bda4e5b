// The catalogue end to end: which brisko.ini a run reads, how its lines become
// archiver rows and refuse what does not fit, where an archiver is searched
// for (never in the archive directory), and which entries of the directory get
// a record and which row unpacks them.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "catalogue.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;
using namespace catalogue;

// The file that make_tagging_archiver made at path.
std::string tagged(const fs::path& path) {
    return path.string() + program_suffix;
}

// A PATH of these entries, ROOT replaced, and the system's own directories.
std::string path_of(const Brisko& brisko, const std::vector<std::string>& entries) {
    std::string list;
    for (const auto& entry : entries)
        list += replace_root(brisko, entry) + path_list_separator;
    return list + system_path;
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
    put_entries_that_are_no_files(brisko);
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
    if (symbolic_links) fs::create_symlink(brisko.bin() / "brisko", elsewhere / "brisko");
    // Decoys beside the link and in the archive directory.
    write_file(elsewhere / "brisko.ini", "nosuch ZIP\n");
    brisko.put("brisko.ini", "nosuch ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    struct Start {
        std::string label;
        std::vector<std::string> argv;
        Environment env;
    };
    std::vector<Start> starts{
        {"through PATH",
         {"brisko"},
         {{"PATH", path_of(brisko, {elsewhere.string(), brisko.bin().string()})}}},
    };
    // Windows users start a program, not a link to one.
    if (symbolic_links)
        starts.insert(starts.begin(), {"through the link", {(elsewhere / "brisko").string()}, {}});
    for (const auto& start : starts) {
        SCOPED_TRACE(start.label);
        fs::remove(brisko.archives() / "descript.ion");
        fs::remove(brisko.standin_log());
        RunResult result = brisko.run_program(start.argv, start.env);
        EXPECT_TRUE(ran_normally(result, 2, 1));
        EXPECT_EQ(
            brisko.standin_calls(),
            std::vector<std::string>{call({"-real", parent_prefix + "GAME.ZIP", "file_id.diz"})});
        EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game")}));
    }
}

TEST_P(CatalogueIniFailure, StopsWithItsMessage) {
    const IniFailure& c = GetParam();
    Brisko brisko;
    put_lookalike_programs(brisko);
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

std::vector<IniFailure> ini_failures() {
    std::vector<IniFailure> cases{
        IniFailure{"unknown", "nosuch ZIP -x\n", "Cannot find nosuch from brisko.ini!\n"},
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
                   "Too long a switch in line 2 of brisko.ini! At most 9 characters.\n"}};
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueIniFailure, ::testing::ValuesIn(ini_failures()),
                         by_label);

TEST(CatalogueRows, LimitsHoldAtTheirEdge) {
    Brisko brisko;
    const std::string program(79, 's');
    fs::copy_file(brisko.bin() / ("standin" + program_suffix),
                  brisko.bin() / (program + program_suffix));
    // Sixteen lines; the last holds the longest fields, and a fourth switch
    // too long for any field that is ignored as every fourth switch is.
    brisko.write_ini(repeated("standin ARJ -r\n", 15) + program +
                     " ABCD -12345678 -abcdefgh -ABCDEFGH -zzzzzzzzzzzzzz\n");
    brisko.put("GAME.ABCD", standin_archive("Game\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.standin_calls(),
              std::vector<std::string>{call({"-12345678", "-abcdefgh", "-ABCDEFGH",
                                             parent_prefix + "GAME.ABCD", "file_id.diz"})});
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
    std::vector<std::string> names{"ALPHA.ZIP", "bravo.zip",   "CHARLIE.Zi", "DELTA.TXT",
                                   "ECHO.ZIPX", "FOXTROT.ARJ", "README"};
    std::vector<std::string> calls{call({"-r4", parent_prefix + "ALPHA.ZIP", "file_id.diz"}),
                                   call({"-r5", parent_prefix + "CHARLIE.Zi", "file_id.diz"}),
                                   call({"-r0", parent_prefix + "FOXTROT.ARJ", "file_id.diz"}),
                                   call({parent_prefix + "README", "file_id.diz"})};
    std::vector<std::string> lines{
        "ALPHA.ZIP " + cell("ALPHA.ZIP text"), "CHARLIE.Zi " + cell("CHARLIE.Zi text"),
        "FOXTROT.ARJ " + cell("FOXTROT.ARJ text"), "README " + cell("README text")};
    if (trailing_dots_kept) {
        names.push_back("TRAIL.");
        calls.push_back(call({parent_prefix + "TRAIL.", "file_id.diz"}));
        lines.push_back("TRAIL. " + cell("TRAIL. text"));
    }
    calls.push_back(call({"-r4", parent_prefix + "bravo.zip", "file_id.diz"}));
    lines.push_back("bravo.zip " + cell("bravo.zip text"));
    for (const auto& name : names)
        brisko.put(name, standin_archive(name + " text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(
        ran_normally(result, static_cast<int>(names.size()), static_cast<int>(calls.size())));
    EXPECT_EQ(brisko.standin_calls(), calls);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines(lines));
}

TEST(CatalogueProgram, BareNameIsFoundOnPathAsAnAbsoluteRegularExecutable) {
    Brisko brisko;
    // Earlier PATH entries hold an empty entry, a directory and a file
    // without execute permission of the same name (on Windows, files that
    // are no program: without .exe, or a batch file); none of them is taken.
    fs::create_directories(brisko.root() / "first" / ("unpack" + program_suffix));
    fs::create_directory(brisko.root() / "second");
    make_lookalikes_of_a_program(brisko, brisko.root() / "second" / "unpack");
    fs::create_directory(brisko.root() / "third");
    make_tagging_archiver(brisko, brisko.root() / "third" / "unpack");
    brisko.write_ini("unpack ZIP -x\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    RunResult result = brisko.run({}, {{"PATH", path_of(brisko, {"ROOT" + separator + "first", "",
                                                                 "ROOT" + separator + "second",
                                                                 "ROOT" + separator + "third"})}});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(programs_run(brisko),
              std::vector<std::string>{tagged(brisko.root() / "third" / "unpack")});
    EXPECT_EQ(brisko.standin_calls(),
              std::vector<std::string>{call({"-x", parent_prefix + "GAME.ZIP", "file_id.diz"})});
}

TEST(CatalogueProgram, CompanionBesideBriskoIsFoundAfterPath) {
    // cron's PATH does not lead to where brisko is installed; a program
    // installed beside it (brisko-diz) is still found there. A program of the
    // same name on PATH comes first.
    Brisko brisko;
    make_tagging_archiver(brisko, brisko.bin() / "unpack");
    brisko.write_ini("unpack ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    RunResult beside = brisko.run({}, {{"PATH", path_of(brisko, {})}});
    EXPECT_TRUE(ran_normally(beside, 1, 1)) << beside.out;
    EXPECT_EQ(programs_run(brisko), std::vector<std::string>{tagged(brisko.bin() / "unpack")});

    fs::create_directory(brisko.root() / "tools");
    make_tagging_archiver(brisko, brisko.root() / "tools" / "unpack");
    fs::remove(brisko.archives() / "descript.ion");
    RunResult on_path = brisko.run({}, {{"PATH", path_of(brisko, {"ROOT" + separator + "tools"})}});
    EXPECT_TRUE(ran_normally(on_path, 1, 1)) << on_path.out;
    EXPECT_EQ(programs_run(brisko).back(), tagged(brisko.root() / "tools" / "unpack"));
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

    RunResult result = brisko.run({}, {{"PATH", path_of(brisko, {".", parent_prefix + "tools"})}});
    EXPECT_EQ(result.out, "Cannot find unpack from brisko.ini!\n"
                          "Failed to initialize! Program terminated.\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(programs_run(brisko).empty());
}

TEST(CatalogueProgram, LookalikeInTheArchiveDirectoryNeverRuns) {
    Brisko brisko;
    // An upload named like the configured archiver: it would note itself
    // among the programs run.
    make_tagging_archiver(brisko, brisko.archives() / "standin2");
    brisko.write_ini("standin2 ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    auto before = brisko.files();

    // Not on PATH: empty PATH entries do not stand for the current directory.
    RunResult missing = brisko.run(
        {},
        {{"PATH", path_of(brisko, {"", "ROOT" + separator + "bin", ""}) + path_list_separator}});
    EXPECT_EQ(missing.out, "Cannot find standin2 from brisko.ini!\n" + failed_init);
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(brisko.files(), before);
    EXPECT_TRUE(programs_run(brisko).empty());

    // On PATH as well: the one on PATH runs.
    make_tagging_archiver(brisko, brisko.bin() / "standin2");
    RunResult found = brisko.run({});
    EXPECT_TRUE(ran_normally(found, 2, 1));
    EXPECT_EQ(programs_run(brisko), std::vector<std::string>{tagged(brisko.bin() / "standin2")});
}

TEST(CatalogueProgram, NameWithSlashIsTakenAsWritten) {
    struct Written {
        std::string line;
        std::string program; // the file it must run
    };
    const std::string in_archives = "ROOT" + separator + "archives" + separator + "tools" +
                                    separator + "unpack" + program_suffix;
    const std::string elsewhere =
        "ROOT" + separator + "elsewhere" + separator + "unpack" + program_suffix;
    const std::vector<Written> cases{
        {"tools/unpack ZIP\n", in_archives},
        {"./tools/unpack ZIP\n", in_archives},
        {".." + separator + "elsewhere" + separator + "unpack ZIP\n", elsewhere},
        {"ROOT" + separator + "elsewhere" + separator + "unpack ZIP\n", elsewhere},
        // The system's own separator, and the program named whole (on
        // Windows a backslash and .exe; on POSIX the cases above again).
        {"tools" + separator + "unpack ZIP\n", in_archives},
        {"." + separator + "tools" + separator + "unpack" + program_suffix + " ZIP\n", in_archives},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Brisko brisko;
        fs::create_directory(brisko.archives() / "tools");
        fs::create_directory(brisko.root() / "elsewhere");
        make_tagging_archiver(brisko, brisko.archives() / "tools" / "unpack");
        make_tagging_archiver(brisko, brisko.root() / "elsewhere" / "unpack");
        // A program of that name on PATH is not what the line means.
        make_tagging_archiver(brisko, brisko.bin() / "unpack");
        const std::string line = replace_root(brisko, c.line);
        brisko.write_ini(line);
        brisko.put("GAME.ZIP", standin_archive("Game\n"));

        RunResult result = brisko.run({});
        // The scratch directory may lie deep enough that its absolute name
        // does not fit a row: then that is what the run must say.
        if (line.find(' ') > 79) {
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.out, "Too long a program name in line 1 of brisko.ini! At most 79 "
                                  "characters.\nFailed to initialize! Program terminated.\n");
            EXPECT_TRUE(programs_run(brisko).empty());
            continue;
        }
        EXPECT_TRUE(ran_normally(result, 1, 1));
        auto programs = programs_run(brisko);
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_TRUE(fs::path(programs[0]).is_absolute()) << programs[0];
        EXPECT_TRUE(fs::equivalent(programs[0], replace_root(brisko, c.program))) << programs[0];
    }
}

} // namespace
} // namespace brisko::test
