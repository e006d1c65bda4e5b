// Archives of PKZIP 0.9x and 1.x, whose methods only some readers still
// decode: a shrunk, imploded or reduced FILE_ID.DIZ made by our own
// generators, read through the rows of brisko.ini that meet it.
#include "archivers.h"
#include "reduce_maker.h"
#include "zip_maker.h"

namespace brisko::test::archivers {
namespace {

const std::string text = "OLDGAME 1.0 - a game of 1991\r\n"
                         "ABABABABABABAB aaaaaaaaaaaaaaaa\r\n";
// 1991-05-17 12:30:00, the member's DOS time.
constexpr std::uint16_t dos_time = (12 << 11) | (30 << 5);
constexpr std::uint16_t dos_date = ((1991 - 1980) << 9) | (5 << 5) | 17;

class Pkzip1 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("unzip")) GTEST_SKIP() << "unzip is not installed";
        fs::copy_file(DIZ_BINARY, b.bin() / "brisko-diz");
    }
    Brisko b;
};

TEST_F(Pkzip1, OldMethodsAreReadByUnzipAlsoAfterBriskoDizLeftThem) {
    struct Member {
        const char* method;
        std::string archive;
    };
    const std::vector<Member> members{
        {"shrunk", zip::shrunk("FILE_ID.DIZ", text, dos_time, dos_date)},
        // The plainest stream: no literal tree, nothing but literals.
        {"imploded, literals only",
         zip::imploded("FILE_ID.DIZ", text, dos_time, dos_date, {true, false, false})},
        {"imploded, 4 KiB, matches",
         zip::imploded("FILE_ID.DIZ", text, dos_time, dos_date, {false, false, true})},
        {"imploded, 8 KiB, literal tree, matches",
         zip::imploded("FILE_ID.DIZ", text, dos_time, dos_date, {true, true, true})},
    };
    struct Case {
        const char* row;
        std::string description;
        std::time_t stamp; // 0: the archive keeps its own time
    };
    const std::vector<Case> cases{
        {"unzip ZIP -oCjqq -P x\n",
         cell("OLDGAME 1.0 - a game of 1991") + cell("ABABABABABABAB aaaaaaaaaaaaaaaa"),
         utc(1991, 5, 17, 12, 30, 0)},
        {"brisko-diz ZIP\n", placeholder, 0},
        // The shipped chain: brisko-diz first, which leaves nothing, then unzip.
        {"unzip ZIP -oCjqq -P x\nbrisko-diz ZIP\n",
         cell("OLDGAME 1.0 - a game of 1991") + cell("ABABABABABABAB aaaaaaaaaaaaaaaa"),
         utc(1991, 5, 17, 12, 30, 0)},
    };
    for (const auto& m : members) {
        b.put("OLDGAME.ZIP", m.archive);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(m.method) + " member, rows:\n" + c.row);
            fs::remove(b.archives() / "descript.ion");
            std::time_t before = utc(2001, 1, 1, 0, 0, 0);
            set_modification_time(b.archives() / "OLDGAME.ZIP", before);
            b.write_ini(c.row);
            RunResult r = b.run({"-t"});
            EXPECT_TRUE(ran_normally(r, 1, 1)) << r.out;
            EXPECT_EQ(b.get("descript.ion"), "OLDGAME.ZIP " + c.description + "\r\n");
            EXPECT_EQ(modification_time(b.archives() / "OLDGAME.ZIP"), c.stamp ? c.stamp : before);
        }
    }
}

// Reduced members, which only brisko-diz reads: through the shipped chain
// they never reach unzip, which cannot expand them.
TEST_F(Pkzip1, ReducedMembersAreReadByBriskoDizInTheShippedChain) {
    const std::string chain = ini_lines("ZIP");
    if (chain.find("brisko-diz ZIP") == std::string::npos) GTEST_SKIP() << "no brisko-diz ZIP row";
    b.write_ini(chain);
    const std::string description =
        cell("OLDGAME 1.0 - a game of 1991") + cell("ABABABABABABAB aaaaaaaaaaaaaaaa");
    // By factor; names that make no series, which would shorten the later ones.
    const std::vector<std::string> names = {"ALPHA.ZIP", "BRAVO.ZIP", "CHARLIE.ZIP", "DELTA.ZIP"};
    for (unsigned factor = 1; factor <= 4; ++factor) {
        b.put(names[factor - 1],
              zip::zip_of({zip::reduced_entry("FILE_ID.DIZ", text, dos_time, dos_date, {factor})}));
        set_modification_time(b.entry(names[factor - 1]), utc(2001, 1, 1, 0, 0, 0));
    }
    zip::Entry locked = zip::reduced_entry("FILE_ID.DIZ", text, dos_time, dos_date);
    locked.flags = 1;
    b.put("LOCKED.ZIP", zip::zip_of({locked}));

    RunResult r = b.run({"-t"});
    EXPECT_TRUE(ran_normally(r, 5, 5)) << r.out;
    std::string expected;
    for (const std::string& name : names)
        expected += name + " " + description + "\r\n";
    expected += "LOCKED.ZIP " + placeholder + "\r\n";
    EXPECT_EQ(b.get("descript.ion"), expected);
    for (const std::string& name : names)
        EXPECT_EQ(modification_time(b.entry(name)), utc(1991, 5, 17, 12, 30, 0)) << name;
    EXPECT_TRUE(b.work_directories().empty());
}

} // namespace
} // namespace brisko::test::archivers
