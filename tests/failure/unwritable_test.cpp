// An archive directory that the user running brisko cannot write. The tests
// run as root, whom no permission stops, so brisko runs here as the
// unprivileged user nobody (setpriv); the scratch tree is opened up for it to
// read. Whatever cannot be written, the old descript.ion stays byte for byte
// and nothing of a new one is left behind.
//
// Not built for Windows: a directory cannot be made unwritable there by an
// attribute (its R attribute stops nothing) and Wine keeps no ACLs, so there
// is no unwritable archive directory to run in; a read-only descript.ion (the
// R attribute) and one held open as a file manager holds it are the
// descriptions suite's Windows tests.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr uid_t nobody = 65534;
const std::string old_file = "README.TXT Read this first\r\nGAME.ZIP Described long ago\r\n";

std::vector<std::string> as_nobody(const std::vector<std::string>& argv) {
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

class FailureUnwritable : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run brisko as another user";
        if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        fs::permissions(b.root(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        RunResult probe = b.run_program(
            as_nobody({"/bin/sh", "-c", "test -x \"$1\" && test -r \"$2\"", "_",
                       (b.bin() / "brisko").string(), (b.bin() / "brisko.ini").string()}));
        if (probe.status != 0)
            GTEST_SKIP() << "the scratch tree " << b.root()
                         << " cannot be reached by an unprivileged user";
        // The stand-in logs its calls there, as nobody too.
        write_file(b.standin_log(), "");
        fs::permissions(b.standin_log(), fs::perms::all & ~fs::perms::owner_exec &
                                             ~fs::perms::group_exec & ~fs::perms::others_exec);
        b.write_ini("standin ZIP\n");
        b.put("GAME.ZIP", standin_archive("Game\r\n"));
        b.put("NEW.ZIP", standin_archive("A new archive\r\n"));
        b.put("README.TXT", "read me");
        b.put("descript.ion", old_file);
    }

    RunResult run_as_nobody() const {
        return b.run_program(as_nobody({(b.bin() / "brisko").string()}));
    }

    void make_work_directory_of_nobody(const std::string& name) const {
        fs::path work = b.archives() / name;
        fs::create_directory(work);
        ASSERT_EQ(::chown(work.c_str(), nobody, nobody), 0);
        fs::permissions(work, fs::perms::owner_all);
    }

    Brisko b;
};

TEST_F(FailureUnwritable, NoWorkDirectoryCanBeMade) {
    const auto before = b.files();
    RunResult result = run_as_nobody();
    EXPECT_EQ(result.out, extraction_failed);
    EXPECT_EQ(result.status, 255);
    // Standard error says where and why.
    EXPECT_EQ(result.err, "brisko: cannot make a work directory in " + b.archives().string() +
                              ": Permission denied\n");
    EXPECT_EQ(b.files(), before) << "the directory must stay exactly as it was";
    EXPECT_TRUE(b.standin_calls().empty());
}

// Each run makes its work directory afresh: one of the user's own that is
// already there (of the name once used, or a leftover of a killed run) is
// never unpacked into, so a directory the user cannot write fails the
// extraction and stays as it was.
TEST_F(FailureUnwritable, OldWorkDirectoryOfItsOwnIsNotReused) {
    make_work_directory_of_nobody("$qwirp$.kix");
    make_work_directory_of_nobody(".$qwirp$.k1LLed");
    const auto before = b.files();
    RunResult result = run_as_nobody();
    EXPECT_EQ(result.out, extraction_failed);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(b.files(), before);
    EXPECT_TRUE(b.standin_calls().empty());
    EXPECT_TRUE(fs::is_empty(b.archives() / "$qwirp$.kix"));
}

// In a directory with the sticky bit (as /tmp has) a user may create files
// but not replace another user's: the rename fails, and the user's own
// temporary file goes again.
TEST_F(FailureUnwritable, StickyDirectoryAndAnotherUsersFile) {
    fs::permissions(b.archives(), fs::perms::all | fs::perms::sticky_bit);
    RunResult result = run_as_nobody();
    EXPECT_EQ(result.out, write_failed);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(b.get("descript.ion"), old_file);
    EXPECT_EQ(entries_starting(b.archives(), temporary_prefix), std::vector<std::string>{});
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

// A directory the user may write, with a read-only descript.ion of another
// user: the file cannot be changed, but it is replaced whole by the complete
// new one, which keeps its permission bits.
TEST_F(FailureUnwritable, ReadOnlyFileOfAnotherUserIsReplacedWhole) {
    fs::permissions(b.archives(), fs::perms::all);
    fs::permissions(b.archives() / "descript.ion",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunResult result = run_as_nobody();
    EXPECT_TRUE(ran_normally(result, 4, 1));
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME.ZIP Described long ago", "NEW.ZIP " + cell("A new archive"),
                          "README.TXT Read this first"}));
    struct stat info {};
    ASSERT_EQ(::stat((b.archives() / "descript.ion").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(info.st_uid, nobody);
}

} // namespace
} // namespace brisko::test::failure
