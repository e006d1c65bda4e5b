// LZH archives packed by -lh1-, which only brisko-diz's own reader decodes,
// through a brisko.ini row "brisko-diz LZH": made by the generator of
// tests/support/lzh_maker and by the jLHA library (the one maker at hand that
// writes -lh1-), beside a -lh5- archive of jlha, which libarchive still
// reads. The generator's archives are checked against jlha's decoder too.
#include <filesystem>

#include "archivers.h"
#include "lzh_maker.h"

namespace brisko::test::archivers {
namespace {

constexpr std::time_t released = 774293862; // 1994-07-15 17:37:42 UTC
constexpr std::time_t packed = 978307200;   // 2001-01-01 00:00:00 UTC
// The DOS date and time of released, as a maker under TZ=UTC writes them.
constexpr std::uint16_t released_dos_date = ((1994 - 1980) << 9) | (7 << 5) | 15;
constexpr std::uint16_t released_dos_time = (17 << 11) | (37 << 5) | (42 / 2);

const fs::path jlha_library = "/usr/share/java/jlha.jar";

/// Makes archive with the jLHA library (a Java source file run by java, which
/// takes a JDK), staging the members in stage: each (name, text) packed by
/// method at the header level, dated released. False, with the reason, when
/// it cannot be made here.
::testing::AssertionResult
jlha_library_made(const fs::path& archive, const fs::path& stage, const std::string& method,
                  int level, const std::vector<std::pair<std::string, std::string>>& members) {
    if (!have_program("java") || !fs::exists(jlha_library))
        return ::testing::AssertionFailure() << "java or " << jlha_library << " is missing";
    fs::create_directories(stage);
    std::vector<std::string> argv = {"java",
                                     "-cp",
                                     jlha_library.string(),
                                     std::string(BRISKO_SOURCE_DIR) +
                                         "/tests/support/lzh_jlha_maker.java",
                                     archive.string(),
                                     method,
                                     std::to_string(level),
                                     std::to_string(released)};
    int file = 0;
    for (const auto& [name, text] : members) {
        std::string staged = "member" + std::to_string(file++);
        write_file(stage / staged, text);
        argv.push_back(staged);
        argv.push_back(name);
    }
    RunResult r = run_command(argv, stage, {{"TZ", "UTC"}});
    if (r.status != 0)
        return ::testing::AssertionFailure() << "java could not run the jLHA maker: " << r.err;
    return ::testing::AssertionSuccess();
}

std::string long_text(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line * 7919 % 10007) + " of a long description\r\n";
    return text;
}
/// Bytes of every value in no order: few matches, and the tree is rebuilt
/// about every 32 000 of them.
std::string scrambled(std::size_t size) {
    std::string bytes;
    std::uint32_t state = 2024;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 16);
    }
    return bytes;
}

lzh::Entry lh1_member(std::string name, std::string data, int level) {
    lzh::Entry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.level = level;
    e.dos_date = released_dos_date;
    e.dos_time = released_dos_time;
    if (level == 2) e.unix_time = static_cast<std::uint32_t>(released);
    return e;
}

class LzhLh1 : public DizLinesTest {
  protected:
    void SetUp() override {
        if (!have_program("jlha")) GTEST_SKIP() << "jlha is not installed";
        use_diz();
    }
};

TEST_F(LzhLh1, BriskoDizDescribesLh1ArchivesAndLeavesLh5ToLibarchive) {
    const std::string text = "HOTGAME 2.1 - packed by LHarc 1.13\r\nSecond line\r\n";
    put("GEN0.LZH", lzh::archive({lh1_member("README.TXT", long_text(9000), 0),
                                  lh1_member("FILE_ID.DIZ", "Level 0\r\n" + text, 0)}));
    put("GEN2.LZH", lzh::archive({lh1_member("file_id.diz", "Level 2\r\n" + text, 2)}));
    lzh::Entry nested = lh1_member("FILE_ID.DIZ", "Nested\r\n", 1);
    nested.directory = "DOCS";
    put("NESTED.LZH", lzh::archive({nested}));
    lzh::Entry damaged = lh1_member("FILE_ID.DIZ", "Damaged\r\n", 1);
    damaged.bad_crc = true;
    put("DAMAGED.LZH", lzh::archive({damaged}));
    pack_archive(b, "LH5.LZH", {"jlha", "aq"},
                 {{"GAME.EXE", "MZ"}, {"FILE_ID.DIZ", "Packed by -lh5-\r\n" + text}}, released,
                 packed);
    ASSERT_NE(read_file(b.archives() / "LH5.LZH").find("-lh5-"), std::string::npos);

    std::string expected =
        "DAMAGED.LZH " + placeholder + "\r\n" + "GEN0.LZH " + cell("Level 0") +
        cell("HOTGAME 2.1 - packed by LHarc 1.13") + cell("Second line") + "\r\n" + "GEN2.LZH " +
        cell("Level 2") + cell("HOTGAME 2.1 - packed by LHarc 1.13") + cell("Second line") + "\r\n";
    std::vector<std::string> dated = {"GEN0.LZH", "GEN2.LZH", "LH5.LZH"};
    int archives = 5;
    if (auto made = jlha_library_made(
            b.archives() / "JLHA.LZH", b.root() / "stage-jlha", "-lh1-", 1,
            {{"GAME.EXE", long_text(20000)}, {"FILE_ID.DIZ", "Packed by jLHA\r\n" + text}})) {
        set_modification_time(b.archives() / "JLHA.LZH", packed);
        expected += "JLHA.LZH " + cell("Packed by jLHA") +
                    cell("HOTGAME 2.1 - packed by LHarc 1.13") + cell("Second line") + "\r\n";
        dated.push_back("JLHA.LZH");
        ++archives;
    } else {
        std::cerr << "no archive of the jLHA library: " << made.message() << "\n";
    }
    expected += "LH5.LZH " + cell("Packed by -lh5-") + cell("HOTGAME 2.1 - packed by LHarc 1.13") +
                cell("Second line") + "\r\n" + "NESTED.LZH " + placeholder + "\r\n";

    b.write_ini("brisko-diz LZH\n");
    RunResult r = b.run({"-t"});
    std::vector<std::string> chatter;
    ASSERT_TRUE(statistics_after(r, archives, archives, chatter));
    EXPECT_TRUE(chatter.empty()) << chatter.front();
    EXPECT_EQ(r.err, "DAMAGED.LZH: " + damaged_member +
                         ", given the placeholder\n"
                         "NESTED.LZH: no file_id.diz found, given the placeholder\n");
    EXPECT_EQ(b.get("descript.ion"), expected);
    for (const auto& name : dated)
        EXPECT_EQ(modification_time(b.archives() / name), released) << name;
    for (const char* name : {"DAMAGED.LZH", "NESTED.LZH"})
        EXPECT_EQ(modification_time(b.archives() / name), packed) << name;
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

// The generator and the reader are written from the same description, so
// each is held against the other side's real tool: jlha's decoder unpacks
// what the generator packs, and brisko-diz reads what the jLHA library packs.
// No text with three blanks in a row: the generator, like LHarc, matches
// the first of them in the window's starting blanks, which jLHA's decoder
// takes for zeros (its own packer never looks there).
const std::vector<std::pair<std::string, std::string>> lh1_samples = {
    {"SHORT.TXT", "Short\r\n"},
    {"LONG.TXT", long_text(150000)},
    {"BINARY.BIN", scrambled(100000)},
};

TEST(LzhLh1Generator, JlhaUnpacksWhatItPacks) {
    if (!have_program("jlha")) GTEST_SKIP() << "jlha is not installed";
    ScratchDir scratch;
    for (int level : {0, 1, 2}) {
        std::vector<lzh::Entry> entries;
        for (const auto& [name, data] : lh1_samples)
            entries.push_back(lh1_member(name, data, level));
        fs::path place = scratch.path() / ("level" + std::to_string(level));
        fs::create_directories(place);
        write_file(place / "GEN.LZH", lzh::archive(entries));
        RunResult r = run_command({"jlha", "xq", "GEN.LZH"}, place, {{"TZ", "UTC"}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& [name, data] : lh1_samples)
            EXPECT_TRUE(read_file(place / name) == data) << name << " at level " << level;
    }
}

TEST(LzhLh1Generator, BriskoDizReadsWhatTheJlhaLibraryPacks) {
    ScratchDir scratch;
    fs::path work = scratch.path() / "work";
    fs::create_directories(work);
    for (int level : {0, 1, 2}) {
        fs::path archive = scratch.path() / ("JLHA" + std::to_string(level) + ".LZH");
        auto made =
            jlha_library_made(archive, scratch.path() / "stage", "-lh1-", level, lh1_samples);
        if (!made) GTEST_SKIP() << made.message();
        ASSERT_NE(read_file(archive).find("-lh1-"), std::string::npos);
        for (const auto& [name, data] : lh1_samples) {
            RunResult r = run_command({DIZ_BINARY, "-v", "../" + archive.filename().string(), name},
                                      work, {{"TZ", "UTC"}});
            EXPECT_EQ(r.status, 0) << name << " at level " << level << ": " << r.err;
            EXPECT_TRUE(read_file(work / name) == data.substr(0, 64 * 1024))
                << name << " at level " << level;
            EXPECT_EQ(modification_time(work / name), released);
            fs::remove(work / name);
        }
    }
}

} // namespace
} // namespace brisko::test::archivers
