// Every line of the default brisko.ini against archives that the real archivers
// made, each extension through its whole chain of lines as shipped: the
// member stored as FILE_ID.DIZ and as file_id.diz, under a directory path,
// missing, encrypted, and a file that is no archive at all. The run must
// write the exact descript.ion,
// date the described archives with -t, leave no work directory behind, and
// let no archiver chatter reach standard output: what the archivers say comes
// on standard error, each line after the name of its archive.
#include <algorithm>

#include "archivers.h"

namespace brisko::test::archivers {
namespace {

// Labelled by its extension, as brisko.ini names it.
struct Format : Labelled<Format> {
    std::vector<std::string> make;    ///< the command that packs, before the archive
    std::vector<std::string> encrypt; ///< the same for an encrypted archive, if any
    bool keeps_paths;                 ///< stores DOCS/FILE_ID.DIZ with its path
    std::string chatter;              ///< what the archiver prints per member, if anything
};

// Each through the shipped chain: brisko-diz first, then the row behind it.
const std::vector<Format> formats = {
    {"ZIP", {"zip", "-q", "-X"}, {"zip", "-q", "-X", "-P", "secret"}, true, ""},
    {"7Z", {"7zz", "a", "-bso0", "-bsp0"}, {"7zz", "a", "-bso0", "-bsp0", "-psecret"}, true, ""},
    // -2d writes the headers as ARJ for DOS does, with DOS dates.
    {"ARJ", {"arj", "a", "-2d", "-y"}, {}, true, ""},
    {"LZH", {"jlha", "aq"}, {}, true, ""},
    {"LHA", {"jlha", "aq"}, {}, true, ""},
    {"CAB", {"gcab", "-c"}, {}, true, ""},
    // ARC stores no paths; a PAK archive is read as ARC is.
    {"ARC", {"arc", "a"}, {}, false, ""},
    {"PAK", {"arc", "a"}, {}, false, ""},
    {"TGZ", {"tar", "-czf"}, {}, true, ""},
    {"GZ", {"tar", "-czf"}, {}, true, ""},
    {"BZ2", {"tar", "-cjf"}, {}, true, ""},
    {"XZ", {"tar", "-cJf"}, {}, true, ""},
};
// Extensions whose lines are tested elsewhere, as no Debian tool writes
// them: RAR archives come from our own generator (diz_rows_test.cpp), ZOO and
// HA from those of their readers' tests (tests/diz/).
const std::vector<std::string> tested_elsewhere = {"RAR", "ZOO", "HA"};

// 1994-02-01 18:00:00 and 2001-01-01 00:00:00 UTC: the members' date, and
// the archives' own date before brisko runs.
constexpr std::time_t released = 760125600;
constexpr std::time_t packed = 978307200;

class RealArchiver : public ::testing::TestWithParam<Format> {};

TEST_P(RealArchiver, DescribesFromEitherCaseAndStampsWithMinusT) {
    const Format& format = GetParam();
    const std::string& ext = format.label;
    std::string chain = ini_lines(ext);
    if (chain.empty())
        GTEST_SKIP() << "the build left out the " << ext << " lines: their archivers are missing";
    if (!have_program(format.make[0])) GTEST_SKIP() << format.make[0] << " is not installed";

    Brisko b;
    // brisko-diz lies beside brisko, where the shipped lines find it.
    fs::copy_file(DIZ_BINARY, b.bin() / "brisko-diz");
    b.write_ini(chain);
    // One staging directory per archive, with the members as they are stored.
    auto pack = [&](const std::string& archive, const std::vector<std::string>& command,
                    const std::vector<std::pair<std::string, std::string>>& members) {
        pack_archive(b, archive, command, members, released, packed);
    };
    const std::string upper = "Upper-case member of " + ext;
    const std::string lower = "Lower-case member of " + ext;
    const std::string nested = "Member under DOCS/ in " + ext;
    const std::string second = "Second line, then an empty one";
    pack("UPPER." + ext, format.make,
         {{"FILE_ID.DIZ", upper + "\r\n" + second + "\r\n\r\n"}, {"GAME.EXE", "MZ game"}});
    pack("LOWER." + ext, format.make, {{"file_id.diz", lower + "\r\n"}});
    pack("NESTED." + ext, format.make, {{"DOCS/FILE_ID.DIZ", nested + "\r\n"}});
    pack("NONE." + ext, format.make, {{"README.TXT", "no description here\r\n"}});
    b.put("BROKEN." + ext, "This file is no archive, whatever its name says.\r\n");
    set_modification_time(b.archives() / ("BROKEN." + ext), packed);
    if (!format.encrypt.empty())
        pack("LOCKED." + ext, format.encrypt, {{"FILE_ID.DIZ", "never shown\r\n"}});
    // Archivers read "[1995]" as a pattern that "Game 1" matches; each archive
    // must still be described from itself. Packed under plain names first, so
    // that the packing tools see no pattern either.
    const std::string pattern_name = "Game [1995]." + ext;
    const std::string plain_name = "Game 1." + ext;
    pack("PATTERN." + ext, format.make, {{"FILE_ID.DIZ", "The 1995 release\r\n"}});
    pack("PLAIN." + ext, format.make, {{"FILE_ID.DIZ", "The first game\r\n"}});
    fs::rename(b.archives() / ("PATTERN." + ext), b.archives() / pattern_name);
    fs::rename(b.archives() / ("PLAIN." + ext), b.archives() / plain_name);

    RunResult r = b.run({"-t"});

    int archives = format.encrypt.empty() ? 7 : 8;
    std::vector<std::string> chatter;
    ASSERT_TRUE(statistics_after(r, archives, archives, chatter));
    EXPECT_EQ(chatter, std::vector<std::string>{}) << "archiver output on standard output";
    std::regex named("(UPPER|LOWER|NESTED|NONE|LOCKED|BROKEN|Game \\[1995\\]|Game 1)\\." + ext +
                     ": .*");
    std::istringstream said(r.err);
    bool chatter_relayed = false;
    for (std::string printed; std::getline(said, printed);) {
        EXPECT_TRUE(std::regex_match(printed, named)) << "not named by its archive: " << printed;
        std::size_t colon = printed.find(": ");
        if (!format.chatter.empty() && colon != std::string::npos &&
            std::regex_match(printed.substr(colon + 2), std::regex(format.chatter)))
            chatter_relayed = true;
    }
    EXPECT_NE(r.err.find("NONE." + ext + ": no file_id.diz found, given the placeholder\n"),
              std::string::npos)
        << r.err;
    if (!format.chatter.empty()) {
        EXPECT_TRUE(chatter_relayed) << r.err;
    }

    std::string expected = "BROKEN." + ext + " " + placeholder + "\r\n" + "\"" + plain_name +
                           "\" " + cell("The first game") + "\r\n" + "\"" + pattern_name + "\" " +
                           cell("The 1995 release") + "\r\n";
    if (!format.encrypt.empty()) expected += "LOCKED." + ext + " " + placeholder + "\r\n";
    expected += "LOWER." + ext + " " + cell(lower) + "\r\n";
    expected += "NESTED." + ext + " " + (format.keeps_paths ? placeholder : cell(nested)) + "\r\n";
    expected += "NONE." + ext + " " + placeholder + "\r\n";
    expected += "UPPER." + ext + " " + cell(upper) + cell(second) + cell("") + "\r\n";
    EXPECT_EQ(b.get("descript.ion"), expected);
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{})
        << "the archiver left files in the work directory";

    auto date_of = [&](const std::string& name) { return modification_time(b.archives() / name); };
    EXPECT_EQ(date_of("UPPER." + ext), released);
    EXPECT_EQ(date_of("LOWER." + ext), released);
    EXPECT_EQ(date_of("NESTED." + ext), format.keeps_paths ? packed : released);
    EXPECT_EQ(date_of("NONE." + ext), packed);
    EXPECT_EQ(date_of("BROKEN." + ext), packed);
    if (!format.encrypt.empty()) {
        EXPECT_EQ(date_of("LOCKED." + ext), packed);
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultIni, RealArchiver, ::testing::ValuesIn(formats), by_label);

// The build keeps every line of config/brisko.ini whose archiver it found, so
// a line is never dropped by mistake; and every line shipped is tested above.
TEST(DefaultIni, BuildKeepsEveryLineWhoseArchiverIsInstalled) {
    std::istringstream lines(read_file(fs::path(BRISKO_SOURCE_DIR) / "config" / "brisko.ini"));
    std::string expected;
    std::vector<std::string> tested = tested_elsewhere;
    for (const auto& format : formats)
        tested.push_back(format.label);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string program, ext;
        fields >> program >> ext;
        EXPECT_NE(std::find(tested.begin(), tested.end(), ext), tested.end())
            << "no real-archive test for the line " << line;
        // A program of our own is found beside brisko once built.
        if (have_program(program) || fs::exists(build_dir() / program)) expected += line + "\n";
    }
    EXPECT_EQ(read_file(build_dir() / "brisko.ini"), expected);
}

} // namespace
} // namespace brisko::test::archivers
