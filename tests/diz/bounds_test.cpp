// brisko-diz against archive bombs made at test time: a search decodes at
// most 64 MiB in all, whatever lies before the member or in it, and then
// stops with status 7 and says so, writing nothing. An entry that the format
// passes by without decoding it (a ZIP or a plain tar) costs nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

constexpr int written = 0;
constexpr int bound = 7;
/// More zeros than a search may decode (64 MiB).
constexpr std::uintmax_t bomb_size = 80ull * 1024 * 1024;
const std::string bound_message =
    "brisko-diz: stopped after 64 MiB of decoded data without the whole member\n";

// Labelled by what the archive holds.
struct Bomb : Labelled<Bomb> {
    std::string archive;
    std::vector<std::string> make;
    std::vector<std::string> members; // in the order packed; BIG.BIN and a big member are zeros
    bool big_member;                  // FILE_ID.DIZ itself is bomb_size of zeros
    int status;
};

const std::vector<Bomb> bombs = {
    {"GzipBeforeTheMember", "GAME.TGZ", {"tar", "czf"}, {"BIG.BIN", "FILE_ID.DIZ"}, false, bound},
    {"GzipAfterTheMember", "GAME.TGZ", {"tar", "czf"}, {"FILE_ID.DIZ", "BIG.BIN"}, false, written},
    {"GzipMember", "GAME.TGZ", {"tar", "czf"}, {"FILE_ID.DIZ"}, true, bound},
    {"SolidSevenZipBeforeTheMember",
     "GAME.7Z",
     {"7zz", "a", "-bso0", "-bsp0"},
     {"BIG.BIN", "FILE_ID.DIZ"},
     false,
     bound},
    {"ZipBeforeTheMember",
     "GAME.ZIP",
     {"zip", "-q", "-X"},
     {"BIG.BIN", "FILE_ID.DIZ"},
     false,
     written},
    {"ZipMember", "GAME.ZIP", {"zip", "-q", "-X"}, {"FILE_ID.DIZ"}, true, bound},
    {"PlainTarBeforeTheMember",
     "GAME.TAR",
     {"tar", "cf"},
     {"BIG.BIN", "FILE_ID.DIZ"},
     false,
     written},
};

class Bombs : public ::testing::TestWithParam<Bomb> {};

TEST_P(Bombs, StopAfterTheBudgetUnlessSkippedForFree) {
    const Bomb& bomb = GetParam();
    if (!have_program(bomb.make[0])) GTEST_SKIP() << bomb.make[0] << " is not installed";
    ScratchDir scratch;
    fs::path stage = scratch.path() / "stage", work = scratch.path() / "work";
    fs::create_directories(stage);
    fs::create_directories(work);
    const std::string text = "A small description\r\n";
    std::vector<std::string> command = bomb.make;
    command.push_back((scratch.path() / bomb.archive).string());
    for (const std::string& name : bomb.members) {
        command.push_back(name);
        if (name == "FILE_ID.DIZ" && !bomb.big_member) {
            write_file(stage / name, text);
            continue;
        }
        write_file(stage / name, "");
        fs::resize_file(stage / name, bomb_size);
    }
    RunResult made = run_command(command, stage);
    ASSERT_EQ(made.status, 0) << made.err;
    fs::remove_all(stage);
    if (bomb.make[1] != "cf") {
        ASSERT_LT(fs::file_size(scratch.path() / bomb.archive), bomb_size / 64) << "no bomb";
    }

    RunResult r = run_command({DIZ_BINARY, "../" + bomb.archive, "file_id.diz"}, work);
    EXPECT_EQ(r.status, bomb.status) << r.err;
    if (bomb.status == bound) {
        // Said without -v: a bomb is worth a line in the cron mail.
        EXPECT_EQ(r.err, bound_message);
        EXPECT_TRUE(fs::is_empty(work)) << "a bound wrote something";
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(work / "file_id.diz"), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Bombs, ::testing::ValuesIn(bombs), by_label);

// A sparse tar member stores its holes as a map, not as data: a GiB of
// member, far over the budget, from a few hundred bytes. Its holes cost no decoding, and the part
// that is kept holds them as zeros.
TEST(Sparse, AHugeSparseMemberCostsNothingAndKeepsItsHolesAsZeros) {
    if (!have_program("tar")) GTEST_SKIP() << "tar is not installed";
    ScratchDir scratch;
    fs::path stage = scratch.path() / "stage", work = scratch.path() / "work";
    fs::create_directories(stage);
    fs::create_directories(work);
    const std::string text = "Sparse start\r\n";
    write_file(stage / "FILE_ID.DIZ", text);
    fs::resize_file(stage / "FILE_ID.DIZ", 1ull << 30);
    RunResult made = run_command(
        {"tar", "-Sczf", (scratch.path() / "SPARSE.TGZ").string(), "FILE_ID.DIZ"}, stage);
    ASSERT_EQ(made.status, 0) << made.err;
    fs::remove_all(stage);

    RunResult r = run_command({DIZ_BINARY, "../SPARSE.TGZ", "file_id.diz"}, work);
    EXPECT_EQ(r.status, written) << r.err;
    std::string expected = text;
    expected.resize(64 * 1024, '\0');
    EXPECT_EQ(read_file(work / "file_id.diz"), expected);
}

} // namespace
} // namespace brisko::test
