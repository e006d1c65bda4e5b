// descript.ion as other programs read and write it, where POSIX systems
// differ: Windows names are case-blind, so one directory holds one spelling of
// descript.ion; an archiver that writes it meanwhile is a shell script here;
// mode bits and inodes are POSIX's; and names beyond ASCII in a code page 437
// file are the business of the name tests. These cases are not built for
// Windows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "readers.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using namespace test::readers;
using test::Brisko;
using test::cell;
using test::crlf_lines;
using test::standin_archive;

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// An archiver that does what a shell command says, run in the work
// directory; ARCHIVES in the command is the archive directory.
void use_script_archiver(const Brisko& b, const std::string& command) {
    std::string script = command;
    for (std::size_t at; (at = script.find("ARCHIVES")) != std::string::npos;)
        script.replace(at, 8, b.archives().string());
    test::make_executable(b.bin() / "other", "#!/bin/sh\n" + script + "\n");
    b.write_ini("other ZIP\n");
}

// ---------------------------------------------------------------------------
// One description file

struct SpellingCase : test::Labelled<SpellingCase> {
    std::vector<std::pair<std::string, std::string>> old_files;
    std::string expected;
};

class ReadersSpellings : public ::testing::TestWithParam<SpellingCase> {};

// GAME1.ZIP and README.TXT are described in the old files; NEW.ZIP is new.
TEST_P(ReadersSpellings, EveryLineReachesTheOneNewFile) {
    const SpellingCase& c = GetParam();
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Unpacked again\r\n"));
    b.put("NEW.ZIP", standin_archive("New \x81\r\n"));
    b.put("README.TXT", "x");
    for (const auto& [name, bytes] : c.old_files)
        b.put(name, bytes);
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), c.expected);
    EXPECT_EQ(description_files(b), std::vector<std::string>{"descript.ion"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadersSpellings,
    ::testing::Values(
        SpellingCase{
            "exact_name_wins_and_the_other_lines_stay",
            {{"DESCRIPT.ION", crlf_lines({"GAME1.ZIP Upper", "README.TXT Upper"})},
             {"descript.ion", crlf_lines({"GAME1.ZIP Lower"})}},
            crlf_lines({"GAME1.ZIP Lower", "NEW.ZIP " + cell("New \x81"), "README.TXT Upper"})},
        SpellingCase{"three_spellings",
                     {{"DESCRIPT.ION", crlf_lines({"README.TXT Upper"})},
                      {"Descript.Ion", crlf_lines({"GAME1.ZIP Mixed", "README.TXT Mixed"})},
                      {"descript.ion", crlf_lines({"NEW.ZIP Lower"})}},
                     crlf_lines({"GAME1.ZIP Mixed", "NEW.ZIP Lower", "README.TXT Mixed"})},
        SpellingCase{
            "upper_case_alone_becomes_descript_ion",
            {{"DESCRIPT.ION", crlf_lines({"GAME1.ZIP Upper", "README.TXT Upper"})}},
            crlf_lines({"GAME1.ZIP Upper", "NEW.ZIP " + cell("New \x81"), "README.TXT Upper"})},
        SpellingCase{
            "a_file_manager_beside_a_dos_copy",
            {{"DESCRIPT.ION", crlf_lines({"GAME1.ZIP \xCD Upper \xCD", "README.TXT Upper"})},
             {"descript.ion", bom + "README.TXT Lower ═\n"}},
            bom + crlf_lines({"GAME1.ZIP ═ Upper ═", "NEW.ZIP " + utf8_cell("New ü"),
                              "README.TXT Lower ═"})}),
    test::by_label);

// ---------------------------------------------------------------------------
// Another program writes while the run is busy

struct MeanwhileCase : test::Labelled<MeanwhileCase> {
    std::string old_file; // descript.ion before the run, "" for none
    std::string command;  // what the archiver does besides
    std::string expected;
};

class ReadersMeanwhile : public ::testing::TestWithParam<MeanwhileCase> {};

// GAME2.ZIP is unpacked (no member: the placeholder) while another program
// writes a description file; its line is kept and nothing is left over.
TEST_P(ReadersMeanwhile, TheOtherProgramsLineSurvives) {
    const MeanwhileCase& c = GetParam();
    Brisko b;
    use_script_archiver(b, c.command);
    b.put("GAME2.ZIP", "an archive");
    b.put("README.TXT", "x");
    b.put("OTHER.TXT", "x");
    if (!c.old_file.empty()) b.put("descript.ion", c.old_file);
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), c.expected);
    EXPECT_EQ(description_files(b), std::vector<std::string>{"descript.ion"});
}

const std::string game2_placeholder = "GAME2.ZIP " + test::placeholder;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadersMeanwhile,
    ::testing::Values(
        MeanwhileCase{
            "line_appended", crlf_lines({"OTHER.TXT Before"}),
            "printf 'README.TXT Added meanwhile\\r\\n' >> ARCHIVES/descript.ion",
            crlf_lines({game2_placeholder, "OTHER.TXT Before", "README.TXT Added meanwhile"})},
        MeanwhileCase{"file_replaced", crlf_lines({"OTHER.TXT Before"}),
                      "printf 'README.TXT Saved\\r\\nOTHER.TXT Edited\\r\\n' > ARCHIVES/.saving && "
                      "mv ARCHIVES/.saving ARCHIVES/descript.ion",
                      crlf_lines({game2_placeholder, "OTHER.TXT Edited", "README.TXT Saved"})},
        MeanwhileCase{"file_made_where_there_was_none", "",
                      "printf 'README.TXT New file\\n' > ARCHIVES/descript.ion",
                      crlf_lines({game2_placeholder, "README.TXT New file"})},
        MeanwhileCase{"second_spelling_made", crlf_lines({"OTHER.TXT Before"}),
                      "printf 'README.TXT Upper\\r\\n' > ARCHIVES/DESCRIPT.ION",
                      crlf_lines({game2_placeholder, "OTHER.TXT Before", "README.TXT Upper"})},
        MeanwhileCase{
            "utf8_file_made_by_a_file_manager", crlf_lines({"OTHER.TXT \xCD Before"}),
            "printf '\\357\\273\\277README.TXT Über\\nOTHER.TXT \\342\\225\\220 Before\\n' > "
            "ARCHIVES/.saving && mv ARCHIVES/.saving ARCHIVES/descript.ion",
            bom + crlf_lines({"GAME2.ZIP " + placeholder_utf8, "OTHER.TXT ═ Before",
                              "README.TXT Über"})}),
    test::by_label);

// An archiver that keeps writing makes every look before the replace find a
// change: the run gives up and the file stays whole, as the other program
// left it.
TEST(ReadersMeanwhileEndless, AFileThatNeverSettlesIsLeftToTheOtherProgram) {
    Brisko b;
    use_script_archiver(b, "(while :; do printf 'README.TXT again\\r\\n' >> ARCHIVES/descript.ion; "
                           "sleep 0.01; done) </dev/null >/dev/null 2>&1 &\n"
                           "echo $! > ARCHIVES/../writer.pid\nsleep 0.1");
    b.put("GAME2.ZIP", "an archive");
    b.put("README.TXT", "x");
    b.put("descript.ion", crlf_lines({"README.TXT Before"}));
    auto r = b.run({});
    std::string pid = test::read_file(b.archives() / ".." / "writer.pid");
    if (!pid.empty()) test::run_command({"kill", pid.substr(0, pid.find('\n'))});
    // Either the writes paused long enough for a clean replace, or the run
    // gave up; in neither case is a line of the old file lost.
    std::string now = b.get("descript.ion");
    if (r.status == 0) {
        EXPECT_NE(now.find("README.TXT again\r\n"), std::string::npos);
    } else {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(now.rfind(crlf_lines({"README.TXT Before"}), 0), 0u);
    }
    EXPECT_EQ(description_files(b), std::vector<std::string>{"descript.ion"});
}

// ---------------------------------------------------------------------------
// Permission bits

TEST(ReadersModes, TheNewFileTakesNoSetIdOrStickyBit) {
    for (unsigned old_mode : {04644u, 02664u, 01644u, 07755u}) {
        SCOPED_TRACE(old_mode);
        Brisko b;
        b.write_ini("standin ZIP\n");
        b.put("NEW.ZIP", standin_archive("New\r\n"));
        b.put("descript.ion", crlf_lines({}));
        fs::permissions(b.archives() / "descript.ion", static_cast<fs::perms>(old_mode));
        auto r = b.run({});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(b.get("descript.ion"), crlf_lines({"NEW.ZIP " + cell("New")}));
        EXPECT_EQ(stat_of(b.archives() / "descript.ion").st_mode & 07777, old_mode & 0777);
    }
}

// ---------------------------------------------------------------------------
// Round trips with a file manager's own lines

struct RoundTripCase : test::Labelled<RoundTripCase> {
    std::string written; // as a file manager writes it: bare line feeds
};

class ReadersRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// A new archive makes the run write; every line the file manager wrote comes
// back byte for byte but for its line end.
TEST_P(ReadersRoundTrip, KeepsEveryByteButTheLineEnd) {
    const RoundTripCase& c = GetParam();
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("A NEW.ZIP", standin_archive("x\r\n"));
    for (const char* name : {"Grüße.zip", "My file.txt", "a,b.txt", "GAME1.ZIP"})
        b.put(name, "x");
    b.put("descript.ion", c.written);
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string expected;
    bool utf8 = c.written.rfind(bom, 0) == 0;
    expected = (utf8 ? bom : "") + "\"A NEW.ZIP\" " + (utf8 ? utf8_cell("x") : cell("x")) + "\r\n";
    std::string body = c.written.substr(utf8 ? bom.size() : 0);
    for (std::size_t at; (at = body.find('\n')) != std::string::npos; body.erase(0, at + 1))
        expected += body.substr(0, at) + "\r\n";
    EXPECT_EQ(b.get("descript.ion"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadersRoundTrip,
    ::testing::Values(
        RoundTripCase{"code_page_437", "GAME1.ZIP First line\xFFsecond line\xFF\xFFthird \xCD\xCD\n"
                                       "Grüße.zip Name as it is on disk\n"
                                       "\"My file.txt\" Quoted \xB0\n"
                                       "\"a,b.txt\" Comma\n"},
        RoundTripCase{"utf8",
                      bom + "GAME1.ZIP First line\xC2\xA0second line\xC2\xA0\xC2\xA0third ══\n"
                            "Grüße.zip Straße\n"
                            "\"My file.txt\" Quoted ░\n"
                            "\"a,b.txt\" Comma\n"}),
    test::by_label);

} // namespace
} // namespace brisko
