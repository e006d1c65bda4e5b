// -p over real ZIP archives made by zip: members in either case, none, under
// a folder, encrypted, cut short, and a series. The parallel run writes the
// same descript.ion, dates the same archives the same way with -t, and says
// the same things as a run of one unzip at a time.
#include <algorithm>
#include <map>

#include "archivers.h"

namespace brisko::test::archivers {
namespace {

constexpr std::time_t released = 760125600; // 1994-02-01 18:00:00 UTC
constexpr std::time_t packed = 978307200;   // 2001-01-01 00:00:00 UTC

// Needs an ini line for ZIP, which is dereferenced unchecked, so the caller tests for it first.
// Fills b with 31 archives: 24 TOOL, 3 EPIC and 4 odd ones.
void pack_corpus(const Brisko& b) {
    b.write_ini(*ini_line("ZIP"));
    int made_count = 0;
    auto pack = [&](const std::string& archive, const std::vector<std::string>& switches,
                    const std::vector<std::pair<std::string, std::string>>& members) {
        fs::path stage = b.root() / ("stage-" + std::to_string(made_count++));
        std::vector<std::string> argv{"zip", "-q", "-X"};
        argv.insert(argv.end(), switches.begin(), switches.end());
        argv.push_back((b.archives() / archive).string());
        for (const auto& [name, text] : members) {
            fs::create_directories((stage / name).parent_path());
            write_file(stage / name, text);
            // made_count has already gone up, so the first archive's members are dated released +
            // 1 hour, the second's + 2 hours, and so on. With a date of its own for each archive,
            // a stamp put on the wrong one shows.
            set_modification_time(stage / name, released + made_count * 3600);
            argv.push_back(name);
        }
        // ASSERT_TRUE returns from the lambda only, which must therefore return void.
        ASSERT_TRUE(made(argv, stage));
        // A date well after the members', so that an archive that was stamped can be told from one
        // left alone.
        set_modification_time(b.archives() / archive, packed);
    };
    for (int i = 0; i < 24; ++i) {
        std::string number = std::to_string(100 + i);
        std::string member = i % 2 ? "FILE_ID.DIZ" : "file_id.diz";
        pack("TOOL" + number + ".ZIP", {},
             {{member, "Tool " + number + "\r\n Handy for sysops\r\nline three\r\n"},
              {"TOOL.EXE", std::string(static_cast<std::size_t>(i) * 997, 'x')}});
    }
    for (int disk = 1; disk <= 3; ++disk)
        pack("EPIC" + std::to_string(disk) + ".ZIP", {},
             {{"FILE_ID.DIZ", "Epic, disk " + std::to_string(disk) + "\r\nof three\r\n"}});
    pack("NONE.ZIP", {}, {{"README.TXT", "no description\r\n"}});
    pack("NESTED.ZIP", {}, {{"DOCS/FILE_ID.DIZ", "under a folder\r\n"}});
    pack("LOCKED.ZIP", {"-P", "secret"}, {{"FILE_ID.DIZ", "never shown\r\n"}});
    pack("CUT.ZIP", {}, {{"FILE_ID.DIZ", "cut short\r\n"}});
    std::string whole = read_file(b.archives() / "CUT.ZIP");
    // The first half lacks the end record that closes a ZIP. Writing renews the file's time, hence
    // the second dating.
    write_file(b.archives() / "CUT.ZIP", whole.substr(0, whole.size() / 2));
    set_modification_time(b.archives() / "CUT.ZIP", packed);
}

TEST(ParallelZip, SameDescriptionsAndStampsAsOneUnzipAtATime) {
    if (!ini_line("ZIP") || !have_program("zip")) GTEST_SKIP() << "unzip or zip missing";
    // Each run gets its own copy, since it writes descript.ion and redates archives.
    Brisko one, many;
    pack_corpus(one);
    pack_corpus(many);

    RunResult a = one.run({"-t"});
    RunResult b = many.run({"-tp"}, {{"BRISKO_PARALLEL", "6"}});
    std::vector<std::string> before_a, before_b;
    ASSERT_TRUE(statistics_after(a, 31, 31, before_a));
    ASSERT_TRUE(statistics_after(b, 31, 31, before_b));
    EXPECT_EQ(before_b, before_a);
    EXPECT_EQ(many.get("descript.ion"), one.get("descript.ion"));
    EXPECT_EQ(archive_dates(many), archive_dates(one));
    // Parallel runs report archives as they finish, so only the set of lines can be compared, not
    // their order.
    EXPECT_EQ(sorted_lines(b.err), sorted_lines(a.err));
    EXPECT_TRUE(many.work_directories().empty());

    // Equal results could be equally wrong, so a few are also held against fixed text. The blank
    // that starts the second line of TOOL100 is expected as byte 0xFF.
    const std::string text = many.get("descript.ion");
    EXPECT_NE(text.find("TOOL100.ZIP " + cell("Tool 100") +
                        cell("\xFF"
                             "Handy for sysops") +
                        cell("line three") + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NONE.ZIP " + placeholder + "\r\n"), std::string::npos) << text;
    // TOOL100 is packed first, hence one hour.
    EXPECT_EQ(modification_time(many.archives() / "TOOL100.ZIP"), released + 3600);
}

} // namespace
} // namespace brisko::test::archivers
