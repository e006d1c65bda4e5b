// Two real archivers for one extension: unzip's row after 7-Zip's, so unzip
// runs first and 7-Zip reads what unzip left without a member (here a 7-Zip
// archive uploaded under a .ZIP name). An archive unzip describes never meets
// 7-Zip; one that neither has a member gets the placeholder. And what an
// archiver's exit status means beside the member it leaves: an empty one
// from a failed run is no member, one with text is.
#include "archivers.h"

namespace brisko::test::archivers {
namespace {

TEST(FallbackArchivers, SevenZipReadsWhatUnzipLeftWithoutAMember) {
    auto unzip = ini_line("ZIP");
    if (!unzip || unzip->rfind("unzip ", 0) != 0 || !have_program("zip") || !have_program("7zz"))
        GTEST_SKIP() << "unzip, zip or 7zz missing";
    const std::string seven = "7zz ZIP e -ssc- -bso0\n";

    Brisko b;
    b.write_ini(seven + *unzip);
    auto pack = [&](const std::string& archive, std::vector<std::string> command,
                    const std::string& member, const std::string& text) {
        fs::path stage = b.root() / ("stage-" + archive);
        fs::create_directories(stage);
        write_file(stage / member, text);
        command.push_back((b.archives() / archive).string());
        command.push_back(member);
        ASSERT_TRUE(made(command, stage));
    };
    pack("PLAIN.ZIP", {"zip", "-q", "-X"}, "FILE_ID.DIZ", "Read by unzip\r\n");
    pack("SEVEN.7Z", {"7zz", "a", "-bso0", "-bsp0"}, "file_id.diz", "Read by 7-Zip\r\n");
    fs::rename(b.archives() / "SEVEN.7Z", b.archives() / "SEVEN.ZIP");
    pack("NONE.ZIP", {"zip", "-q", "-X"}, "README.TXT", "nothing to describe\r\n");

    RunResult r = b.run({});
    std::vector<std::string> before;
    ASSERT_TRUE(statistics_after(r, 3, 3, before));
    EXPECT_EQ(before, std::vector<std::string>{});
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"NONE.ZIP " + placeholder, "PLAIN.ZIP " + cell("Read by unzip"),
                          "SEVEN.ZIP " + cell("Read by 7-Zip")}));
    // unzip's complaint of the 7-Zip archive is dropped once 7-Zip has read
    // it cleanly: only the archive without a member is named, and nothing is
    // left over.
    EXPECT_EQ(r.err, "NONE.ZIP: no file_id.diz found, given the placeholder\n");
    EXPECT_TRUE(b.work_directories().empty());
}

// An LZH archive of one member packed by -lh1- (LHarc 1.x), which 7-Zip
// does not decode: a level 0 header and data that no reader gets far with.
std::string lh1_archive() {
    const std::string name = "FILE_ID.DIZ";
    const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    std::string body = "-lh1-" + le32(static_cast<std::uint32_t>(data.size())) + le32(14) +
                       le32(0x5A210000) + "\x20" + std::string(1, '\0') +
                       static_cast<char>(name.size()) + name + "\x34\x12";
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    return std::string{static_cast<char>(body.size()), static_cast<char>(sum & 0xFF)} + body +
           data + std::string(1, '\0');
}

// 7-Zip leaves an empty file_id.diz where it cannot decode the member (a
// method it lacks, a garbled ARJ) and exits 2: no line of blanks for good,
// but the placeholder, and the summary says which archiver failed how.
TEST(FallbackArchivers, EmptyMemberOfAFailedRunGivesThePlaceholderWithItsReason) {
    // The shipped table reads both with brisko-diz: here 7-Zip's own lines.
    if (!have_program("7zz") || !have_program("arj")) GTEST_SKIP() << "7zz or arj missing";
    std::string rows = "7zz LZH e -ssc- -bso0\n7zz ARJ e -ssc- -bso0\n";
    Brisko b;
    b.write_ini(rows);
    write_file(b.archives() / "LH1.LZH", lh1_archive());
    pack_archive(b, "GARBLED.ARJ", {"arj", "a", "-gsecret"}, {{"FILE_ID.DIZ", "Garbled\r\n"}},
                 315532800 + 86400, 315532800 + 86400);

    RunResult r = b.run({"-t"});
    std::vector<std::string> before;
    ASSERT_TRUE(statistics_after(r, 2, 2, before));
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GARBLED.ARJ " + placeholder, "LH1.LZH " + placeholder}));
    for (const std::string archive : {"GARBLED.ARJ", "LH1.LZH"})
        EXPECT_NE(
            r.err.find(archive +
                       ": given the placeholder: 7zz exited 2 and left an empty file_id.diz\n"),
            std::string::npos)
            << r.err;
    EXPECT_TRUE(b.work_directories().empty());
}

// unzip exits 1 over a self-extractor's prefix but has read the member: its
// status says nothing against it.
TEST(FallbackArchivers, MemberOfARunWithAWarningIsDescribed) {
    auto unzip = ini_line("ZIP");
    if (!unzip || !have_program("zip")) GTEST_SKIP() << "unzip or zip missing";
    Brisko b;
    b.write_ini(*unzip);
    pack_archive(b, "PLAIN.ZIP", {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", "After a prefix\r\n"}},
                 315532800 + 86400, 315532800 + 86400);
    write_file(b.archives() / "SFX.ZIP",
               std::string(4096, 'M') + read_file(b.archives() / "PLAIN.ZIP"));
    fs::remove(b.archives() / "PLAIN.ZIP");

    RunResult r = b.run({});
    std::vector<std::string> before;
    ASSERT_TRUE(statistics_after(r, 1, 1, before));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"SFX.ZIP " + cell("After a prefix")}));
    EXPECT_NE(r.err.find("extra bytes at beginning"), std::string::npos) << r.err;
}

} // namespace
} // namespace brisko::test::archivers
