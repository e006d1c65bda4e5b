// brisko with brisko-diz rows for ARJ and ZOO: ARJ archives that arj makes
// (every method, DOS and Unix hosts, summer and winter), ZOO archives of our
// own maker (every method), and what is refused; the exact descript.ion and,
// with -t, each described archive dated to its member's time to the second,
// in a zone with summer time.
#include <map>

#include "archivers.h"
#include "arj_pack.h"
#include "zoo_maker.h"

namespace brisko::test::archivers {
namespace {

constexpr std::time_t packed = 978307200; // 2001-01-01 00:00:00 UTC
const std::time_t summer = utc(1994, 7, 15, 11, 37, 42);
const std::time_t winter = utc(1995, 1, 20, 8, 15, 0);
/// Where the archives are made and brisko runs: summer time in July.
const char* const zone = "Europe/Berlin";

class ArjZooRows : public DizLinesTest {
  protected:
    void SetUp() override {
        if (!have_program("arj")) GTEST_SKIP() << "arj is not installed";
        use_diz("brisko-diz ARJ\nbrisko-diz ZOO\n");
    }

    /// Packs with arj in the zone, the members dated when.
    void arj(const std::string& archive, const std::vector<std::string>& switches,
             const std::vector<std::pair<std::string, std::string>>& members, std::time_t when) {
        RunResult r = pack_arj(b.archives() / archive, b.root() / ("stage-" + archive), switches,
                               members, when, zone);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        set_modification_time(b.archives() / archive, packed);
    }
};

TEST_F(ArjZooRows, DescribeAndDateToTheSecond) {
    std::map<std::string, std::string> expected; // archive name to description
    std::map<std::string, std::time_t> dated;    // described, so -t dates them
    auto described = [&](const std::string& name, const std::string& text, std::time_t when) {
        expected[name] = cell(text);
        dated[name] = when;
    };
    const std::string game = "MZ game, the same bytes again and again and again";
    const std::string second = "Same words again and again and again";
    // -2d writes DOS headers and local times; without it arj writes Unix ones.
    struct ArjKind {
        std::string stem;
        std::vector<std::string> switches;
        std::time_t when;
    };
    const std::vector<ArjKind> arj_kinds = {
        {"DSTORED", {"-2d", "-m0"}, summer}, {"DMOST", {"-2d", "-m1"}, winter},
        {"DGOOD", {"-2d", "-m2"}, summer},   {"DQUICK", {"-2d", "-m3"}, winter},
        {"DFAST", {"-2d", "-m4"}, summer},   {"UMOST", {"-m1"}, winter},
        {"UFAST", {"-m4"}, summer},
    };
    for (const auto& [stem, switches, when] : arj_kinds) {
        arj(stem + ".ARJ", switches,
            {{"GAME.EXE", game}, {"FILE_ID.DIZ", "ARJ " + stem + "\r\n" + second + "\r\n"}}, when);
        expected[stem + ".ARJ"] = cell("ARJ " + stem) + cell(second);
        dated[stem + ".ARJ"] = when;
    }
    arj("LOWER.ARJ", {"-2d"}, {{"file_id.diz", "Lower ARJ\r\n"}}, winter);
    described("LOWER.ARJ", "Lower ARJ", winter);
    arj("NESTED.ARJ", {"-2d"}, {{"DOCS/FILE_ID.DIZ", "Nested\r\n"}}, summer);
    arj("LOCKED.ARJ", {"-2d", "-gsecret"}, {{"FILE_ID.DIZ", "Never shown\r\n"}}, summer);
    arj("NONE.ARJ", {"-2d"}, {{"README.TXT", "Nothing\r\n"}}, summer);
    for (const char* name : {"NESTED.ARJ", "LOCKED.ARJ", "NONE.ARJ"})
        expected[name] = placeholder;

    using zoo::Method;
    const std::vector<std::tuple<std::string, Method, zoo::DosTime, std::time_t>> zoo_kinds = {
        {"STORED", Method::stored, zoo::dos_time(1994, 7, 15, 13, 37, 42), summer},
        {"LZW", Method::lzw, zoo::dos_time(1995, 1, 20, 9, 15, 0), winter},
        {"LZH", Method::lzh, zoo::dos_time(1994, 7, 15, 13, 37, 42), summer},
    };
    for (const auto& [stem, method, time, when] : zoo_kinds) {
        zoo::Member diz = zoo::file("FILE_ID.DIZ", "ZOO " + stem + "\r\n", time);
        zoo::Member readme = zoo::file("README.TXT", game);
        diz.method = readme.method = method;
        put(stem + ".ZOO", zoo::archive({readme, diz}));
        described(stem + ".ZOO", "ZOO " + stem, when);
    }
    zoo::Member gone = zoo::file("FILE_ID.DIZ", "Deleted\r\n");
    gone.deleted = true;
    put("DELETED.ZOO", zoo::archive({gone}));
    zoo::Member bad = zoo::file("FILE_ID.DIZ", "Bad CRC\r\n");
    bad.bad_crc = true;
    put("DAMAGED.ZOO", zoo::archive({bad}));
    for (const char* name : {"DELETED.ZOO", "DAMAGED.ZOO"})
        expected[name] = placeholder;

    RunResult r = b.run({"-t"}, {{"TZ", zone}});
    const int archives = static_cast<int>(expected.size());
    std::vector<std::string> chatter;
    ASSERT_TRUE(statistics_after(r, archives, archives, chatter));
    EXPECT_TRUE(chatter.empty()) << chatter.front();

    std::string lines;
    for (const auto& [name, description] : expected)
        lines += name + " " + description + "\r\n";
    EXPECT_EQ(b.get("descript.ion"), lines);
    for (const auto& [name, description] : expected) {
        auto when = dated.find(name);
        EXPECT_EQ(modification_time(b.archives() / name),
                  when == dated.end() ? packed : when->second)
            << name;
    }
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test::archivers
