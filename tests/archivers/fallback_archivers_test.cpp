// Two real archivers for one extension: unzip's row after 7-Zip's, so unzip
// runs first and 7-Zip reads what unzip left without a member (here a 7-Zip
// archive uploaded under a .ZIP name). An archive unzip describes never meets
// 7-Zip; one that neither has a member gets the placeholder.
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
    // Only unzip complains of the 7-Zip archive, and nothing is left over.
    EXPECT_NE(r.err.find("SEVEN.ZIP: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PLAIN.ZIP: "), std::string::npos) << r.err;
    EXPECT_TRUE(b.work_directories().empty());
}

} // namespace
} // namespace brisko::test::archivers
