// brisko with brisko-diz rows in brisko.ini, over real archives of every kind
// brisko-diz reads and over RAR 4 and RAR 5 archives of the generator: the
// member in either case, none, one in a folder, an encrypted, a damaged, a
// linked, an overlong and a "../" member, and the exact descript.ion; and a
// bomb through the shipped TGZ line.
#include <map>

#include "archivers.h"
#include "rar_maker.h"

namespace brisko::test::archivers {
namespace {

// The two times must differ: a described archive has to end at this one, a refused one has to stay
// at packed, so the date alone tells whether -t acted on an archive.
constexpr std::time_t released = 760125600; // 1994-02-01 18:00:00 UTC
constexpr std::time_t packed = 978307200;   // 2001-01-01 00:00:00 UTC

// One row for each extension the test below packs; an extension added there needs its row here
// too.
const char* const diz_rows = "brisko-diz ZIP\n"
                             "brisko-diz 7Z\n"
                             "brisko-diz LZH\n"
                             "brisko-diz CAB\n"
                             "brisko-diz TGZ\n"
                             "brisko-diz RAR\n";

class DizRows : public DizLinesTest {
  protected:
    // One missing tool skips the whole fixture, since the expected totals and the exact
    // descript.ion count on archives of every kind.
    void SetUp() override {
        for (const char* tool : {"zip", "7zz", "jlha", "gcab", "tar", "python3"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        use_diz(diz_rows);
        member_time = released;
    }
};

// Each archive is entered in expected when it is made, so one run of brisko can be checked against
// the whole set: descriptions, the closing summary, dates and leftovers. LONG.ZIP is the one
// exception.
TEST_F(DizRows, DescribeFromTopLevelMembersOnlyAndNothingElse) {
    // The order of the map matters: both the summary and descript.ion are compared as whole
    // strings built by walking it, so they must come out sorted by archive name.
    std::map<std::string, std::string> expected; // archive name to description
    std::vector<std::string> dated;              // described, so -t dates them
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"ZIP", {"zip", "-q", "-X"}}, {"7Z", {"7zz", "a", "-bso0", "-bsp0"}},
        {"LZH", {"jlha", "aq"}},      {"CAB", {"gcab", "-c"}},
        {"TGZ", {"tar", "czf"}},
    };
    for (const auto& [ext, make] : makers) {
        // The description is the second member, so the reader has to pass over GAME.EXE first; its
        // two lines must give two cells.
        pack("UPPER." + ext, make,
             {{"GAME.EXE", "MZ"}, {"FILE_ID.DIZ", "Upper " + ext + "\r\nTwo\r\n"}});
        pack("LOWER." + ext, make, {{"file_id.diz", "Lower " + ext + "\r\n"}});
        // The name matches but for its folder, so a reader that compared only the last part of the
        // path would wrongly describe this one.
        pack("NESTED." + ext, make, {{"DOCS/FILE_ID.DIZ", "Nested\r\n"}});
        pack("NONE." + ext, make, {{"README.TXT", "Nothing\r\n"}});
        expected["UPPER." + ext] = cell("Upper " + ext) + cell("Two");
        expected["LOWER." + ext] = cell("Lower " + ext);
        expected["NESTED." + ext] = placeholder;
        expected["NONE." + ext] = placeholder;
        dated.push_back("UPPER." + ext);
        dated.push_back("LOWER." + ext);
    }

    // What must be refused.
    pack("LOCKED.ZIP", {"zip", "-q", "-X", "-P", "secret"}, {{"FILE_ID.DIZ", "Never shown\r\n"}});
    // 7-Zip encrypts only the data unless told to encrypt headers too, so the member's name stays
    // readable and the summary can blame encryption rather than a missing member.
    pack("LOCKED.7Z", {"7zz", "a", "-bso0", "-bsp0", "-psecret"}, {{"FILE_ID.DIZ", "Never\r\n"}});
    // The repeated word makes the text worth deflating, so that the byte changed below lies in
    // compressed data and not in stored text.
    pack("DAMAGED.ZIP", {"zip", "-q", "-X"},
         {{"FILE_ID.DIZ", "Damaged damaged damaged damaged damaged damaged\r\n"}});
    std::string damaged = read_file(b.archives() / "DAMAGED.ZIP");
    // A ZIP local header has 30 fixed bytes, then the name, here 11 bytes; -X leaves out the extra
    // fields. The data thus starts at offset 41 and this changes its fifth byte, at 45. Another
    // member name or extra fields would move the target.
    damaged[30 + 11 + 4] ^= 0x55; // inside the deflated data
    put("DAMAGED.ZIP", damaged);
    {
        fs::path stage = b.root() / "stage-link";
        fs::create_directories(stage);
        fs::create_symlink("/etc/passwd", stage / "FILE_ID.DIZ");
        // With -y zip stores the link itself; without it zip would follow the link and pack the
        // text of /etc/passwd as an ordinary member.
        ASSERT_TRUE(made(
            {"zip", "-q", "-X", "-y", (b.archives() / "LINK.ZIP").string(), "FILE_ID.DIZ"}, stage));
        // This archive is not made through pack, so its date is set by hand; the check at the end
        // expects packed on every archive with the placeholder.
        set_modification_time(b.archives() / "LINK.ZIP", packed);
    }
    // A ZipInfo takes the member name as given, which puts the ../ into the archive without a file
    // of that path on disk. Its date is the same moment as released.
    ASSERT_TRUE(made({"python3", "-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    z.writestr(zipfile.ZipInfo('../file_id.diz', (1994, 2, 1, 18, 0, 0)), "
                      "'Escaped\\r\\n')\n",
                      (b.archives() / "DOTDOT.ZIP").string()},
                     b.root()));
    set_modification_time(b.archives() / "DOTDOT.ZIP", packed);
    for (const char* name : {"LOCKED.ZIP", "LOCKED.7Z", "DAMAGED.ZIP", "LINK.ZIP", "DOTDOT.ZIP"})
        expected[name] = placeholder;

    // Longer than brisko-diz writes: the description comes from its start.
    std::string long_text;
    for (int line = 0; long_text.size() < 100000; ++line)
        long_text += "Line " + std::to_string(line) + "\r\n";
    pack("LONG.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", long_text}});
    // LONG.ZIP goes into dated but not into expected, because only the beginning of its
    // description is checked; its line is taken out of descript.ion before the exact comparison.
    dated.push_back("LONG.ZIP");

    // RAR 4 and RAR 5, as the generator makes them.
    for (const auto& [version, prefix] : {std::pair{4, "FOUR"}, std::pair{5, "FIVE"}}) {
        // The init-capture copies version because a structured binding cannot be captured by name
        // before C++20.
        auto rar = [version = version](const std::vector<rar::Member>& m) {
            return version == 4 ? rar::rar4(m) : rar::rar5(m);
        };
        const std::string p = prefix;
        put(p + "UP.RAR",
            rar({{"README.TXT", "x", released}, {"FILE_ID.DIZ", p + " upper\r\n", released}}));
        put(p + "LOW.RAR", rar({{"file_id.diz", p + " lower\r\n", released}}));
        put(p + "DIR.RAR", rar({{"DOCS/FILE_ID.DIZ", "Nested\r\n", released}}));
        put(p + "NONE.RAR", rar({{"README.TXT", "x", released}}));
        // The first flag after the kind makes the member encrypted, the second, used for BAD
        // below, makes it damaged; the summary expects a different cause for each.
        put(p + "LOCK.RAR", rar({{"FILE_ID.DIZ", "Locked\r\n", released, rar::Kind::file, true}}));
        put(p + "BAD.RAR",
            rar({{"FILE_ID.DIZ", "Bad\r\n", released, rar::Kind::file, false, true}}));
        // For a symlink the text field holds the target of the link, which must not be shown as a
        // description.
        put(p + "LINK.RAR", rar({{"FILE_ID.DIZ", "/etc/passwd", released, rar::Kind::symlink}}));
        expected[p + "UP.RAR"] = cell(p + " upper");
        expected[p + "LOW.RAR"] = cell(p + " lower");
        for (const char* what : {"DIR", "NONE", "LOCK", "BAD", "LINK"})
            expected[p + what + ".RAR"] = placeholder;
        dated.push_back(p + "UP.RAR");
        dated.push_back(p + "LOW.RAR");
    }

    RunResult r = b.run({"-t"});
    // The one added is LONG.ZIP. Five kinds of four archives, five refused ones and two RAR
    // versions of seven make 39 in expected, so 40 in all.
    const int archives = static_cast<int>(expected.size()) + 1;
    std::vector<std::string> chatter;
    ASSERT_TRUE(statistics_after(r, archives, archives, chatter));
    EXPECT_TRUE(chatter.empty()) << chatter.front();
    // brisko-diz is quiet without -v: what reaches standard error is the
    // closing summary of the archives that got the placeholder, and only that,
    // each with the cause its status tells.
    const std::map<std::string, std::string> causes = {
        {"DAMAGED.ZIP", damaged_member},     {"FIVEBAD.RAR", unreadable_archive},
        {"FOURBAD.RAR", unreadable_archive}, {"FIVELOCK.RAR", encrypted_member},
        {"FOURLOCK.RAR", encrypted_member},  {"LOCKED.7Z", encrypted_member},
        {"LOCKED.ZIP", encrypted_member},
    };
    // Of the 25 placeholders seven have a cause of their own; the other 18, nested, absent, linked
    // and ../ members, count as not found. A described archive that caused any message would break
    // the equality below.
    std::string summary;
    for (const auto& [name, description] : expected) {
        if (description != placeholder) continue;
        auto cause = causes.find(name);
        summary += name + ": " + (cause == causes.end() ? "no file_id.diz found" : cause->second) +
                   ", given the placeholder\n";
    }
    EXPECT_EQ(r.err, summary);

    std::string descript = b.get("descript.ion");
    std::string long_line = "LONG.ZIP " + cell("Line 0") + cell("Line 1");
    std::size_t at = descript.find(long_line);
    ASSERT_NE(at, std::string::npos) << descript;
    std::size_t end = descript.find("\r\n", at);
    // Cuts out the whole LONG.ZIP line with its two-byte line end, so that the rest can be
    // compared byte for byte.
    std::string rest = descript.substr(0, at) + descript.substr(end + 2);
    std::string lines;
    for (const auto& [name, description] : expected)
        lines += name + " " + description + "\r\n";
    EXPECT_EQ(rest, lines);

    for (const auto& name : dated)
        EXPECT_EQ(modification_time(b.archives() / name), released) << name;
    // A refused archive must keep its date even where it holds a member dated released, as the
    // nested and locked RAR archives do.
    for (const auto& [name, description] : expected)
        if (description == placeholder) {
            EXPECT_EQ(modification_time(b.archives() / name), packed) << name;
        }
    EXPECT_FALSE(b.exists("file_id.diz")) << "a stored ../ path reached the archive directory";
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

// A bomb through the shipped TGZ line: brisko-diz gives up after its budget,
// well within the archiver's time, and its one line reaches brisko's
// standard error after the archive's name; the other archives are described.
TEST(DizBound, ABombCostsOneBoundedRunAndIsNamed) {
    // Runs only if the shipped table has this single row for TGZ; with a further archiver in the
    // chain the outcome would not be brisko-diz's alone.
    const std::string chain = ini_lines("TGZ");
    if (chain != "brisko-diz TGZ\n" || !have_program("tar")) GTEST_SKIP() << "no brisko-diz TGZ";
    Brisko b;
    fs::copy_file(DIZ_BINARY, b.bin() / "brisko-diz");
    b.write_ini(chain);
    fs::path stage = b.root() / "stage";
    fs::create_directories(stage);
    write_file(stage / "BIG.BIN", "");
    // Growing the empty file fills it with zeros, which gzip shrinks to very little; its 80 MiB
    // exceed the 64 MiB that brisko-diz decodes.
    fs::resize_file(stage / "BIG.BIN", 80ull * 1024 * 1024);
    write_file(stage / "FILE_ID.DIZ", "Never reached\r\n");
    // The order of the members matters: a gzip stream is decoded from its start, so FILE_ID.DIZ
    // lies behind all of BIG.BIN. Packed first, it would be found within the budget.
    ASSERT_TRUE(made({"tar", "czf", (b.archives() / "BOMB.TGZ").string(), "BIG.BIN", "FILE_ID.DIZ"},
                     stage));
    fs::remove(stage / "BIG.BIN");
    write_file(stage / "FILE_ID.DIZ", "A real game\r\n");
    ASSERT_TRUE(made({"tar", "czf", (b.archives() / "GAME.TGZ").string(), "FILE_ID.DIZ"}, stage));

    RunResult r = b.run({});
    // Giving up on one archive does not make the whole run fail.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("BOMB.TGZ: brisko-diz: stopped after 64 MiB of decoded data without the "
                         "whole member\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(b.get("descript.ion").find("GAME.TGZ " + cell("A real game") + "\r\n"),
              std::string::npos);
    EXPECT_EQ(b.get("descript.ion").find("Never reached"), std::string::npos);
    EXPECT_TRUE(b.work_directories().empty());
}

} // namespace
} // namespace brisko::test::archivers
