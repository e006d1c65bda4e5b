// Another local user (here nobody, through setpriv, or the test itself acting
// for one) works against a run of root's: moves the work directory away
// mid-run, holds the directory's lock, plants files of brisko's own names,
// links files only root may read, or edits brisko.ini. In every case root
// writes nothing outside the archive directory, reads nothing for others, and
// the old descript.ion stays byte for byte unless the complete new one
// replaces it.
//
// Not built for Windows: another user is played by setpriv, file owners and
// flock, and links and modes of others are POSIX; Windows owners are security
// identifiers that Wine does not enforce. The held work directory that cannot
// be renamed is a test of the Windows platform layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr uid_t nobody = 65534;
const std::string init_failed = "Failed to initialize! Program terminated.\n";

std::vector<std::string> as_nobody(const std::vector<std::string>& argv) {
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

void give_to_nobody(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0) << path;
}

// ---------------------------------------------------------------------------
// The work directory moved away mid-run

// The first archiver moves the work directory into another directory, as a
// user with the rights to rename it would. There, "../" would lead to that
// directory's archives and the way back by ".." to its descript.ion.
TEST(FailureHostileUsers, WorkDirectoryMovedAwayStopsTheRun) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    fs::path elsewhere = b.root() / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string their_file = "BRAVO.ZIP Theirs\r\n";
    write_file(elsewhere / "descript.ion", their_file);
    write_file(elsewhere / "BRAVO.ZIP", standin_archive("Read from elsewhere\n"));
    const std::string old_file = "README.TXT Read me\r\n";
    b.put("ALPHA.ZIP", standin_archive("Alpha\n", {"movecwd " + elsewhere.string()}));
    b.put("BRAVO.ZIP", standin_archive("Bravo\n"));
    b.put("README.TXT", "read me");
    b.put("descript.ion", old_file);

    RunResult result = b.run({});
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(std::regex_match(
        result.out, std::regex(R"(The work directory \.\$qwirp\$\.[A-Za-z0-9]{6} was moved out )"
                               R"(of the archive directory!\n)" +
                               extraction_failed)))
        << result.out;
    EXPECT_EQ(b.standin_calls().size(), 1u) << "an archiver ran in the moved directory";
    EXPECT_EQ(b.get("descript.ion"), old_file);
    EXPECT_EQ(read_file(elsewhere / "descript.ion"), their_file);
    EXPECT_EQ(entries_starting(elsewhere, temporary_prefix), std::vector<std::string>{});
    EXPECT_EQ(entries_starting(b.archives(), temporary_prefix), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The directory lock held by another user

class FailureHostileLock : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
        if (!have_program("setpriv") || !have_program("flock"))
            GTEST_SKIP() << "setpriv or flock is not installed";
        fs::permissions(b.root(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        b.write_ini("standin ZIP\n");
        b.put("GAME.ZIP", standin_archive("Game\r\n"));
        b.put("descript.ion", old_file);
    }

    // nobody takes the lock on the archive directory for that long.
    void hold_lock(const std::string& seconds) {
        run_command(as_nobody({"flock", b.archives().string(), "sleep", seconds}));
    }

    const std::string old_file = "GAME.ZIP Described long ago\r\n";
    Brisko b;
};

bool lock_is_taken(const Brisko& b) {
    return run_command({"flock", "-n", b.archives().string(), "true"}).status != 0;
}

void wait_until_taken(const Brisko& b) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lock_is_taken(b) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(FailureHostileLock, IsWaitedForABoundedTimeWithAMessage) {
    std::thread holder([this] { hold_lock("4"); });
    wait_until_taken(b);
    if (!lock_is_taken(b)) {
        holder.join();
        FAIL() << "the other user could not take the lock";
    }

    // A run that waited for ever would end only after the holder.
    auto started = std::chrono::steady_clock::now();
    RunResult result = b.run({}, {{"BRISKO_LOCK_WAIT", "1"}});
    auto waited = std::chrono::steady_clock::now() - started;
    holder.join();
    EXPECT_LT(waited, std::chrono::seconds(3)) << "the run waited for the other user's lock";
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "The lock on " + b.archives().string() +
                              " is still held by another process!\n" + init_failed);
    EXPECT_EQ(result.err, "Waiting up to 1 second for the lock on " + b.archives().string() +
                              ", which another process holds.\n");
    EXPECT_EQ(b.get("descript.ion"), old_file);
    EXPECT_TRUE(b.standin_calls().empty());
}

TEST_F(FailureHostileLock, ReleasedWithinTheWaitTheRunGoesOn) {
    std::thread holder([this] { hold_lock("1"); });
    wait_until_taken(b);
    if (!lock_is_taken(b)) {
        holder.join();
        FAIL() << "the other user could not take the lock";
    }
    RunResult result = b.run({}, {{"BRISKO_LOCK_WAIT", "30"}});
    holder.join();
    EXPECT_TRUE(ran_normally(result, 2, 0));
    EXPECT_NE(result.err.find("for the lock on " + b.archives().string()), std::string::npos)
        << result.err;
    b.put("NEW.ZIP", standin_archive("New\r\n"));
    EXPECT_TRUE(ran_normally(b.run({}), 3, 1)) << "a free lock is taken at once";
}

// ---------------------------------------------------------------------------
// Files of brisko's own names that are not its own

TEST(FailureHostileUsers, OnlyItsOwnLeftoverTemporariesAreRemoved) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    b.put("descript.ion", "GAME.ZIP Old\r\n");
    // A user's backups, a file of the pattern that another user owns, and a
    // link of the pattern stay; a leftover of root's own killed run goes.
    b.put(".descript.ion.bak", "backup");
    b.put(".descript.ion.orig", "original");
    b.put(".descript.ion.Nobody", "another user's");
    give_to_nobody(b.archives() / ".descript.ion.Nobody");
    fs::create_symlink(b.root() / "target", b.archives() / ".descript.ion.L1nked");
    b.put(".descript.ion.K1lled", "GAME.ZIP Half a f");

    RunResult result = b.run({"-i"});
    EXPECT_TRUE(ran_normally(result, 2, 1));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game")}));
    auto left = entries_starting(b.archives(), temporary_prefix);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".descript.ion.L1nked", ".descript.ion.Nobody",
                                              ".descript.ion.bak", ".descript.ion.orig"}));
}

// ---------------------------------------------------------------------------
// -t sets the time without opening an archive for writing

TEST(FailureHostileUsers, StampingOpensNoArchiveForWriting) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    const std::time_t stamp = utc(1996, 3, 14, 10, 20, 30);
    b.put("GAME.ZIP", standin_archive("Game\r\n", {"mtime " + std::to_string(stamp)}));
    DirectoryWatch watch(b.archives());

    RunResult result = b.run({"-t"});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(modification_time(b.archives() / "GAME.ZIP"), stamp);
    for (const auto& name : watch.files_written())
        EXPECT_NE(name, "GAME.ZIP") << "the archive was opened for writing";
}

// ---------------------------------------------------------------------------
// Links that root must not follow

// Planted by nobody: a link to root's own secret archive (root must not
// read it for them), and one to nobody's own archive (read as always).
// Root's own link to root's archive is read too. A guarded link keeps the
// old line it has, and gets none of its own.
TEST(FailureHostileUsers, RootFollowsALinkOnlyWhenItsOwnerOwnsTheTarget) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule is for root";
    Brisko b;
    b.write_ini("standin ZIP\n");
    fs::path secret = b.root() / "secret.zip";
    write_file(secret, standin_archive("Top secret text\r\n"));
    fs::permissions(secret, fs::perms::owner_read, fs::perm_options::replace);
    const std::time_t secret_time = utc(2001, 1, 1, 0, 0, 0);
    set_modification_time(secret, secret_time);
    fs::path theirs = b.root() / "theirs.zip";
    write_file(theirs, standin_archive("Their own text\r\n"));
    give_to_nobody(theirs);

    fs::create_symlink(secret, b.archives() / "SECRET.ZIP");
    give_to_nobody(b.archives() / "SECRET.ZIP");
    fs::create_symlink(secret, b.archives() / "KEPT.ZIP");
    give_to_nobody(b.archives() / "KEPT.ZIP");
    fs::create_symlink(theirs, b.archives() / "THEIRS.ZIP");
    give_to_nobody(b.archives() / "THEIRS.ZIP");
    fs::create_symlink(secret, b.archives() / "ROOTS.ZIP");
    b.put("descript.ion", "KEPT.ZIP Described by hand\r\n");

    RunResult result = b.run({"-t"});
    EXPECT_TRUE(ran_normally(result, 5, 2));
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"KEPT.ZIP Described by hand", "ROOTS.ZIP " + cell("Top secret text"),
                          "THEIRS.ZIP " + cell("Their own text")}));
    for (const auto& call : b.standin_calls())
        EXPECT_EQ(call.find("SECRET.ZIP"), std::string::npos) << call;
    EXPECT_EQ(modification_time(secret), secret_time);
}

// The link is retargeted after the scan, while the archive before it is
// unpacked: it is looked at again right before its own archiver runs.
TEST(FailureHostileUsers, LinkRetargetedMidRunIsNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule is for root";
    Brisko b;
    b.write_ini("standin ZIP\n");
    fs::path secret = b.root() / "secret.zip";
    write_file(secret, standin_archive("Top secret text\r\n"));
    fs::permissions(secret, fs::perms::owner_read, fs::perm_options::replace);
    fs::path theirs = b.root() / "theirs.zip";
    write_file(theirs, standin_archive("Their own text\r\n"));
    give_to_nobody(theirs);
    b.put("ALPHA.ZIP", standin_archive("Alpha\r\n", {"relink ../BRAVO.ZIP " + secret.string() +
                                                     " " + std::to_string(nobody)}));
    fs::create_symlink(theirs, b.archives() / "BRAVO.ZIP");
    give_to_nobody(b.archives() / "BRAVO.ZIP");

    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 2, 1));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"ALPHA.ZIP " + cell("Alpha")}));
    EXPECT_EQ(b.standin_calls().size(), 1u);
}

// ---------------------------------------------------------------------------
// brisko.ini as root

struct IniCase : Labelled<IniCase> {
    void (*make)(const Brisko&); // spoils brisko.ini or its directory
};

class FailureHostileIni : public ::testing::TestWithParam<IniCase> {};

TEST_P(FailureHostileIni, IsRefusedAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule is for root";
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    const std::string old_file = "GAME.ZIP Old\r\n";
    b.put("descript.ion", old_file);
    GetParam().make(b);

    RunResult result = b.run({});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out,
              "Refusing " + fs::canonical(b.bin()).string() +
                  "/brisko.ini: as root, brisko.ini and its directory must belong to root and be "
                  "writable by no one else!\n" +
                  init_failed);
    EXPECT_EQ(b.get("descript.ion"), old_file);
    EXPECT_TRUE(b.standin_calls().empty());
}

void set_mode(const fs::path& path, unsigned mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureHostileIni,
    ::testing::Values(
        IniCase{"group_writable", [](const Brisko& b) { set_mode(b.bin() / "brisko.ini", 0664); }},
        IniCase{"others_writable", [](const Brisko& b) { set_mode(b.bin() / "brisko.ini", 0646); }},
        IniCase{"owned_by_another",
                [](const Brisko& b) { give_to_nobody(b.bin() / "brisko.ini"); }},
        IniCase{"directory_writable", [](const Brisko& b) { set_mode(b.bin(), 0777); }},
        IniCase{"directory_of_another", [](const Brisko& b) { give_to_nobody(b.bin()); }},
        IniCase{"link_to_a_file_of_another",
                [](const Brisko& b) {
                    fs::rename(b.bin() / "brisko.ini", b.root() / "other.ini");
                    give_to_nobody(b.root() / "other.ini");
                    fs::create_symlink(b.root() / "other.ini", b.bin() / "brisko.ini");
                }}),
    by_label);

// The administrator may keep the table elsewhere and link it.
TEST(FailureHostileUsers, LinkedIniOfRootIsFollowed) {
    Brisko b;
    write_file(b.root() / "table.ini", "standin ZIP\n");
    fs::permissions(b.root() / "table.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::replace);
    fs::remove(b.bin() / "brisko.ini");
    fs::create_symlink(b.root() / "table.ini", b.bin() / "brisko.ini");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));

    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game")}));
}

} // namespace
} // namespace brisko::test::failure
