// Installation: cmake --install puts the programs and the brisko.ini the build
// wrote into P/bin, the man pages into P/share/man/man1, the manual into
// P/share/doc/brisko and the systemd units into P/lib/systemd/system; the
// installed program, started through PATH, finds its own brisko.ini, and an
// administrator's brisko.ini survives a new installation.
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
    EXPECT_EQ(read_file(bin / "brisko-tree"), read_file(BRISKO_TREE_BINARY));
    EXPECT_EQ(read_file(bin / "brisko.ini"), read_file(build_dir() / "brisko.ini"));
    EXPECT_FALSE(fs::exists(bin / "brisko.ini.new"));
    EXPECT_FALSE(fs::exists(bin / "brisko.txt"));
    const fs::path doc = fs::path(BRISKO_SOURCE_DIR) / "doc";
    EXPECT_EQ(read_file(prefix / "share" / "doc" / "brisko" / "brisko.txt"),
              read_file(build_dir() / "brisko.txt"));
    for (const char* page : {"brisko.1", "brisko-tree.1"})
        EXPECT_EQ(read_file(prefix / "share" / "man" / "man1" / page), read_file(doc / page))
            << page;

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

RunResult install_into(const fs::path& prefix, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{"cmake", "--install", build_dir().string(), "--prefix",
                                  prefix.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return run_command(argv);
}

TEST(Install, KeepsAnEditedBriskoIniAndPutsTheNewOneBeside) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    ScratchDir scratch;
    const fs::path prefix = scratch.path() / "prefix";
    const fs::path bin = prefix / "bin";
    const std::string built = read_file(build_dir() / "brisko.ini");
    ASSERT_EQ(install_into(prefix).status, 0);

    // Installed again over an unchanged table: no .new, nothing said.
    RunResult again = install_into(prefix);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_FALSE(fs::exists(bin / "brisko.ini.new"));
    EXPECT_EQ(again.out.find("Kept"), std::string::npos) << again.out;

    const std::string edited = "unzip ZIP -oCjqq -P secret\n";
    write_file(bin / "brisko.ini", edited);
    RunResult over = install_into(prefix);
    ASSERT_EQ(over.status, 0) << over.out << over.err;
    EXPECT_EQ(read_file(bin / "brisko.ini"), edited);
    EXPECT_EQ(read_file(bin / "brisko.ini.new"), built);
    EXPECT_NE(over.out.find("Kept: " + (bin / "brisko.ini").string() +
                            ", which differs from the new default; the new default is beside "
                            "it as brisko.ini.new"),
              std::string::npos)
        << over.out;

    // Into a staging root (DESTDIR), the check looks there too.
    const fs::path stage = scratch.path() / "stage";
    fs::create_directories(stage / "usr" / "bin");
    write_file(stage / "usr" / "bin" / "brisko.ini", edited);
    RunResult staged = run_command({"cmake", "--install", build_dir().string(), "--prefix", "/usr"},
                                   {}, {{"DESTDIR", stage.string()}});
    ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
    EXPECT_EQ(read_file(stage / "usr" / "bin" / "brisko.ini"), edited);
    EXPECT_EQ(read_file(stage / "usr" / "bin" / "brisko.ini.new"), built);
}

TEST(Install, StrippedProgramsStillRun) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    ScratchDir scratch;
    const fs::path prefix = scratch.path() / "prefix";
    RunResult install = install_into(prefix, {"--strip"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* program : {"brisko", "brisko-tree"}) {
        EXPECT_LT(fs::file_size(prefix / "bin" / program), fs::file_size(build_dir() / program))
            << program;
        RunResult help = run_command({(prefix / "bin" / program).string(), "--help"});
        EXPECT_EQ(help.status, 0) << program;
    }
}

// The units name the installed programs and pass systemd's own check, which
// works without a running systemd (in a container or a build root).
TEST(Install, SystemdUnitsPassSystemdAnalyzeVerify) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    if (!have_program("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    ScratchDir scratch;
    const fs::path prefix = scratch.path() / "prefix";
    ASSERT_EQ(install_into(prefix).status, 0);
    const fs::path units = prefix / "lib" / "systemd" / "system";
    const std::string bin = (prefix / "bin").string();
    EXPECT_NE(
        read_file(units / "brisko@.service").find("ExecStart=" + bin + "/brisko $BRISKO_OPTIONS\n"),
        std::string::npos);
    EXPECT_NE(read_file(units / "brisko.service").find("ExecStart=" + bin + "/brisko-tree "),
              std::string::npos);

    // An instance of the template, as systemctl would load it, and the
    // other units as installed. Man pages are not looked up: the scratch
    // prefix is not where man looks.
    fs::copy_file(units / "brisko@.service", scratch.path() / "brisko@srv-files-games.service");
    RunResult verify =
        run_command({"systemd-analyze", "verify", "--man=no",
                     (scratch.path() / "brisko@srv-files-games.service").string(),
                     (units / "brisko.service").string(), (units / "brisko.timer").string()},
                    scratch.path());
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    // Warnings (an unknown key, say) do not change the status: none at all.
    EXPECT_EQ(verify.err, "");
    EXPECT_EQ(verify.out, "");
}

} // namespace
} // namespace brisko::test::archivers
