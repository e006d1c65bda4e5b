// Installation: cmake --install puts brisko, the brisko.ini the build wrote
// and the manual into P/bin and the man page into P/share/man/man1, and the
// installed program, started through PATH, finds its own brisko.ini.
#include "archivers.h"

namespace brisko::test::archivers {
namespace {

TEST(Install, InstalledBriskoRunsThroughPathFromAnArchiveDirectory) {
    auto line = ini_line("ZIP");
    if (!line || !have_program("zip")) GTEST_SKIP() << "zip or unzip is not installed";
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";

    ScratchDir scratch;
    const fs::path prefix = scratch.path() / "prefix";
    RunResult install =
        run_command({"cmake", "--install", build_dir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const fs::path bin = prefix / "bin";
    EXPECT_EQ(read_file(bin / "brisko"), read_file(BRISKO_BINARY));
    EXPECT_EQ(read_file(bin / "brisko.ini"), read_file(build_dir() / "brisko.ini"));
    const fs::path doc = fs::path(BRISKO_SOURCE_DIR) / "doc";
    EXPECT_EQ(read_file(bin / "brisko.txt"), read_file(doc / "brisko.txt"));
    EXPECT_EQ(read_file(prefix / "share" / "man" / "man1" / "brisko.1"),
              read_file(doc / "brisko.1"));

    // An archive directory far from the prefix, and brisko found through PATH.
    const fs::path files = scratch.path() / "files";
    const fs::path stage = scratch.path() / "stage";
    fs::create_directories(files);
    fs::create_directories(stage);
    write_file(stage / "FILE_ID.DIZ", "Installed and found\r\n");
    ASSERT_TRUE(made({"zip", "-q", (files / "GAME1.ZIP").string(), "FILE_ID.DIZ"}, stage));
    const Environment path{{"PATH", bin.string() + ":/usr/bin:/bin"}, {"TZ", "UTC"}};

    RunResult r = run_command({"brisko"}, files, path);
    std::vector<std::string> chatter;
    EXPECT_TRUE(statistics_after(r, 1, 1, chatter));
    EXPECT_TRUE(chatter.empty());
    EXPECT_EQ(read_file(files / "descript.ion"),
              "GAME1.ZIP " + cell("Installed and found") + "\r\n");

    RunResult help = run_command({"brisko", "-h"}, files, path);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("See brisko.txt for comprehensive help."), std::string::npos);
}

} // namespace
} // namespace brisko::test::archivers
