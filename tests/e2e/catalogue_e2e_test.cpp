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
    EXPECT_EQ(result.err, expand(brisko, "brisko.ini: cannot open {BIN}" + separator +
                                             "brisko.ini: " + no_such_file + "\n"));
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
    // An empty file, one that a Ctrl-Z ends before its first line, and one
    // of comments.
    for (const std::string& ini :
         {std::string(), std::string("\x1Anosuch ZIP\n"), std::string("# no archivers yet\n\n")}) {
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

    Environment env{{"PATH", replace_root(brisko, test_path)}};
    for (const auto& [name, value] : c.env)
        env.emplace_back(name, replace_root(brisko, value));
    RunResult result = brisko.run({}, env);
    EXPECT_EQ(result.out, c.message + failed_init);
    EXPECT_EQ(result.err, expand(brisko, c.err));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.files(), before);
    EXPECT_TRUE(brisko.standin_calls().empty());
}

std::vector<IniFailure> ini_failures() {
    const std::string written = "ROOT" + separator + "archives" + separator + "sub" + separator +
                                "standin: " + no_program_there;
    std::vector<IniFailure> cases{
        not_found_on_path("unknown", "nosuch"),
        IniFailure{"unknown_after_comments", "# Archivers\n\nnosuch ZIP\r\n",
                   "Cannot find nosuch from brisko.ini!\n",
                   "brisko.ini: line 3 \"nosuch ZIP\": " + not_on_path("nosuch") + "\n"},
        IniFailure{"wildcard", "stand* ZIP\n", "Cannot find stand* from brisko.ini!\n",
                   "brisko.ini: line 1 \"stand* ZIP\": stand*: a name with *, ? or [ is never "
                   "looked for\n"},
        IniFailure{"slash_name_not_searched_on_path", "sub/standin ZIP\n",
                   "Cannot find sub/standin from brisko.ini!\n",
                   "brisko.ini: line 1 \"sub/standin ZIP\": " + written + "\n"},
        IniFailure{"seventeen_lines", repeated("standin ZIP\n", 16) + "standin ARJ\n",
                   "Too many lines in brisko.ini! Line 17 is over the limit of 16.\n", ""},
        // Comments take no row, but the message counts the file's lines.
        IniFailure{"seventeen_rows_among_comments",
                   "# Archivers\n" + repeated("standin ZIP\n", 16) + "\nstandin ARJ\n",
                   "Too many lines in brisko.ini! Line 19 is over the limit of 16.\n", ""},
        IniFailure{"program_too_long", "standin ZIP\n" + std::string(80, 'p') + " ARJ\n",
                   "Too long a program name in line 2 of brisko.ini! At most 79 characters.\n", ""},
        IniFailure{"program_too_long_last_line", "standin ZIP\n" + std::string(80, 'p'),
                   "Too long a program name in line 2 of brisko.ini! At most 79 characters.\n", ""},
        IniFailure{"extension_too_long", "standin ZIP\nstandin ARJ\nstandin ABCDE\n",
                   "Too long an extension in line 3 of brisko.ini! At most 4 characters.\n", ""},
        IniFailure{"first_switch_too_long", "standin ZIP -123456789\n",
                   "Too long a switch in line 1 of brisko.ini! At most 9 characters.\n", ""},
        IniFailure{"third_switch_too_long",
                   "; table\nstandin ARJ\nstandin ZIP -a -b -123456789 -y\n",
                   "Too long a switch in line 3 of brisko.ini! At most 9 characters.\n", ""}};
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueIniFailure, ::testing::ValuesIn(ini_failures()),
                         by_label);

// A brisko.ini that loads, however it is written: comments and blank lines
// are no rows, a byte-order mark and carriage returns are no part of a line,
// and a line that gives no row is named on standard error and left out while
// the other rows describe their archives.
struct IniText : Labelled<IniText> {
    std::string ini;
    std::string err; // expanded
    std::vector<std::string> described;
};

class CatalogueIniText : public ::testing::TestWithParam<IniText> {};

TEST_P(CatalogueIniText, LoadsWhatItMeans) {
    const IniText& c = GetParam();
    Brisko brisko;
    brisko.write_ini(c.ini);
    brisko.put("DOC.ARJ", standin_archive("Doc\n"));
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("README", standin_archive("Readme\n"));

    RunResult result = brisko.run({}, {{"PATH", replace_root(brisko, test_path)}});
    EXPECT_TRUE(ran_normally(result, 3, static_cast<int>(c.described.size())));
    EXPECT_EQ(result.err, expand(brisko, c.err));
    std::vector<std::string> lines;
    for (const auto& name : c.described)
        lines.push_back(name + " " + cell(name == "DOC.ARJ" ? "Doc" : "Game"));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines(lines));
}

std::string left_out(int number, const std::string& line, const std::string& why) {
    return "brisko.ini: left out line " + std::to_string(number) + " \"" + line + "\": " + why +
           "\n";
}

const std::string both[] = {"DOC.ARJ", "GAME.ZIP"};
const std::string no_extension = "no blank after the program, so no extension";

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueIniText,
    ::testing::Values(
        IniText{{"comments_and_blank_lines"},
                "# Archivers\n; and more\n\n   \n\t# indented\nstandin ZIP\n  ; x\nstandin ARJ\n",
                "",
                {both[0], both[1]}},
        // As Notepad writes it: a byte-order mark and CR LF.
        IniText{{"byte_order_mark"},
                "\xEF\xBB\xBFstandin ZIP\r\nstandin ARJ\r\n",
                "",
                {both[0], both[1]}},
        IniText{{"byte_order_mark_before_a_comment"},
                "\xEF\xBB\xBF# table\r\n\r\nstandin ZIP\r\n",
                "",
                {"GAME.ZIP"}},
        IniText{{"empty_last_line"}, "standin ZIP\nstandin ARJ\n\n", "", {both[0], both[1]}},
        IniText{{"blank_last_line_without_line_feed"}, "standin ZIP\n  ", "", {"GAME.ZIP"}},
        IniText{{"double_blank"},
                "standin  ZIP -x\nstandin ARJ\n",
                left_out(1, "standin  ZIP -x",
                         "two blanks after the program leave the extension empty"),
                {"DOC.ARJ"}},
        IniText{{"line_without_blank"},
                "standin\nstandin ARJ\n",
                left_out(1, "standin", no_extension),
                {"DOC.ARJ"}},
        // A last line without a line feed gives no row for files without an
        // extension either.
        IniText{{"last_line_without_blank"},
                "standin ARJ\nstandin",
                left_out(2, "standin", no_extension),
                {"DOC.ARJ"}},
        IniText{{"tab_does_not_end_the_program"},
                "standin\tZIP\nstandin ARJ\n",
                left_out(1, "standin\tZIP",
                         "no blank after the program (a tab does not end it), so no extension"),
                {"DOC.ARJ"}},
        IniText{{"nothing_after_the_program"},
                "standin \r\nstandin ARJ\r\n",
                left_out(1, "standin ", "nothing after the program names an extension"),
                {"DOC.ARJ"}},
        IniText{
            {"line_beginning_with_blank"},
            "standin ARJ\n standin ZIP\n",
            left_out(2, " standin ZIP", "it begins with a blank or a tab, so it names no program"),
            {"DOC.ARJ"}},
        // A comment too long for the line buffer is passed over whole, and the
        // lines after it keep their numbers.
        IniText{{"long_comment"},
                "# " + std::string(1500, 'x') + " ZIP\n\nstandin ZIP\nnosuch ARJ\n",
                left_out(4, "nosuch ARJ", not_on_path("nosuch")),
                {"GAME.ZIP"}},
        // In the file's order, whatever left them out.
        IniText{{"missing_program_and_broken_line"},
                "nosuch ZIP\nstandin  ARJ\nstandin ZIP\n",
                left_out(1, "nosuch ZIP", not_on_path("nosuch")) +
                    left_out(2, "standin  ARJ",
                             "two blanks after the program leave the extension empty"),
                {"GAME.ZIP"}},
        // Nothing but lines that give no row: a table without rows.
        IniText{{"only_broken_lines"},
                "standin\n standin ZIP\n",
                left_out(1, "standin", no_extension) +
                    left_out(2, " standin ZIP",
                             "it begins with a blank or a tab, so it names no program"),
                {}}),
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
    brisko.write_ini("standin ARJ -r0\n"
                     "standin ZIP -r1\n"
                     "standin LZH -r2\n"
                     "standin ARC -r3\n"
                     "standin zip -r4\n"
                     "standin ZI -r5");
    std::vector<std::string> names{"ALPHA.ZIP", "bravo.zip",   "CHARLIE.Zi", "DELTA.TXT",
                                   "ECHO.ZIPX", "FOXTROT.ARJ", "README"};
    // No row has the empty extension: README and TRAIL. are no archives.
    if (trailing_dots_kept) names.push_back("TRAIL.");
    std::vector<std::string> calls{call({"-r4", parent_prefix + "ALPHA.ZIP", "file_id.diz"}),
                                   call({"-r5", parent_prefix + "CHARLIE.Zi", "file_id.diz"}),
                                   call({"-r0", parent_prefix + "FOXTROT.ARJ", "file_id.diz"}),
                                   call({"-r4", parent_prefix + "bravo.zip", "file_id.diz"})};
    std::vector<std::string> lines{
        "ALPHA.ZIP " + cell("ALPHA.ZIP text"), "CHARLIE.Zi " + cell("CHARLIE.Zi text"),
        "FOXTROT.ARJ " + cell("FOXTROT.ARJ text"), "bravo.zip " + cell("bravo.zip text")};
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

    const std::string path = path_of(brisko, {".", parent_prefix + "tools"});
    RunResult result = brisko.run({}, {{"PATH", path}});
    EXPECT_EQ(result.out, "Cannot find unpack from brisko.ini!\n"
                          "Failed to initialize! Program terminated.\n");
    // The line says so, lest a sysop think "." counts.
    EXPECT_EQ(result.err,
              expand(brisko, "brisko.ini: line 1 \"unpack ZIP\": unpack is not on PATH=" + path +
                                 " nor in {BIN}; relative entries of PATH are never searched: . " +
                                 parent_prefix + "tools\n"));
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
