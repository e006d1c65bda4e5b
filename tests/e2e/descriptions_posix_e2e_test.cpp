// The description file end to end where POSIX file systems differ from
// Windows: permission bits and owners handed on, leftovers of killed runs
// (which Wine shows hidden, and so never as the directory's), names that
// differ in case only, and a descript.ion that is a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "descriptions.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using namespace test::descriptions;
using test::Brisko;
using test::cell;
using test::crlf_lines;
using test::standin_archive;

struct stat lstat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

unsigned mode_of(const fs::path& path) {
    return lstat_of(path).st_mode & 07777;
}

unsigned current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The old file's permission bits pass to the new one once the owner's read
// and write bits are added; group and others keep theirs. -i clears them too.
TEST(DescriptionsOldFileMode, KeepsThePermissionBitsWithTheOwnerAllowedToWrite) {
    struct ModeCase {
        unsigned old_mode, new_mode;
        bool ignore;
    };
    for (ModeCase c :
         {ModeCase{0444, 0644, false}, ModeCase{0400, 0600, false}, ModeCase{0440, 0640, false},
          ModeCase{0604, 0604, false}, ModeCase{0660, 0660, false}, ModeCase{0444, 0644, true}}) {
        SCOPED_TRACE(std::to_string(c.old_mode) + (c.ignore ? " -i" : ""));
        Brisko b;
        b.write_ini("standin ZIP\n");
        b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
        b.put("descript.ion", crlf_lines({"GAME1.ZIP Old text"}));
        fs::permissions(b.archives() / "descript.ion", static_cast<fs::perms>(c.old_mode));

        auto r = b.run(c.ignore ? std::vector<std::string>{"-i"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(b.get("descript.ion"),
                  crlf_lines({c.ignore ? game_fresh : "GAME1.ZIP Old text"}));
        EXPECT_EQ(mode_of(b.archives() / "descript.ion"), c.new_mode);
    }
}

TEST(DescriptionsOldFileMode, NewFileGetsTheDefaultBits) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({game_fresh}));
    EXPECT_EQ(mode_of(b.archives() / "descript.ion"), 0666u & ~current_umask());
}

TEST(DescriptionsOldFileMode, RootKeepsTheOwnerOfTheFileItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    b.put("descript.ion", crlf_lines({"README.TXT Kept"}));
    b.put("README.TXT", "x");
    ASSERT_EQ(chown((b.archives() / "descript.ion").c_str(), 65534, 65534), 0);

    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({game_fresh, "README.TXT Kept"}));
    struct stat info {};
    ASSERT_EQ(stat((b.archives() / "descript.ion").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
}

// As root, a new descript.ion is the directory owner's, as if that user had
// made it, so that the BBS or a file manager of that user can edit it in
// place; one that replaces an old file keeps the old one's owner, -i or not.
// A link in its place is no old file, and its target keeps its owner.
TEST(DescriptionsOwner, RootGivesANewFileTheOwnerOfItsDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
    constexpr uid_t directory_user = 65534, file_user = 4321;
    constexpr gid_t directory_group = 65533, file_group = 4322;
    struct OwnerCase {
        std::string label;
        enum { none, file, link } old;
        bool ignore;
        uid_t user;
        gid_t group;
    };
    for (const OwnerCase& c : {
             OwnerCase{"no old file", OwnerCase::none, false, directory_user, directory_group},
             OwnerCase{"old file", OwnerCase::file, false, file_user, file_group},
             OwnerCase{"old file, -i", OwnerCase::file, true, file_user, file_group},
             OwnerCase{"link in its place", OwnerCase::link, false, directory_user,
                       directory_group},
         }) {
        SCOPED_TRACE(c.label);
        Brisko b;
        b.write_ini("standin ZIP\n");
        b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
        ASSERT_EQ(chown(b.archives().c_str(), directory_user, directory_group), 0);
        const fs::path target = b.root() / "elsewhere.ion";
        if (c.old == OwnerCase::file) {
            b.put("descript.ion", crlf_lines({"GAME1.ZIP Old text"}));
            ASSERT_EQ(chown((b.archives() / "descript.ion").c_str(), file_user, file_group), 0);
        }
        if (c.old == OwnerCase::link) {
            test::write_file(target, "GAME1.ZIP Linked text\r\n");
            ASSERT_EQ(chown(target.c_str(), file_user, file_group), 0);
            fs::create_symlink(target, b.archives() / "descript.ion");
        }

        auto r = b.run(c.ignore ? std::vector<std::string>{"-i"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat info = lstat_of(b.archives() / "descript.ion");
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, c.user);
        EXPECT_EQ(info.st_gid, c.group);
        if (c.old == OwnerCase::link) {
            EXPECT_EQ(lstat_of(target).st_uid, file_user);
            EXPECT_EQ(test::read_file(target), "GAME1.ZIP Linked text\r\n");
        }
    }
}

TEST(DescriptionsOldFileMode, TemporaryFilesOfAKilledRunAreRemoved) {
    Brisko b;
    b.put("README.TXT", "x");
    b.put(".descript.ion.a1B2c3", "half a file from a killed run");
    b.put(".descript.ion.zzzzzz", "another one");
    b.put(".descript.io", "not one of ours");
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(b.exists(".descript.ion.a1B2c3"));
    EXPECT_FALSE(b.exists(".descript.ion.zzzzzz"));
    EXPECT_TRUE(b.exists(".descript.io"));
    EXPECT_EQ(b.get("descript.ion"), "");
}

// With both spellings present the exact one wins for a name both describe;
// the other's lines are kept too, and one file is left.
TEST(DescriptionsOldFileName, PrefersTheExactName) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    b.put("README.TXT", "x");
    b.put("DESCRIPT.ION", crlf_lines({"GAME1.ZIP Upper", "README.TXT Only upper"}));
    b.put("descript.ion", crlf_lines({"GAME1.ZIP Lower"}));
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"GAME1.ZIP Lower", "README.TXT Only upper"}));
    EXPECT_EQ(description_entries(b), (std::vector<std::string>{"descript.ion"}));
}

// A descript.ion that is a symbolic link is not followed: its target is not
// read, not changed, and the link gives way to an ordinary file.
TEST(DescriptionsOldFileName, LinkIsNeitherReadNorFollowed) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    const fs::path target = b.root() / "elsewhere.ion";
    const std::string target_bytes = crlf_lines({"GAME1.ZIP Linked text"});
    test::write_file(target, target_bytes);
    fs::permissions(target, static_cast<fs::perms>(0444));
    fs::create_symlink(target, b.archives() / "descript.ion");

    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(unpacked(b), game);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.archives() / "descript.ion")));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({game_fresh}));
    EXPECT_EQ(mode_of(b.archives() / "descript.ion"), 0666u & ~current_umask());
    EXPECT_EQ(test::read_file(target), target_bytes);
    EXPECT_EQ(mode_of(target), 0444u);
}

// On a directory that tells upper from lower case, two files may differ in
// case only. Each has its own line; a run must not hand one file's line to
// the other and leave that one without its description.
TEST(DescriptionsOldFileName, NamesDifferingOnlyInCaseKeepTheirOwnLines) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("README.TXT", "upper");
    b.put("readme.txt", "lower");
    const std::string old = crlf_lines({"README.TXT Upper one", "readme.txt Lower one"});
    b.put("descript.ion", old);
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), old);
}

} // namespace
} // namespace brisko
