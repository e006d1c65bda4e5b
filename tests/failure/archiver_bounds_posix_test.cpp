// An archiver that takes every permission from the folders it leaves, run
// by an unprivileged user (nobody, through setpriv), whom no capability lets
// into such a folder: its leftovers still go, whether it was stopped at a
// bound or ended by itself.
//
// POSIX only: the permissions of folders, and another user played by
// setpriv.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr uid_t nobody = 65534;

std::vector<std::string> as_nobody(const std::vector<std::string>& argv) {
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

TEST(ArchiverBoundsPosix, LockedFoldersOfAnArchiverAreRemovedAllTheSame) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run brisko as another user";
    if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    Brisko b;
    fs::permissions(b.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    b.write_ini("standin ZIP\n");
    b.put("BOMB.ZIP", standin_archive("The bomb\r\n", {"lockdir locked", "files 100000 0"}));
    b.put("GAME.ZIP", standin_archive("The game\r\n", {"lockdir locked"}));
    ASSERT_EQ(::chown(b.archives().c_str(), nobody, nobody), 0);
    RunResult probe =
        b.run_program(as_nobody({"/bin/sh", "-c", "test -x \"$1\" && test -w \"$2\"", "_",
                                 (b.bin() / "brisko").string(), b.archives().string()}));
    if (probe.status != 0)
        GTEST_SKIP() << "the scratch tree " << b.root()
                     << " cannot be reached by an unprivileged user";

    RunResult result = b.run_program(as_nobody({(b.bin() / "brisko").string()}));
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"BOMB.ZIP " + placeholder, "GAME.ZIP " + cell("The game")}));
    EXPECT_EQ(result.err, "BOMB.ZIP: given the placeholder: standin was stopped: it made more "
                          "than 1000 entries in its work directory\n");
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{}) << "the work directory was left";
}

} // namespace
} // namespace brisko::test::failure
