// The catalogue end to end where POSIX systems differ: lookalike programs
// without execute permission or named by a pattern, and which entries of a
// directory get a record: names that a line of descript.ion cannot hold,
// links, FIFOs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue.h"
#include "platform/signals.h"

namespace brisko::test::catalogue {

namespace fs = std::filesystem;

// The header declares both strings extern, so these definitions serve the suites shared by the
// systems as well. The text comes from the platform layer for ENOENT rather than being spelled
// out, so the expectation follows the system's own wording.
const std::string no_such_file = brisko::platform::error_text(ENOENT);
// Copies the string above, so it has to be defined after it: within one file, such constants are
// initialised from top to bottom.
const std::string no_program_there = no_such_file;

// Each entry would let a wrong search succeed or end in another message. "stand*" exists under
// exactly that name, so the wildcard case can only fail because such names are refused, not
// because nothing is there.
void put_lookalike_programs(const Brisko& brisko) {
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / "stand*");
    write_file(brisko.bin() / "plain", read_file(brisko.bin() / "standin"));
    // Replacing the permissions leaves exactly 0600. Without an execute bit even root cannot run
    // the file, so the case holds for every user although the content is a working program.
    fs::permissions(brisko.bin() / "plain", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::create_directory(brisko.bin() / "subdir");
    // A working sub/standin under a PATH directory: if a name with a slash were searched on PATH,
    // "sub/standin ZIP" would load instead of failing on ROOT/archives/sub/standin.
    fs::create_directory(brisko.bin() / "sub");
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / "sub" / "standin");
}

namespace {

// What the search met on its way and did not take is named: a program file
// without execute permission on PATH is no "not on PATH" to its sysop.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueIniFailure,
    ::testing::Values(
        not_found_on_path("not_executable", "plain", "; ROOT/bin/plain: not executable"),
        not_found_on_path("directory", "subdir", "; ROOT/bin/subdir: not a regular file"),
        IniFailure{"written_not_executable", "../bin/plain ZIP\n",
                   "Cannot find ../bin/plain from brisko.ini!\n",
                   "brisko.ini: line 1 \"../bin/plain ZIP\": ROOT/archives/../bin/plain: not "
                   "executable\n"},
        IniFailure{"written_directory", "../bin/subdir ZIP\n",
                   "Cannot find ../bin/subdir from brisko.ini!\n",
                   "brisko.ini: line 1 \"../bin/subdir ZIP\": ROOT/archives/../bin/subdir: not a "
                   "regular file\n"}),
    by_label);

// Standard output is the same as for a missing brisko.ini; only standard error tells the two
// apart. The file has to go first, because a directory cannot take a name in use.
TEST(CatalogueIni, IniThatIsNoFileIsNamed) {
    Brisko brisko;
    fs::remove(brisko.bin() / "brisko.ini");
    fs::create_directory(brisko.bin() / "brisko.ini");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));

    RunResult result = brisko.run({});
    EXPECT_EQ(result.out, "Could not open brisko.ini!\n" + failed_init);
    EXPECT_EQ(result.err,
              expand(brisko, "brisko.ini: cannot open {BIN}/brisko.ini: not a regular file\n"));
    EXPECT_EQ(result.status, 255);
}

// As root, the refusal names the file or directory of the way to brisko.ini
// that another user could change, and what lets them.
struct Untrusted : Labelled<Untrusted> {
    // A plain function pointer, so the lambdas in the table can capture nothing and reach the
    // installation only through their argument.
    void (*spoil)(const Brisko&);
    std::string why; // after "brisko.ini: ", expanded
};

class CatalogueUntrustedIni : public ::testing::TestWithParam<Untrusted> {};

// The expected texts spell this number out as "user 65534", so the two must change together.
constexpr unsigned nobody = 65534;

// A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
// on. The same holds for set_mode.
void give_away(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
}

// chmod ignores the umask, so the mode is exactly the one the expected text quotes.
void set_mode(const fs::path& path, unsigned mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST_P(CatalogueUntrustedIni, NamesWhatFailed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule is for root";
    const Untrusted& c = GetParam();
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    // Comes after write_ini because the cases change or move the brisko.ini already in place.
    c.spoil(brisko);

    RunResult result = brisko.run({});
    EXPECT_EQ(result.status, 255);
    // Standard output is the same for every case and names brisko.ini by its place in {BIN}, even
    // when that is a link; the line on standard error alone tells the cases apart.
    EXPECT_EQ(result.out, expand(brisko, "Refusing {BIN}/brisko.ini: as root, brisko.ini and its "
                                         "directory must belong to root and be writable by no one "
                                         "else!\n") +
                              failed_init);
    EXPECT_EQ(result.err, expand(brisko, "brisko.ini: " + c.why + "\n"));
    EXPECT_TRUE(brisko.standin_calls().empty());
}

// Each case breaks one condition and leaves the rest alone: the file's mode or owner, the owner of
// its directory, the mode of a directory further up, or the directory a link leads into.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueUntrustedIni,
    ::testing::Values(Untrusted{{"file_writable_by_group"},
                                [](const Brisko& b) { set_mode(b.bin() / "brisko.ini", 0664); },
                                "{BIN}/brisko.ini is writable by its group (mode 0664)"},
                      Untrusted{{"file_of_another"},
                                [](const Brisko& b) { give_away(b.bin() / "brisko.ini"); },
                                "{BIN}/brisko.ini belongs to user 65534, not to root"},
                      Untrusted{{"directory_of_another"},
                                [](const Brisko& b) { give_away(b.bin()); },
                                "{BIN} belongs to user 65534, not to root"},
                      Untrusted{{"directory_above_writable_by_all"},
                                [](const Brisko& b) { set_mode(b.root(), 0777); },
                                "{REAL} is writable by others (mode 0777)"},
                      // Root's own file, linked from a directory for all.
                      Untrusted{{"link_into_a_sticky_directory"},
                                [](const Brisko& b) {
                                    fs::create_directory(b.root() / "shared");
                                    // Set separately because the umask can take bits from a new
                                    // directory. The sticky bit is no excuse: mode 1777 is refused
                                    // like 0777.
                                    set_mode(b.root() / "shared", 01777);
                                    // Renaming keeps owner and mode, so the table itself still
                                    // passes and only its new directory is left to object to. It
                                    // also frees the name for the link.
                                    fs::rename(b.bin() / "brisko.ini",
                                               b.root() / "shared" / "table.ini");
                                    fs::create_symlink(b.root() / "shared" / "table.ini",
                                                       b.bin() / "brisko.ini");
                                },
                                "{REAL}/shared is writable by others (mode 1777)"}),
    by_label);

// Five entries count as files: GOOD, LINK, the long name, the one with high bytes, and README.
// Four of them get a record, since README matches no row. The six odd names, the directory, the
// two links that lead to no file and the FIFO do not count at all.
TEST(CatalogueScan, OnlyDescribableEntriesGetRecords) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    // 204 bytes, within the 255 that common file systems allow for a name.
    const std::string long_name = std::string(200, 'L') + ".ZIP";
    brisko.put("GOOD.ZIP", standin_archive("Good\n"));
    brisko.put(long_name, standin_archive("Long\n"));
    brisko.put("\x8E\x99.ZIP", standin_archive("Umlaut\n"));
    brisko.put("README", standin_archive("No row for an empty extension\n"));
    // The target is relative to the link's own directory. The link gets a record under its own
    // name, with the text of the archive it leads to.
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
    // Opening a FIFO for reading waits for a writer, and there is none, so a run that tried to
    // read this entry would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    RunResult result = brisko.run({});
    struct stat info {};
    // lstat looks at the entry itself, which shows that the run neither removed the FIFO nor put a
    // file in its place.
    EXPECT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    fs::remove(fifo);

    EXPECT_TRUE(ran_normally(result, 5, 4));
    // The calls come in byte order: "LINK" before "LLLL", and the name starting with 0x8E last,
    // which holds only if bytes compare as unsigned.
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({"../GOOD.ZIP", "file_id.diz"}),
                                        call({"../LINK.ZIP", "file_id.diz"}),
                                        call({"../" + long_name, "file_id.diz"}),
                                        call({"../\x8E\x99.ZIP", "file_id.diz"})}));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GOOD.ZIP " + cell("Good"), "LINK.ZIP " + cell("Good"),
                          long_name + " " + cell("Long"), "\x8E\x99.ZIP " + cell("Umlaut")}));
    // Entries without a record must also stay as they were: the file keeps its content, and the
    // dangling link below still has its target.
    EXPECT_EQ(brisko.get("NL\n.ZIP"), standin_archive("Left out\n"));
    EXPECT_EQ(fs::read_symlink(brisko.archives() / "DANGLE.ZIP"), "nowhere.zip");
}

} // namespace
} // namespace brisko::test::catalogue
