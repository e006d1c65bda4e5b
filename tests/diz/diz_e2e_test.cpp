// brisko-diz run as brisko runs an archiver: from a work directory, with the
// archive as "../NAME" and the member name last, over archives that the real
// tools made. What it leaves in the work directory, and its exit status, are
// the whole of its interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "rar_maker.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

// Even seconds matter: a ZIP packed with -X keeps just the DOS time, which counts in steps of two
// seconds and in local time. 18:00:00 survives that unrounded, as long as packing and reading both
// run with TZ=UTC.
constexpr std::time_t released = 760125600; // 1994-02-01 18:00:00 UTC
constexpr std::size_t member_limit = 64 * 1024;

// The exit statuses of brisko-diz(1).
enum : int {
    // The enum is unscoped over int so that its values compare directly with RunResult::status and
    // fit in Refusal::status without a cast.
    written = 0,
    no_member = 1,
    usage = 2,
    unreadable = 3,
    not_a_file = 4,
    undecodable = 5,
    cannot_write = 6,
    encrypted = 8,
};

/// An archive directory with a work directory below it.
class Place {
  public:
    // scratch_ is a member, so it exists before this body runs. The work directory has to be there
    // before diz() starts a program in it or left() lists it.
    Place() { fs::create_directory(work()); }
    // The parent of work(), so an archive put here is "../NAME" to a program running in the work
    // directory.
    fs::path archives() const { return scratch_.path(); }
    fs::path work() const { return scratch_.path() / "work"; }

    /// Packs members (name, text), all dated released, with a tool run in a
    /// staging folder; the archive is archives()/archive.
    void pack(const std::string& archive, std::vector<std::string> command,
              const std::vector<std::pair<std::string, std::string>>& members) const {
        // One stage per archive name, so members packed for UPPER.ZIP cannot turn up in LOWER.ZIP.
        // It lies beside the work directory, not in it, and left() does not see it.
        fs::path stage = scratch_.path() / ("stage-" + archive);
        // The archive goes after the tool's switches and before the member names; tar's "czf"
        // needs it exactly there, as the argument of f. The full path is needed because the tool
        // runs in the stage.
        command.push_back((archives() / archive).string());
        for (const auto& [name, text] : members) {
            // Creates the stage itself for a plain name, and the folder too for one such as
            // "DOCS/FILE_ID.DIZ".
            fs::create_directories((stage / name).parent_path());
            write_file(stage / name, text);
            // Has to follow the write, which would set the time to now.
            set_modification_time(stage / name, released);
            // Relative to the stage, so the archive stores the name as the test spelt it, with no
            // leading folders.
            command.push_back(name);
        }
        RunResult r = run_command(command, stage, {{"TZ", "UTC"}});
        // A fatal failure ends pack() but not the calling test. Failures reported after this one
        // may be mere consequences of the archive that was not made.
        ASSERT_EQ(r.status, 0) << command[0] << ": " << r.out << r.err;
    }
    /// Runs brisko-diz in the work directory.
    RunResult diz(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{DIZ_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, work(), {{"TZ", "UTC"}});
    }
    /// The names in the work directory.
    std::vector<std::string> left() const {
        // Directory order is unspecified and the names are not sorted. That is enough while tests
        // expect at most one entry; an expectation of two would need a sort. Links are listed as
        // themselves, dangling ones included.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work()))
            names.push_back(entry.path().filename().string());
        return names;
    }

  private:
    ScratchDir scratch_;
};

// True when each tool is found, and for an empty list; stops at the first one missing.
bool have_all(const std::vector<std::string>& tools) {
    for (const auto& tool : tools)
        if (!have_program(tool)) return false;
    return true;
}

// Labelled by its extension.
struct Format : Labelled<Format> {
    // The program and its switches, up to where pack() adds the archive and the members. The first
    // element is also what the test looks for to decide whether to skip.
    std::vector<std::string> make;
};

// The label doubles as the file extension, so "ZIP" gives UPPER.ZIP. Each command must work with
// the archive name as its next argument.
const std::vector<Format> formats = {
    {"ZIP", {"zip", "-q", "-X"}}, {"7Z", {"7zz", "a", "-bso0", "-bsp0"}},
    {"LZH", {"jlha", "aq"}},      {"CAB", {"gcab", "-c"}},
    {"TGZ", {"tar", "czf"}},      {"TBZ", {"tar", "cjf"}},
    {"TXZ", {"tar", "cJf"}},
};

class RealFormat : public ::testing::TestWithParam<Format> {};

// Four archives per format: an upper-case member, a lower-case one, one inside a folder and none
// at all. The first two must be written under the name asked for, the others give no_member.
TEST_P(RealFormat, WritesTheTopLevelMemberInEitherCaseWithItsTime) {
    const Format& format = GetParam();
    if (!have_all({format.make[0]})) GTEST_SKIP() << format.make[0] << " is not installed";
    Place p;
    const std::string ext = format.label;
    // The CRLF line ends show that the text is copied byte for byte, without conversion.
    const std::string upper = "Upper-case member of " + ext + "\r\nSecond line\r\n";
    p.pack("UPPER." + ext, format.make, {{"GAME.EXE", "MZ game"}, {"FILE_ID.DIZ", upper}});
    p.pack("LOWER." + ext, format.make, {{"file_id.diz", "lower\r\n"}});
    p.pack("NESTED." + ext, format.make, {{"DOCS/FILE_ID.DIZ", "nested\r\n"}});
    p.pack("NONE." + ext, format.make, {{"README.TXT", "no description\r\n"}});

    // Asks in lower case for what is stored as FILE_ID.DIZ; the file written takes its name from
    // the command line, not from the archive.
    RunResult r = p.diz({"../UPPER." + ext, "file_id.diz"});
    EXPECT_EQ(r.status, written) << r.err;
    EXPECT_EQ(p.left(), std::vector<std::string>{"file_id.diz"});
    EXPECT_EQ(read_file(p.work() / "file_id.diz"), upper);
    EXPECT_EQ(modification_time(p.work() / "file_id.diz"), released);
    // lstat looks at the entry itself, not at what a link there would point to. The mask drops the
    // file type and keeps the permission bits with setuid, setgid and sticky.
    struct stat info {};
    ASSERT_EQ(lstat((p.work() / "file_id.diz").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // An entry of that name makes the next run fail with cannot_write, so each successful run is
    // cleaned up before another starts.
    fs::remove(p.work() / "file_id.diz");

    r = p.diz({"../LOWER." + ext, "file_id.diz"});
    EXPECT_EQ(r.status, written) << r.err;
    EXPECT_EQ(read_file(p.work() / "file_id.diz"), "lower\r\n");
    fs::remove(p.work() / "file_id.diz");

    for (const std::string archive : {"NESTED.", "NONE."}) {
        r = p.diz({"../" + archive + ext, "file_id.diz"});
        EXPECT_EQ(r.status, no_member) << archive << r.err;
        // A missing member is an ordinary result and must be silent without -v.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(p.left().empty()) << archive;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RealFormat, ::testing::ValuesIn(formats), by_label);

/// Runs a Python snippet with the archive path as sys.argv[1].
void python(const std::string& script, const fs::path& archive) {
    // With -c, Python puts "-c" in sys.argv[0], so the path arrives as sys.argv[1]. No second
    // argument is passed, which makes zip_any_name use its default name.
    RunResult r = run_command({"python3", "-c", script, archive.string()});
    ASSERT_EQ(r.status, 0) << r.err;
}

// A stored ZIP member of any name, written as given, "../" included.
const std::string zip_any_name = R"(
import sys, zipfile
info = zipfile.ZipInfo(sys.argv[2] if len(sys.argv) > 2 else '../file_id.diz', (1994, 2, 1, 18, 0, 0))
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(info, 'escaped\r\n')
)";
// A stored ZIP member, then its method changed to 6 (imploded) in both headers.
const std::string zip_imploded = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('FILE_ID.DIZ', (1994, 2, 1, 18, 0, 0)), 'imploded\r\n')
data = bytearray(open(sys.argv[1], 'rb').read())
data[8] = 6
central = data.find(b'PK\x01\x02')
data[central + 10] = 6
open(sys.argv[1], 'wb').write(bytes(data))
)";

struct Refusal {
    // The archive's name below archives(), also used as the label in failure messages.
    std::string what;
    int status;
};

// Each archive is tried twice, without and with -v. The switch may change what is printed, but not
// the exit status or the work directory, which stays empty.
TEST(Refusals, WriteNothingAndSayWhyOnlyWhenAsked) {
    if (!have_all({"zip", "7zz", "python3"})) GTEST_SKIP() << "zip, 7zz or python3 is missing";
    Place p;
    // The repetition makes the tools compress the text instead of storing it, so the byte changed
    // in DAMAGED.ZIP lies in deflated data.
    const std::string text = "A description that deflates well, well, well, well.\r\n";
    // ZIP encryption covers the data and leaves the names readable, so the member is found and the
    // status can be encrypted.
    p.pack("LOCKED.ZIP", {"zip", "-q", "-X", "-P", "secret"}, {{"FILE_ID.DIZ", text}});
    p.pack("LOCKED.7Z", {"7zz", "a", "-bso0", "-bsp0", "-psecret"}, {{"FILE_ID.DIZ", text}});
    // -mhe=on encrypts the 7z header too. Without the names nobody can tell whether the member is
    // there, hence unreadable instead of the encrypted expected for LOCKED.7Z.
    p.pack("HIDDEN.7Z", {"7zz", "a", "-bso0", "-bsp0", "-psecret", "-mhe=on"},
           {{"FILE_ID.DIZ", text}});
    p.pack("DAMAGED.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", text + text + text}});
    {
        // Flip a byte of the deflated data, after the 30-byte header and the name.
        std::string bytes = read_file(p.archives() / "DAMAGED.ZIP");
        // Offset 45, the fifth byte of the data: 30 for the header, 11 for "FILE_ID.DIZ", 4 more.
        // It holds because -X leaves no extra field between name and data.
        bytes[30 + 11 + 4] ^= 0x55;
        write_file(p.archives() / "DAMAGED.ZIP", bytes);
    }
    {
        // Staged by hand because pack() writes regular files and cannot make a link.
        fs::path stage = p.archives() / "stage-link";
        fs::create_directories(stage);
        fs::create_symlink("/etc/passwd", stage / "FILE_ID.DIZ");
        // -y stores the link itself; without it zip would store the contents of the file it points
        // to, and the member would be a regular file.
        RunResult r = run_command(
            {"zip", "-q", "-X", "-y", (p.archives() / "LINK.ZIP").string(), "FILE_ID.DIZ"}, stage);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The stored name is "../file_id.diz", which is not a top-level member, so the search ends in
    // no_member.
    python(zip_any_name, p.archives() / "DOTDOT.ZIP");
    // The name is found, but the method both headers now give is not the one the data was stored
    // with; the expected status is undecodable.
    python(zip_imploded, p.archives() / "IMPLODE.ZIP");
    write_file(p.archives() / "TEXT.ZIP", "not an archive at all\r\n");
    p.pack("WHOLE.7Z", {"7zz", "a", "-bso0", "-bsp0"}, {{"FILE_ID.DIZ", text}});
    std::string whole = read_file(p.archives() / "WHOLE.7Z");
    // A 7z archive keeps its list of members at the end, so the first half has lost it and cannot
    // be read at all.
    write_file(p.archives() / "CUT.7Z", whole.substr(0, whole.size() / 2));

    // MISSING.ZIP is not created anywhere above: an archive that cannot be opened counts as
    // unreadable too.
    const std::vector<Refusal> refusals = {
        {"LOCKED.ZIP", encrypted},    {"LOCKED.7Z", encrypted}, {"HIDDEN.7Z", unreadable},
        {"DAMAGED.ZIP", undecodable}, {"LINK.ZIP", not_a_file}, {"DOTDOT.ZIP", no_member},
        {"IMPLODE.ZIP", undecodable}, {"TEXT.ZIP", unreadable}, {"CUT.7Z", unreadable},
        {"MISSING.ZIP", unreadable},
    };
    for (const Refusal& refusal : refusals) {
        RunResult quiet = p.diz({"../" + refusal.what, "file_id.diz"});
        EXPECT_EQ(quiet.status, refusal.status) << refusal.what << ": " << quiet.err;
        EXPECT_EQ(quiet.out + quiet.err, "") << refusal.what;
        RunResult told = p.diz({"-v", "../" + refusal.what, "file_id.diz"});
        EXPECT_EQ(told.status, refusal.status) << refusal.what;
        // For no_member the test leaves open whether -v prints anything; every other refusal has
        // to give a reason.
        if (refusal.status != no_member) {
            EXPECT_NE(told.err, "") << refusal.what;
        }
        EXPECT_TRUE(p.left().empty()) << refusal.what << " left something";
    }
    // Seen from the work directory, DOTDOT.ZIP's stored name would land here, where left() does
    // not look.
    EXPECT_FALSE(fs::exists(p.archives() / "file_id.diz")) << "a stored ../ path was followed";
}

TEST(Archive, ALinkToAnArchiveIsReadButAFifoInItsPlaceFailsAtOnce) {
    if (!have_all({"zip", "timeout"})) GTEST_SKIP() << "zip or timeout is missing";
    Place p;
    p.pack("REAL.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", "through a link\r\n"}});
    // A relative target is resolved from the folder of the link, so this finds REAL.ZIP beside it.
    fs::create_symlink("REAL.ZIP", p.archives() / "LINKED.ZIP");
    RunResult r = p.diz({"../LINKED.ZIP", "file_id.diz"});
    EXPECT_EQ(r.status, written) << r.err;
    EXPECT_EQ(read_file(p.work() / "file_id.diz"), "through a link\r\n");
    fs::remove(p.work() / "file_id.diz");

    // Opening a FIFO for reading waits for a writer that never comes.
    ASSERT_EQ(mkfifo((p.archives() / "FIFO.ZIP").c_str(), 0600), 0);
    // The same FIFO behind a link: since links to archives are followed, looking at the type of
    // the link alone would not be enough.
    fs::create_symlink("FIFO.ZIP", p.archives() / "TOFIFO.ZIP");
    for (const std::string name : {"FIFO.ZIP", "TOFIFO.ZIP"}) {
        // timeout ends a run that hangs after 20 seconds and then exits with 124, so a blocked
        // open shows as a wrong status instead of stopping the whole test run.
        r = run_command({"timeout", "20", DIZ_BINARY, "../" + name, "file_id.diz"}, p.work());
        EXPECT_EQ(r.status, unreadable) << name << " (124: it hung)";
        EXPECT_TRUE(p.left().empty());
    }
}

TEST(Output, NeverReplacesOrFollowsAnEntryOfTheMembersName) {
    if (!have_all({"zip"})) GTEST_SKIP() << "zip is missing";
    Place p;
    p.pack("GAME.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", "from the archive\r\n"}});

    // The text differs from the archive's, so that an overwrite would show.
    write_file(p.work() / "file_id.diz", "already here");
    RunResult r = p.diz({"../GAME.ZIP", "file_id.diz"});
    EXPECT_EQ(r.status, cannot_write);
    EXPECT_EQ(read_file(p.work() / "file_id.diz"), "already here");
    // One name also means that no temporary file stays behind after the refusal.
    EXPECT_EQ(p.left(), std::vector<std::string>{"file_id.diz"});
    fs::remove(p.work() / "file_id.diz");

    // The target does not exist. Opening through the link to create a file would make "planted" in
    // the archive directory, which the test then looks for.
    fs::create_symlink(p.archives() / "planted", p.work() / "file_id.diz");
    r = p.diz({"../GAME.ZIP", "file_id.diz"});
    EXPECT_EQ(r.status, cannot_write);
    EXPECT_FALSE(fs::exists(p.archives() / "planted")) << "the link was followed";
    EXPECT_EQ(p.left(), std::vector<std::string>{"file_id.diz"});
}

TEST(Output, KeepsTheFirst64KiBOfALongMember) {
    if (!have_all({"zip"})) GTEST_SKIP() << "zip is missing";
    Place p;
    std::string text;
    // Builds just over 196 608 bytes, three times the limit. The numbers make every line
    // different, so a piece kept from the wrong offset would not compare equal.
    for (int line = 0; text.size() < 3 * member_limit; ++line)
        text += "Line " + std::to_string(line) + " of a long description\r\n";
    p.pack("LONG.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", text}});
    RunResult r = p.diz({"../LONG.ZIP", "file_id.diz"});
    EXPECT_EQ(r.status, written) << r.err;
    // The cut falls at byte 65 536 wherever that is in a line, and the status is still written.
    EXPECT_EQ(read_file(p.work() / "file_id.diz"), text.substr(0, member_limit));
}

TEST(Output, RarFromTheGeneratorIsReadToo) {
    Place p;
    // rar_maker builds these archives within the test, so no tool is needed and nothing is
    // skipped. Both rounds use the name GAME.RAR; the digit in the text proves that the second
    // archive was read.
    for (int version : {4, 5}) {
        std::vector<rar::Member> members = {
            {"README.TXT", "readme", released},
            {"File_Id.Diz", "RAR " + std::to_string(version), released}};
        write_file(p.archives() / "GAME.RAR",
                   version == 4 ? rar::rar4(members) : rar::rar5(members));
        RunResult r = p.diz({"../GAME.RAR", "file_id.diz"});
        EXPECT_EQ(r.status, written) << r.err;
        EXPECT_EQ(read_file(p.work() / "file_id.diz"), "RAR " + std::to_string(version));
        EXPECT_EQ(modification_time(p.work() / "file_id.diz"), released);
        fs::remove(p.work() / "file_id.diz");
    }
}

TEST(CommandLine, BadCallsGetTheUsageAndWriteNothing) {
    if (!have_all({"zip"})) GTEST_SKIP() << "zip is missing";
    Place p;
    p.pack("GAME.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", "text\r\n"}});
    // No names, one name, an unknown switch, member names that are paths or "..", and empty names.
    // GAME.ZIP does hold the member, so a call wrongly accepted could leave a file.
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"../GAME.ZIP"},
        {"-x", "../GAME.ZIP", "file_id.diz"},
        {"../GAME.ZIP", "sub/file_id.diz"},
        {"../GAME.ZIP", "../file_id.diz"},
        {"../GAME.ZIP", ".."},
        {"../GAME.ZIP", ""},
        {"", "file_id.diz"},
    };
    for (const auto& call : calls) {
        RunResult r = p.diz(call);
        EXPECT_EQ(r.status, usage) << call.size();
        EXPECT_EQ(r.err, "usage: brisko-diz [-v] ARCHIVE MEMBER\n");
        EXPECT_TRUE(p.left().empty());
    }
    // Where the member name "../file_id.diz" would have been written from the work directory.
    EXPECT_FALSE(fs::exists(p.archives() / "file_id.diz"));
    // Switches come before the two names, as brisko.ini puts them.
    RunResult r = p.diz({"-v", "-v", "../GAME.ZIP", "file_id.diz"});
    EXPECT_EQ(r.status, written) << r.err;
}

TEST(CommandLine, VersionIsBriskosBannerLine) {
    Place p;
    RunResult diz = p.diz({"--version"});
    RunResult brisko = run_command({BRISKO_BINARY, "--version"}, p.work());
    EXPECT_EQ(diz.status, 0);
    // Compared with brisko's own output as well as with the literal below, so the two programs
    // cannot drift apart.
    EXPECT_EQ(diz.out, brisko.out);
    EXPECT_EQ(diz.out, "brisko v1.0\xE1 - keeps descript.ion up to date from file_id.diz\n");
    EXPECT_TRUE(p.left().empty());
}

} // namespace
} // namespace brisko::test
