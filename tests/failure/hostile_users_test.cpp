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
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "lock.h"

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
// The work directory in a directory that others may write (no sticky bit)

class FailureHostileDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
        if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        fs::permissions(b.root(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        fs::permissions(b.archives(), fs::perms::all, fs::perm_options::replace);
        b.write_ini("standin ZIP\n");
    }

    // Runs a shell command as nobody in the archive directory.
    RunResult as_other_user(const std::string& command) const {
        return run_command(as_nobody({"sh", "-c", command}), b.archives());
    }

    // The directives that make an archiver wait, once it has started, until
    // act() has done what another user does meanwhile.
    std::vector<std::string> pause_for_the_other_user() const {
        return {"touch " + (b.root() / "ready").string(), "waitfor " + (b.root() / "go").string()};
    }

    // Runs brisko, and act while the archiver that pause_for_the_other_user()
    // stopped waits; false when the run did not end in time.
    bool run_with(const std::function<void()>& act, RunResult& result) const {
        Background run(b, {}, "paused", {{"STANDIN_WAIT", "20"}});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(b.root() / "ready") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        act();
        write_file(b.root() / "go", "");
        return run.wait_for(std::chrono::seconds(30), result);
    }

    Brisko b;
};

// What a directory of root's holds, to show that nothing of it was lost.
struct LeftoverCase : Labelled<LeftoverCase> {
    void (*plant)(const fs::path& sysop); // what root's directory holds besides
};

class FailureHostileLeftover : public FailureHostileDirectory,
                               public ::testing::WithParamInterface<LeftoverCase> {};

// root's private directory, renamed into the work directories' name pattern
// by another user, is no leftover of a run: it keeps everything in it.
TEST_P(FailureHostileLeftover, DirectoryRenamedIntoThePatternIsKept) {
    fs::path sysop = b.archives() / "SYSOP";
    fs::create_directory(sysop);
    write_file(sysop / "users.dat", "the user base");
    fs::create_directory(sysop / "mail");
    write_file(sysop / "mail" / "1.msg", "a letter");
    GetParam().plant(sysop);
    fs::permissions(sysop, fs::perms::owner_all, fs::perm_options::replace);
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    ASSERT_EQ(as_other_user("mv SYSOP '.$qwirp$.AAAAAA'").status, 0);

    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    fs::path moved = b.archives() / ".$qwirp$.AAAAAA";
    EXPECT_EQ(read_file(moved / "users.dat"), "the user base");
    EXPECT_EQ(read_file(moved / "mail" / "1.msg"), "a letter");
}

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureHostileLeftover,
    ::testing::Values(
        LeftoverCase{"unmarked", [](const fs::path&) {}},
        // Entries of the mark's name that brisko did not make itself.
        LeftoverCase{"mark_a_link",
                     [](const fs::path& sysop) {
                         write_file(sysop / "users.bak", "");
                         fs::permissions(sysop / "users.bak",
                                         fs::perms::owner_read | fs::perms::owner_write,
                                         fs::perm_options::replace);
                         fs::create_symlink("users.bak", sysop / ".brisko-work-directory");
                     }},
        LeftoverCase{
            "mark_a_directory",
            [](const fs::path& sysop) { fs::create_directory(sysop / ".brisko-work-directory"); }},
        LeftoverCase{"mark_of_another",
                     [](const fs::path& sysop) {
                         write_file(sysop / ".brisko-work-directory", "");
                         fs::permissions(sysop / ".brisko-work-directory",
                                         fs::perms::owner_read | fs::perms::owner_write,
                                         fs::perm_options::replace);
                         give_to_nobody(sysop / ".brisko-work-directory");
                     }}),
    by_label);

// What another user does to the work directory while the first archiver
// runs; the archiver (root) removes the work directory's mark first where
// the case says so, since with it in place the directory is never empty.
struct GoneCase : Labelled<GoneCase> {
    bool unmarked;
    std::string act; // sh, as nobody, with W the work directory's name
    bool stops;
};

class FailureHostileWorkDirectory : public FailureHostileDirectory,
                                    public ::testing::WithParamInterface<GoneCase> {};

TEST_P(FailureHostileWorkDirectory, GoneWorkDirectoryStopsTheRun) {
    const GoneCase& c = GetParam();
    std::vector<std::string> first = pause_for_the_other_user();
    if (c.unmarked) first.insert(first.begin(), "delete .brisko-work-directory");
    b.put("ALPHA.ZIP", standin_archive("Alpha\r\n", first));
    b.put("BRAVO.ZIP", standin_archive("Bravo\r\n"));
    b.put("CHARLIE.ZIP", standin_archive("Charlie\r\n"));
    const std::string old_file = "README.TXT Read me\r\n";
    b.put("README.TXT", "read me");
    b.put("descript.ion", old_file);

    RunResult result;
    ASSERT_TRUE(run_with(
        [&] {
            std::vector<std::string> work = b.work_directories();
            ASSERT_EQ(work.size(), 1u);
            as_other_user("W='" + work.front() + "'; " + c.act);
        },
        result));

    if (!c.stops) {
        EXPECT_TRUE(ran_normally(result, 5, 3));
        EXPECT_EQ(b.get("descript.ion"),
                  crlf_lines({"ALPHA.ZIP " + cell("Alpha"), "BRAVO.ZIP " + cell("Bravo"),
                              "CHARLIE.ZIP " + cell("Charlie"), "README.TXT Read me"}));
        return;
    }
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(std::regex_match(
        result.out, std::regex(R"(The work directory \.\$qwirp\$\.[A-Za-z0-9]{6} was moved out )"
                               R"(of the archive directory!\n)" +
                               extraction_failed)))
        << result.out;
    std::vector<std::string> calls = b.standin_calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return !call.starts_with("saw "); }),
              1)
        << "an archiver ran after the work directory was gone";
    EXPECT_EQ(b.get("descript.ion"), old_file);
}

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureHostileWorkDirectory,
    ::testing::Values(
        // The mark keeps the directory from ever being empty: neither can be done.
        GoneCase{"removed_while_marked", false, "rmdir \"$W\"", false},
        GoneCase{"replaced_while_marked", false, "mkdir E && mv -T E \"$W\"", false},
        GoneCase{"removed", true, "rmdir \"$W\"", true},
        GoneCase{"replaced_by_an_empty_directory", true, "mkdir E && mv -T E \"$W\"", true},
        // Renamed within the directory, and another put under its name.
        GoneCase{"renamed_and_replaced", false, "mv \"$W\" X && mkdir \"$W\"", true}),
    by_label);

// An uploaded DESCRIPT.ION in a sticky directory, which its uploader renames
// or replaces while root's run is busy: its lines are kept all the same,
// and nothing of it fails the write.
enum class Upload { gone, kept, either };
struct UploadCase : Labelled<UploadCase> {
    std::string act;  // sh, as nobody, once the first archiver runs
    bool alongside;   // the act goes on beside the rest of the run
    Upload upload;    // DESCRIPT.ION after the run
    std::string left; // another entry the act leaves, "" for none
};

class FailureHostileUpload : public FailureHostileDirectory,
                             public ::testing::WithParamInterface<UploadCase> {};

TEST_P(FailureHostileUpload, DescriptionFileOfAnotherUserNeverStopsTheWrite) {
    const UploadCase& c = GetParam();
    fs::permissions(b.archives(), fs::perms::all | fs::perms::sticky_bit,
                    fs::perm_options::replace);
    b.put("ALPHA.ZIP", standin_archive("Alpha\r\n", pause_for_the_other_user()));
    b.put("UPLOAD.ZIP", "no member in this one");
    b.put("descript.ion", "");
    ASSERT_EQ(
        as_other_user("printf 'UPLOAD.ZIP Uploaded with its own line\\r\\n' > DESCRIPT.ION").status,
        0);

    RunResult result;
    std::thread other;
    bool ended = run_with(
        [&] {
            if (!c.alongside) {
                as_other_user(c.act);
                return;
            }
            other = std::thread([&] { as_other_user(c.act); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        },
        result);
    if (other.joinable()) other.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ran_normally(result, 4, 1));
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + cell("Alpha"), "UPLOAD.ZIP Uploaded with its own line"}));
    if (c.upload != Upload::either) {
        EXPECT_EQ(b.exists("DESCRIPT.ION"), c.upload == Upload::kept);
    }
    if (!c.left.empty()) {
        EXPECT_TRUE(b.exists(c.left)) << c.left;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureHostileUpload,
    ::testing::Values(
        UploadCase{"renamed_out", "mv DESCRIPT.ION gone.txt", false, Upload::gone, "gone.txt"},
        // Back as the very file that was read: merged and removed as always.
        UploadCase{"renamed_out_and_in", "mv DESCRIPT.ION x && mv x DESCRIPT.ION", false,
                   Upload::gone, ""},
        // Renamed out and in again and again while the run writes.
        UploadCase{"flapping",
                   "timeout 2 sh -c 'while :; do mv DESCRIPT.ION x; mv x DESCRIPT.ION; done' "
                   ">/dev/null 2>&1",
                   true, Upload::either, ""},
        // A directory of another spelling is no file of descriptions.
        UploadCase{"directory_in_its_place",
                   "mv DESCRIPT.ION gone.txt && mkdir DESCRIPT.ION && touch DESCRIPT.ION/inside",
                   false, Upload::kept, "DESCRIPT.ION/inside"}),
    by_label);

// ---------------------------------------------------------------------------
// The lock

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

// Anyone who may read the directory can flock it; root's lock is a file that
// no one else can open, so the run neither waits nor says anything.
TEST_F(FailureHostileLock, AnotherUsersLockOnTheDirectoryDelaysNothing) {
    std::thread holder([this] {
        run_command(as_nobody({"flock", b.archives().string(), "sleep", "4"}));
    });
    wait_until_taken(b);
    if (!lock_is_taken(b)) {
        holder.join();
        FAIL() << "the other user could not take the lock";
    }
    auto started = std::chrono::steady_clock::now();
    RunResult result = b.run({}, {{"BRISKO_LOCK_WAIT", "30"}});
    auto waited = std::chrono::steady_clock::now() - started;
    holder.join();
    EXPECT_LT(waited, std::chrono::seconds(3)) << "the run waited for the other user's lock";
    EXPECT_TRUE(ran_normally(result, 2, 0));
    EXPECT_EQ(result.err, "");
}

// root's own run holds the lock: the next one waits a bounded time, and says
// so with the directory's path shown like any name (here with an escape
// sequence in it that would set the terminal's clipboard).
TEST_F(FailureHostileLock, OwnRunIsWaitedForABoundedTimeWithAMessage) {
    const std::string name = "arc\x1b]52;c;aGk=\x07hive";
    fs::path directory = b.root() / name;
    fs::create_directory(directory);
    write_file(directory / "GAME.ZIP", standin_archive("Game\r\n"));
    lock::install_slow_archiver(b, "4");
    std::thread holder([&] { b.run({}, {}, directory); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lock::callers(b).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto started = std::chrono::steady_clock::now();
    RunResult result = b.run({}, {{"BRISKO_LOCK_WAIT", "1"}}, directory);
    auto waited = std::chrono::steady_clock::now() - started;
    holder.join();
    const std::string shown = b.root().string() + "/arc?]52;c;aGk=?hive";
    EXPECT_LT(waited, std::chrono::seconds(3)) << "the run waited for the whole run before it";
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out,
              "The lock on " + shown + " is still held by another process!\n" + init_failed);
    EXPECT_EQ(result.err, "Waiting up to 1 second for the lock on " + shown +
                              ", which another process holds.\n");
    EXPECT_EQ(lock::callers(b).size(), 1u);
}

// Another user's runs lock a file of their own: two of theirs in one
// directory take turns, and root's run beside them takes its own lock.
TEST_F(FailureHostileLock, RunsOfAnotherUserExcludeEachOtherOnly) {
    fs::permissions(b.archives(), fs::perms::all, fs::perm_options::replace);
    fs::path temporary = b.root() / "tmp";
    fs::create_directory(temporary);
    fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    write_file(b.standin_log(), "");
    fs::permissions(b.standin_log(), fs::perms::all, fs::perm_options::replace);
    b.put("SLOW.ZIP",
          standin_archive("Slow\r\n", {"touch " + (temporary / "ready").string(), "sleep 3"}));
    give_to_nobody(b.archives() / "descript.ion");
    const Environment theirs{{"TMPDIR", temporary.string()}, {"BRISKO_LOCK_WAIT", "0"}};
    const std::vector<std::string> brisko = as_nobody({(b.bin() / "brisko").string()});

    // The first run's own output is not looked at: the runs after it share
    // the harness's capture files while it goes on.
    std::thread holder([&] { b.run_program(brisko, theirs); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(temporary / "ready") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RunResult second = b.run_program(brisko, theirs);
    RunResult roots = b.run({}, {{"BRISKO_LOCK_WAIT", "0"}});
    holder.join();

    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME.ZIP Described long ago", "SLOW.ZIP " + cell("Slow")}));
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(second.out, "The lock on " + b.archives().string() +
                              " is still held by another process!\n" + init_failed);
    EXPECT_EQ(roots.status, 0) << "root's run waited for another user's lock\n" << roots.out;
    struct stat place {};
    ASSERT_EQ(::lstat((temporary / "brisko-65534").c_str(), &place), 0);
    EXPECT_TRUE(S_ISDIR(place.st_mode));
    EXPECT_EQ(place.st_uid, nobody);
    EXPECT_EQ(place.st_mode & 07777, 0700u);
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

// brisko.ini, still root's and writable by root alone, moved into a new
// directory of the scratch root and linked from beside the executable.
void move_ini_into(const Brisko& b, const std::string& directory, unsigned mode, bool theirs) {
    fs::path place = b.root() / directory;
    fs::create_directory(place);
    set_mode(place, mode);
    if (theirs) give_to_nobody(place);
    fs::rename(b.bin() / "brisko.ini", place / "table.ini");
    fs::create_symlink(place / "table.ini", b.bin() / "brisko.ini");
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
                }},
        // Root's own file, in a directory where another user could relink it
        // to any root-owned file whose lines they shaped.
        IniCase{"link_into_a_sticky_directory_for_all",
                [](const Brisko& b) { move_ini_into(b, "shared", 01777, false); }},
        IniCase{"link_into_a_group_writable_directory",
                [](const Brisko& b) { move_ini_into(b, "staff", 0775, false); }},
        IniCase{"link_into_a_directory_of_another",
                [](const Brisko& b) { move_ini_into(b, "theirs", 0755, true); }},
        // The link's target is a path through a link to such a directory.
        IniCase{"link_through_a_link_to_a_directory_of_another",
                [](const Brisko& b) {
                    move_ini_into(b, "theirs", 0755, true);
                    fs::remove(b.bin() / "brisko.ini");
                    fs::create_symlink(b.root() / "theirs", b.root() / "via");
                    fs::create_symlink(b.root() / "via" / "table.ini", b.bin() / "brisko.ini");
                }},
        // A directory above the executable's, writable by others.
        IniCase{"directory_above_writable", [](const Brisko& b) { set_mode(b.root(), 0777); }}),
    by_label);

// The administrator may keep the table elsewhere and link it, by an
// absolute or a relative link, or through links to directories, as long as
// every directory on the way is root's alone.
TEST(FailureHostileUsers, LinkedIniOfRootIsFollowed) {
    const std::vector<std::pair<std::string, std::string>> links{
        {"absolute", "ROOT/etc/table.ini"},
        {"relative", "../etc/table.ini"},
        {"through a link to a directory", "ROOT/conf/table.ini"},
        {"through a link with ..", "ROOT/conf/../etc/table.ini"},
    };
    for (const auto& [label, target] : links) {
        SCOPED_TRACE(label);
        Brisko b;
        fs::create_directory(b.root() / "etc");
        set_mode(b.root() / "etc", 0755);
        fs::create_symlink("etc", b.root() / "conf");
        write_file(b.root() / "etc" / "table.ini", "standin ZIP\n");
        set_mode(b.root() / "etc" / "table.ini", 0644);
        fs::remove(b.bin() / "brisko.ini");
        std::string path = std::regex_replace(target, std::regex("^ROOT"), b.root().string());
        fs::create_symlink(path, b.bin() / "brisko.ini");
        b.put("GAME.ZIP", standin_archive("Game\r\n"));

        RunResult result = b.run({});
        EXPECT_TRUE(ran_normally(result, 1, 1));
        EXPECT_EQ(b.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game")}));
    }
}

} // namespace
} // namespace brisko::test::failure
