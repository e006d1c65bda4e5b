// Extraction end to end: the archiver's exact argument lists, the work
// directory and what may stand in its place, what counts as the extracted
// file_id.diz, the bytes of the descriptions built from it, and a descript.ion
// that is replaced only when the new one is completely written.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

const std::string work_dir = "ROOT" + separator + "archives" + separator + work_pattern;
const std::string extraction_failed =
    "Error occurred extracting file_id.diz files into temporary directory!\n";

std::string call(const std::vector<std::string>& arguments) {
    std::string line = work_dir;
    for (const auto& argument : arguments)
        line += " [" + argument + "]";
    return line;
}

#ifdef _WIN32
bool is_read_only(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}
#else
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}
#endif

// Entries of the archive directory whose name begins with the prefix.
std::vector<std::string> entries_starting(const Brisko& brisko, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : brisko.files())
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
}

// ---------------------------------------------------------------------------
// Argument lists

struct ArgumentCase : Labelled<ArgumentCase> {
    std::string ini;
    std::vector<std::vector<std::string>> runs; // arguments after argument 0
};

class ExtractionArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ExtractionArguments, RunsTheArchiverWithExactlyTheseLists) {
    const ArgumentCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini(c.ini);
    brisko.put("GAME.ZIP", standin_archive("Game text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    std::vector<std::string> expected;
    for (const auto& arguments : c.runs)
        expected.push_back(call(arguments));
    EXPECT_EQ(brisko.standin_calls(), expected);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game text")}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

const std::vector<std::string> tail{parent_prefix + "GAME.ZIP", "file_id.diz"};

std::vector<std::string> with_tail(std::vector<std::string> switches) {
    switches.insert(switches.end(), tail.begin(), tail.end());
    return switches;
}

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
    brisko.put("Long name.zip", standin_archive("Long\n"));
    brisko.put("a,b.zip", standin_archive("Comma\n"));
    brisko.put("plain.zip", standin_archive("Plain\n"));

    RunResult first = brisko.run({});
    EXPECT_TRUE(ran_normally(first, 3, 3));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({parent_prefix + "Long name.zip", "file_id.diz"}),
                                        call({parent_prefix + "a,b.zip", "file_id.diz"}),
                                        call({parent_prefix + "plain.zip", "file_id.diz"})}));
    const std::string expected =
        crlf_lines({"\"Long name.zip\" " + cell("Long"), "\"a,b.zip\" " + cell("Comma"),
                    "plain.zip " + cell("Plain")});
    EXPECT_EQ(brisko.get("descript.ion"), expected);

    // Read back, every name is described already: nothing is unpacked again
    // and nothing is lost.
    fs::remove(brisko.standin_log());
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
    brisko.put("Game [1995].zip", standin_archive("Bracketed\n"));
    brisko.put("Game 1.zip", standin_archive("Plain\n"));
    // The empty-extension row is the last line, without a line feed.
    brisko.write_ini("standin ZIP\nstandin");
    std::vector<std::string> calls{call({parent_prefix + "Game 1.zip", "file_id.diz"}),
                                   call({"$qwirp$.zip", "file_id.diz"})};
    std::vector<std::string> lines{"\"Game 1.zip\" " + cell("Plain"),
                                   "\"Game [1995].zip\" " + cell("Bracketed")};
#ifndef _WIN32
    brisko.put("Q?.ZIP", standin_archive("Question\n"));
    brisko.put("noext*", standin_archive("Star\n"));
    calls.push_back(call({"$qwirp$.ZIP", "file_id.diz"}));
    calls.push_back(call({"$qwirp$", "file_id.diz"}));
    lines.push_back("Q?.ZIP " + cell("Question"));
    lines.push_back("noext* " + cell("Star"));
#endif

    RunResult result = brisko.run({});
    const int count = static_cast<int>(calls.size());
    EXPECT_TRUE(ran_normally(result, count, count));
    EXPECT_EQ(brisko.standin_calls(), calls);
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines(lines));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The work directory

#ifndef _WIN32
// What an archiver saw of its working directory: mode, owner, and whether
// its parent is the archive directory.
void install_probing_archiver(const Brisko& b) {
    make_executable(b.bin() / "probe",
                    "#!/bin/sh\necho \"$(stat -c '%a %u %d:%i' .) $(basename \"$(pwd -P)\")\" >> '" +
                        (b.root() / "probe.log").string() +
                        "'\nstat -c '%d:%i' '" + b.archives().string() + "' >> '" +
                        (b.root() / "probe.log").string() + "'\nexec '" +
                        (b.bin() / "standin").string() + "' \"$@\"\n");
}

#endif

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

#ifdef _WIN32
// Windows has no mode bits or owners to look at here; a directory of brisko's
// own is one it made and holds open, which the platform tests show. Each run
// still makes one, runs all its archivers in it and removes it.
TEST(ExtractionWorkDirectory, EachRunMakesOneAndRemovesItWithWhatItHolds) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("ALPHA.ZIP", standin_archive("Alpha text\n", {"extra README.TXT", "extradir DOCS"}));
    brisko.put("BRAVO.ZIP", standin_archive("Bravo text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + cell("Alpha text"), "BRAVO.ZIP " + cell("Bravo text")}));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({parent_prefix + "ALPHA.ZIP", "file_id.diz"}),
                                        call({parent_prefix + "BRAVO.ZIP", "file_id.diz"})}));
    // The log's lines begin with the directory each call ran in.
    auto directory = [](const std::string& line) { return line.substr(0, line.find(" [")); };
    auto calls = lines_of(brisko.standin_log());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(directory(calls[0]), directory(calls[1]));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(brisko.files().size(), 3u);

    brisko.put("CHARLIE.ZIP", standin_archive("Charlie text\n"));
    ASSERT_TRUE(ran_normally(brisko.run({}), 4, 1));
    auto again = lines_of(brisko.standin_log());
    ASSERT_EQ(again.size(), 3u);
    EXPECT_NE(directory(again[2]), directory(calls[0])) << "two runs used the same work directory";
}
#else
TEST(ExtractionWorkDirectory, EachRunMakesAPrivateOneAndRemovesItWithWhatItHolds) {
    Brisko brisko;
    install_probing_archiver(brisko);
    brisko.write_ini("probe ZIP\n");
    brisko.put("ALPHA.ZIP", standin_archive("Alpha text\n", {"extra README.TXT", "extradir DOCS"}));
    brisko.put("BRAVO.ZIP", standin_archive("Bravo text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + cell("Alpha text"), "BRAVO.ZIP " + cell("Bravo text")}));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({"../ALPHA.ZIP", "file_id.diz"}),
                                        call({"../BRAVO.ZIP", "file_id.diz"})}));
    // Both archivers ran in one directory of mode 0700, owned by root, whose
    // parent is the archive directory.
    auto probe = lines_of(brisko.root() / "probe.log");
    ASSERT_EQ(probe.size(), 4u);
    EXPECT_EQ(probe[0], probe[2]);
    EXPECT_EQ(probe[0].substr(0, 6), "700 " + std::to_string(::geteuid()) + " ");
    EXPECT_EQ(probe[1], probe[3]);
    // Whatever the archiver left (a file, a directory) goes with it.
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(brisko.files().size(), 3u);

    // The next run's directory is a new one (by its name: the file system
    // may well give it the inode the last one had).
    brisko.put("CHARLIE.ZIP", standin_archive("Charlie text\n"));
    ASSERT_TRUE(ran_normally(brisko.run({}), 4, 1));
    auto again = lines_of(brisko.root() / "probe.log");
    ASSERT_EQ(again.size(), 6u);
    EXPECT_NE(again[4], probe[0]) << "two runs used the same work directory";
}

#endif

#ifdef _WIN32
// Nothing an uploader can put in the archive directory beforehand stands in
// the way or is taken for the work directory: the old fixed name, a file of
// the new pattern and a directory whose name is a letter too long. (Links and
// other owners, as on POSIX, Wine cannot show.)
TEST(ExtractionWorkDirectory, EntriesOfItsNamesAreLeftAsTheyAre) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes kept\r\n");
    brisko.put("$qwirp$.kix", "a file of the name once used");
    brisko.put(".$qwirp$.AFile1", "a file of the pattern");
    fs::create_directory(brisko.archives() / ".$qwirp$.TooLong");
    write_file(brisko.archives() / ".$qwirp$.TooLong" / "file_id.diz", "Planted text\n");
    auto before = brisko.files();

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 4, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes kept"}));
    before["descript.ion"] = brisko.get("descript.ion");
    EXPECT_EQ(brisko.files(), before);
    EXPECT_EQ(read_file(brisko.archives() / ".$qwirp$.TooLong" / "file_id.diz"), "Planted text\n");
}

// A run killed while it unpacked leaves its work directory behind; the next
// run that unpacks removes it with all it holds, read-only files too.
TEST(ExtractionWorkDirectory, LeftoverOfAKilledRunIsRemovedAndNeverTaken) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path left = brisko.archives() / ".$qwirp$.k1LLed";
    fs::create_directory(left);
    write_file(left / "file_id.diz", "Stale text\n");
    fs::create_directory(left / "sub");
    write_file(left / "sub" / "README.TXT", "read-only");
    set_attributes(left / "sub" / "README.TXT", "R");
    brisko.put("ALPHA.ZIP", "no member in this one");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"ALPHA.ZIP " + placeholder}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

// With nothing to unpack no work directory is made (nor a leftover removed),
// so a directory whose archives are all described needs no write for the
// extraction. (What is made in between, as inotify shows it on Linux, is not
// watched here.)
TEST(ExtractionWorkDirectory, NoneIsMadeWhenNothingIsSelected) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("descript.ion", "GAME.ZIP Described long ago\r\n");
    // A leftover stays until a run unpacks again.
    fs::create_directory(brisko.archives() / ".$qwirp$.k1LLed");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 0));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{".$qwirp$.k1LLed"});
    EXPECT_TRUE(brisko.standin_calls().empty());
    EXPECT_EQ(brisko.get("descript.ion"), "GAME.ZIP Described long ago\r\n");
}
#else
// Nothing an uploader can put in the archive directory beforehand stands in
// the way or is taken for the work directory: the old fixed name, and
// entries of the new pattern that are no leftover of this user's runs.
TEST(ExtractionWorkDirectory, EntriesOfItsNamesAreLeftAsTheyAre) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path target = brisko.root() / "target";
    fs::create_directory(target);
    write_file(target / "keep.txt", "keep");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes kept\r\n");
    brisko.put("$qwirp$.kix", "a file of the name once used");
    fs::create_directory_symlink(target, brisko.archives() / "$qwirp$.lnk");
    fs::create_directory_symlink(target, brisko.archives() / ".$qwirp$.Linked");
    brisko.put(".$qwirp$.AFile1", "a file of the pattern");
    // Directories of the pattern that are not private to root: open to all,
    // of another owner, a shade too open; and one whose name is a letter
    // too long.
    struct Planted {
        std::string name;
        unsigned mode;
        uid_t owner;
    };
    for (const Planted& p :
         {Planted{".$qwirp$.Open77", 0777, 0}, Planted{".$qwirp$.Nobody", 0700, 65534},
          Planted{".$qwirp$.Grp750", 0750, 0}, Planted{".$qwirp$.TooLong", 0700, 0}}) {
        fs::path dir = brisko.archives() / p.name;
        fs::create_directory(dir);
        write_file(dir / "file_id.diz", "Planted text\n");
        ASSERT_EQ(::chown(dir.c_str(), p.owner, p.owner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), p.mode), 0);
    }
    auto before = brisko.files();

    RunResult result = brisko.run({});
    // The file of the old name is a file like any other.
    EXPECT_TRUE(ran_normally(result, 4, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes kept"}));
    before["descript.ion"] = brisko.get("descript.ion");
    EXPECT_EQ(brisko.files(), before);
    for (const auto& name :
         {".$qwirp$.Open77", ".$qwirp$.Nobody", ".$qwirp$.Grp750", ".$qwirp$.TooLong"})
        EXPECT_EQ(read_file(brisko.archives() / name / "file_id.diz"), "Planted text\n") << name;
    EXPECT_EQ(read_file(target / "keep.txt"), "keep");
}

// A run killed while it unpacked leaves its work directory behind; the next
// run that unpacks removes it, member and all, and never follows a link in it.
TEST(ExtractionWorkDirectory, LeftoverOfAKilledRunIsRemovedAndNeverTaken) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path outside = brisko.root() / "outside";
    fs::create_directory(outside);
    write_file(outside / "keep.txt", "keep");
    fs::path left = brisko.archives() / ".$qwirp$.k1LLed";
    fs::create_directory(left);
    write_file(left / "file_id.diz", "Stale text\n");
    fs::create_directory(left / "sub");
    fs::create_directory_symlink(outside, left / "sub" / "out");
    fs::create_symlink(outside / "keep.txt", left / "keep.lnk");
    fs::permissions(left, fs::perms::owner_all, fs::perm_options::replace);
    brisko.put("ALPHA.ZIP", "no member in this one");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"ALPHA.ZIP " + placeholder}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

// With nothing to unpack no work directory is made, so a directory whose
// archives are all described needs no write for the extraction.
TEST(ExtractionWorkDirectory, NoneIsMadeWhenNothingIsSelected) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("descript.ion", "GAME.ZIP Described long ago\r\n");
    // A leftover stays until a run unpacks again.
    fs::path left = brisko.archives() / ".$qwirp$.k1LLed";
    fs::create_directory(left);
    fs::permissions(left, fs::perms::owner_all, fs::perm_options::replace);
    DirectoryWatch watch(brisko.archives());

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 0));
    EXPECT_EQ(watch.directories_created(), std::vector<std::string>{});
    EXPECT_TRUE(brisko.standin_calls().empty());
    EXPECT_EQ(brisko.get("descript.ion"), "GAME.ZIP Described long ago\r\n");
}
#endif

// ---------------------------------------------------------------------------
// What counts as the extracted member

struct MemberCase : Labelled<MemberCase> {
    std::string archive;     // ROOT stands for the scratch root
    std::string description; // without its line feed
};

class ExtractionMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(ExtractionMember, IsARegularFileOfAnyCaseNeverALink) {
    const MemberCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path secret = brisko.root() / "secret.txt";
    write_file(secret, "SECRET\n");
    fs::permissions(secret, fs::perms::owner_read, fs::perm_options::replace);
    brisko.put("GAME.ZIP", replace_root(brisko, c.archive));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + c.description}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{})
        << "a member of some case was left behind";
    EXPECT_EQ(read_file(secret), "SECRET\n");
#ifdef _WIN32
    EXPECT_TRUE(is_read_only(secret));
#else
    EXPECT_EQ(mode_of(secret), 0400u);
#endif
}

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
#ifdef _WIN32
    cases[3] = MemberCase{"exact_name_preferred",
                          standin_archive("Upper\n", {"name FILE_ID.DIZ", "extra file_id.diz"}),
                          cell("Upper")};
#else
    cases.push_back(MemberCase{"link_to_secret", standin_archive("", {"symlink ROOT/secret.txt"}),
                               placeholder});
    cases.push_back(MemberCase{"upper_case_link_to_secret",
                               standin_archive("", {"name FILE_ID.DIZ", "symlink ROOT/secret.txt"}),
                               placeholder});
#endif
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
    brisko.put("CHARLIE.ZIP", standin_archive("", {"nomember"}));
    brisko.put("DELTA.ZIP", standin_archive("Delta text\n", {"name FILE_ID.DIZ"}));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 4, 4));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + placeholder, "BRAVO.ZIP " + cell("Bravo text"),
                          "CHARLIE.ZIP " + placeholder, "DELTA.ZIP " + cell("Delta text")}));
}

// ---------------------------------------------------------------------------
// Description bytes

struct TextCase : Labelled<TextCase> {
    std::vector<std::string> args;
    std::string member;
    std::string description; // without its line feed
};

class ExtractionDescription : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExtractionDescription, IsBuiltByteForByte) {
    const TextCase& c = GetParam();
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive(c.member));

    RunResult result = brisko.run(c.args);
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"GAME.ZIP " + c.description}));
}

const std::string double_line = repeated("\xCD", 45);
const std::string tile_crlf = "Tile puzzle game version 2\r\n\r\n " + double_line + "\r\n";
const std::string tile_lf = "Tile puzzle game version 2\n\n " + double_line + "\n";
const std::string tile_off =
    cell("Tile puzzle game version 2") + std::string(40, ' ') + "\xFF" + repeated("\xCD", 38) + " ";

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " of the text\r\n";
    return text;
}

std::string first_cells_cut(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += cell("Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " of the text");
    return text.substr(0, 509);
}

const std::string box_art = "\xC9" + repeated("\xCD", 30) +
                            "\xBB\r\n"
                            "\xBA Cool BBS door game \xBA\r\n"
                            "\xC8" +
                            repeated("\xCD", 30) +
                            "\xBC\r\n"
                            "\x82\x85\x8A\x97\x81\x87\r\n"
                            "1994\r\n"
                            "      .:.:.:.:.:.\r\n";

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
    brisko.put("DISK3.ZIP", standin_archive("\xCD\xCD\xCD\nThird text\n"));

    RunResult result = brisko.run({"-f"});
    EXPECT_TRUE(ran_normally(result, 3, 3));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"DISK1.ZIP " + cell("First line") + cell("Second line"),
                          "DISK2.ZIP " + cell("First line"), "DISK3.ZIP "}));
}

// ---------------------------------------------------------------------------
// Replacing descript.ion

// A full disk is a file size limit here (ulimit -f), which Windows has not
// got, and Wine cannot mount a tiny volume.
#ifndef _WIN32
// Archives whose descriptions together outgrow a file size limit of 1024 bytes.
void put_long_archives(const Brisko& brisko) {
    for (const std::string name : {"ALPHA.ZIP", "BRAVO.ZIP", "CHARLIE.ZIP"})
        brisko.put(name, standin_archive(numbered_lines(13)));
}

TEST(ExtractionWrite, FullDiskLeavesTheOldFileByteForByte) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    put_long_archives(brisko);
    brisko.put("NOTES.TXT", "notes");
    const std::string old_file = "NOTES.TXT Notes kept\r\nGONE.ZIP For a file deleted since\r\n";
    brisko.put("descript.ion", old_file);

    RunResult result = brisko.run_program({"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"",
                                           "_", (brisko.bin() / "brisko").string()});
    EXPECT_EQ(result.out, "Couldn't write new descript.ion!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.get("descript.ion"), old_file);
    EXPECT_EQ(brisko.standin_calls().size(), 3u) << "the failure must come from the write";
    EXPECT_EQ(entries_starting(brisko, ".descript.ion"), std::vector<std::string>{});
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

#endif

TEST(ExtractionWrite, OldFileVanishedDuringTheRunFailsTheWrite) {
    Brisko brisko;
#ifdef _WIN32
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n", {"delete ..\\descript.ion"}));
#else
    make_executable(brisko.bin() / "vanisher",
                    replace_root(brisko, "#!/bin/sh\nrm -f ../descript.ion\n"
                                         "exec 'ROOT/bin/standin' \"$@\"\n"));
    brisko.write_ini("vanisher ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
#endif
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes\r\n");

    RunResult result = brisko.run({});
    EXPECT_EQ(result.out, "Couldn't write new descript.ion!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(brisko.exists("descript.ion"));
    EXPECT_EQ(entries_starting(brisko, ".descript.ion"), std::vector<std::string>{});
}

TEST(ExtractionWrite, NewFileReplacesTheOldOneAndKeepsItsMode) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes\r\nGONE.ZIP Gone\r\n");
#ifndef _WIN32
    fs::permissions(brisko.archives() / "descript.ion",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
#endif

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 3, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes"}));
#ifndef _WIN32
    EXPECT_EQ(mode_of(brisko.archives() / "descript.ion"), 0640u);
#endif
    EXPECT_EQ(entries_starting(brisko, ".descript.ion"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Real archives

// 2001-02-03 04:05:06 UTC, an even second as a DOS time needs.
constexpr std::time_t member_time = 981173106;

// On Windows, scripts/test-windows runs the cross-built unzip.exe and 7zz.exe
// over real archives and compares the result with the Linux build's.
#ifndef _WIN32
TEST(ExtractionRealZip, DescribesZipFilesThroughUnzip) {
    if (!have_program("zip") || !have_program("unzip"))
        GTEST_SKIP() << "zip and unzip are not installed";
    Brisko brisko;
    brisko.write_ini("unzip ZIP -oCjqq\n");
    fs::path staging = brisko.root() / "staging";
    auto make_zip = [&](const std::string& archive,
                        const std::vector<std::pair<std::string, std::string>>& members) {
        fs::remove_all(staging);
        fs::create_directory(staging);
        std::vector<std::string> argv{"zip", "-q", (brisko.archives() / archive).string()};
        for (const auto& [name, bytes] : members) {
            write_file(staging / name, bytes);
            set_modification_time(staging / name, member_time);
            argv.push_back(name);
        }
        RunResult zipped = run_command(argv, staging, {{"TZ", "UTC"}});
        ASSERT_EQ(zipped.status, 0) << zipped.out << zipped.err;
    };
    make_zip("GAME.ZIP", {{"FILE_ID.DIZ", tile_crlf}, {"README.TXT", "Read me\r\n"}});
    make_zip("TOOLS.ZIP", {{"file_id.diz", "Handy tools\nfor sysops\n"}});
    make_zip("NODIZ.ZIP", {{"README.TXT", "No description here\r\n"}});
    fs::remove_all(staging);
    constexpr std::time_t archive_time = 1234567890;
    set_modification_time(brisko.archives() / "NODIZ.ZIP", archive_time);

    RunResult result = brisko.run({"-t"});
    EXPECT_TRUE(ran_normally(result, 3, 3));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + tile_off, "NODIZ.ZIP " + placeholder,
                          "TOOLS.ZIP " + cell("Handy tools") + cell("for sysops")}));
    EXPECT_EQ(modification_time(brisko.archives() / "GAME.ZIP"), member_time);
    EXPECT_EQ(modification_time(brisko.archives() / "NODIZ.ZIP"), archive_time);
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

#endif

} // namespace
} // namespace brisko::test
