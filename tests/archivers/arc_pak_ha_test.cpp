// brisko with brisko-diz rows for ARC, PAK and HA: ARC archives made by
// Debian's arc with each method it chooses, encrypted ones among them, and
// PAK and HA archives of the makers (no Debian tool writes them); the exact
// descript.ion, and with -t the member's time on every described archive.
#include <map>

#include "arc_maker.h"
#include "archivers.h"
#include "ha_maker.h"

namespace brisko::test::archivers {
namespace {

constexpr std::time_t released = 760125600; // 1994-02-01 18:00:00 UTC
constexpr std::time_t packed = 978307200;   // 2001-01-01 00:00:00 UTC
/// released as the DOS date and time of a machine on UTC.
constexpr std::uint16_t released_date = (1994 - 1980) << 9 | 2 << 5 | 1;
constexpr std::uint16_t released_time = 18 << 11;

class ArcPakHaRows : public DizLinesTest {
  protected:
    void SetUp() override {
        if (!have_program("arc")) GTEST_SKIP() << "arc is not installed";
        use_diz("brisko-diz ARC\nbrisko-diz PAK\nbrisko-diz HA\n");
        member_time = released;
    }
};

/// Lines of text that arc crunches or squashes rather than stores.
const std::string repeated_line = "More of the same text, line after line, for the LZW table";
constexpr int repeated_lines = 40;
std::string long_diz(const std::string& title) {
    return title + "\r\n" + repeated(repeated_line + "\r\n", repeated_lines);
}
/// What brisko makes of it: its cells, cut at the 509 characters a
/// description holds.
constexpr std::size_t description_limit = 509;
std::string long_description(const std::string& title) {
    return (cell(title) + repeated(cell(repeated_line), repeated_lines))
        .substr(0, description_limit);
}

arc::Member dated(arc::Member m) {
    m.date = released_date;
    m.time = released_time;
    return m;
}

ha::Member ha_file(std::string path, std::string name, std::string data,
                   unsigned method = ha::cpy) {
    ha::Member m{std::move(path), std::move(name), std::move(data),
                 static_cast<std::uint32_t>(released)};
    m.method = method;
    return m;
}

TEST_F(ArcPakHaRows, DescribeFromTheMemberAndNeverFromGarbage) {
    std::map<std::string, std::string> expected; // archive name to description

    // ARC, by arc: stored, crunched and squashed members, the name in
    // either case; arc keeps eight characters of an archive's name.
    pack("UPPER.ARC", {"arc", "a"}, {{"GAME.EXE", "MZ"}, {"FILE_ID.DIZ", "Upper ARC\r\nTwo\r\n"}});
    pack("LOWER.ARC", {"arc", "a"}, {{"file_id.diz", "Lower ARC\r\n"}});
    pack("CRUNCH.ARC", {"arc", "a"}, {{"FILE_ID.DIZ", long_diz("Crunched ARC")}});
    pack("SQUASH.ARC", {"arc", "aq"}, {{"FILE_ID.DIZ", long_diz("Squashed ARC")}});
    pack("NONE.ARC", {"arc", "a"}, {{"README.TXT", "Nothing here\r\n"}});
    pack("LOCKED.ARC", {"arc", "agSECRET"}, {{"FILE_ID.DIZ", "Never shown\r\n"}});
    pack("LOCKCR.ARC", {"arc", "agSECRET"}, {{"FILE_ID.DIZ", long_diz("Never shown")}});
    ASSERT_EQ(b.get("CRUNCH.ARC")[1], '\x08');
    ASSERT_EQ(b.get("SQUASH.ARC")[1], '\x09');
    ASSERT_EQ(b.get("LOCKCR.ARC")[1], '\x08');
    put("TEXT.ARC", "Not an archive at all\r\n");
    expected["UPPER.ARC"] = cell("Upper ARC") + cell("Two");
    expected["LOWER.ARC"] = cell("Lower ARC");
    expected["CRUNCH.ARC"] = long_description("Crunched ARC");
    expected["SQUASH.ARC"] = long_description("Squashed ARC");
    for (const char* name : {"NONE.ARC", "LOCKED.ARC", "LOCKCR.ARC", "TEXT.ARC"})
        expected[name] = placeholder;

    // PAK: the chain of ARC, with methods of its own, and what PAK writes
    // after the end marker never read.
    put("STORED.PAK", arc::archive({dated(arc::member("README.TXT", "x")),
                                    dated(arc::member("FILE_ID.DIZ", "Stored PAK\r\n"))}) +
                          arc::archive({dated(arc::member("FILE_ID.DIZ", "Stale\r\n"))}));
    put("SQUEEZE.PAK",
        arc::archive({dated(arc::member("FILE_ID.DIZ", "Squeezed PAK\r\n", arc::squeezed))}));
    put("CRUNCH.PAK",
        arc::archive({dated(arc::member("FILE_ID.DIZ", long_diz("Crunched PAK"), arc::crunched))}));
    put("CRUSHED.PAK",
        arc::archive({dated(arc::member("FILE_ID.DIZ", "Crushed\r\n", arc::crushed))}));
    expected["STORED.PAK"] = cell("Stored PAK");
    expected["SQUEEZE.PAK"] = cell("Squeezed PAK");
    expected["CRUNCH.PAK"] = long_description("Crunched PAK");
    expected["CRUSHED.PAK"] = placeholder;

    // HA.
    put("STORED.HA", ha::archive({ha_file("", "README.TXT", "x"),
                                  ha_file("", "FILE_ID.DIZ", "Stored HA\r\nTwo\r\n")}));
    put("NESTED.HA", ha::archive({ha_file("DOCS/", "FILE_ID.DIZ", "Nested\r\n")}));
    put("ASC.HA", ha::archive({ha_file("", "FILE_ID.DIZ", "coded", ha::asc)}));
    put("FOLDER.HA", ha::archive({ha_file("", "FILE_ID.DIZ", "", ha::directory)}));
    expected["STORED.HA"] = cell("Stored HA") + cell("Two");
    for (const char* name : {"NESTED.HA", "ASC.HA", "FOLDER.HA"})
        expected[name] = placeholder;

    RunResult r = b.run({"-t"});
    const int archives = static_cast<int>(expected.size());
    std::vector<std::string> chatter;
    ASSERT_TRUE(statistics_after(r, archives, archives, chatter));
    EXPECT_TRUE(chatter.empty()) << chatter.front();
    // Each with the cause brisko-diz's status tells: a member it cannot
    // decode (encrypted or damaged, which these formats do not tell apart),
    // a file that is no archive, or none.
    const std::map<std::string, std::string> causes = {
        {"ASC.HA", damaged_member},       {"CRUSHED.PAK", damaged_member},
        {"LOCKCR.ARC", damaged_member},   {"LOCKED.ARC", damaged_member},
        {"TEXT.ARC", unreadable_archive},
    };
    std::string summary;
    for (const auto& [name, description] : expected) {
        if (description != placeholder) continue;
        auto cause = causes.find(name);
        summary += name + ": " + (cause == causes.end() ? "no file_id.diz found" : cause->second) +
                   ", given the placeholder\n";
    }
    EXPECT_EQ(r.err, summary);

    std::string lines;
    for (const auto& [name, description] : expected)
        lines += name + " " + description + "\r\n";
    EXPECT_EQ(b.get("descript.ion"), lines);
    for (const auto& [name, description] : expected)
        EXPECT_EQ(modification_time(b.archives() / name),
                  description == placeholder ? packed : released)
            << name;
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test::archivers
