// Installation: cmake --install puts the programs and the brisko.ini the build
// wrote into P/bin, the man pages into P/share/man/man1, the manual into
// P/share/doc/brisko and the systemd units into P/lib/systemd/system; the
// installed program, started through PATH, finds its own brisko.ini, an
// administrator's brisko.ini survives a new installation and the uninstall,
// an unedited one is replaced, and a build tree that lacks a program
// installs nothing.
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

// What the next installation finds beside brisko, and what it leaves there.
struct IniCase {
    const char* what;
    std::optional<std::string> installed; ///< brisko.ini before the installation
    std::optional<std::string> record;    ///< brisko.ini.default before it
    bool kept;                            ///< brisko.ini stays, the default goes to .new
};

TEST(Install, ReplacesAnUneditedBriskoIniAndKeepsAnEditedOne) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    const std::string built = read_file(build_dir() / "brisko.ini");
    const std::string previous = "unzip ZIP -oCjqq -P x\n";
    const std::string edited = "unzip ZIP -oCjqq -P secret\n";
    const IniCase cases[] = {
        {"nothing installed yet", std::nullopt, std::nullopt, false},
        {"the new default, unedited", built, built, false},
        {"the previous default, unedited", previous, previous, false},
        {"the previous default, edited", edited, previous, true},
        {"edited, from before the record", edited, std::nullopt, true},
        {"the new default, from before the record", built, std::nullopt, false},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const fs::path prefix = scratch.path() / "prefix";
        const fs::path bin = prefix / "bin";
        fs::create_directories(bin);
        if (c.installed) write_file(bin / "brisko.ini", *c.installed);
        if (c.record) write_file(bin / "brisko.ini.default", *c.record);
        // The default of an earlier installation that kept an edited table.
        if (c.installed) write_file(bin / "brisko.ini.new", previous);

        RunResult r = install_into(prefix);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(bin / "brisko.ini.default"), built);
        const std::string kept = "Kept: " + (bin / "brisko.ini").string() +
                                 ", which differs from the new default; the new default is "
                                 "beside it as brisko.ini.new";
        if (c.kept) {
            EXPECT_EQ(read_file(bin / "brisko.ini"), *c.installed);
            EXPECT_EQ(read_file(bin / "brisko.ini.new"), built);
            EXPECT_NE(r.out.find(kept), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(read_file(bin / "brisko.ini"), built);
            EXPECT_FALSE(fs::exists(bin / "brisko.ini.new"));
            EXPECT_EQ(r.out.find("Kept"), std::string::npos) << r.out;
        }
    }
}

TEST(Install, KeepsAnEditedBriskoIniInAStagingRoot) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    ScratchDir scratch;
    const std::string built = read_file(build_dir() / "brisko.ini");
    const std::string edited = "unzip ZIP -oCjqq -P secret\n";
    // Into a staging root (DESTDIR), the check looks there too.
    const fs::path stage = scratch.path() / "stage";
    fs::create_directories(stage / "usr" / "bin");
    write_file(stage / "usr" / "bin" / "brisko.ini", edited);
    RunResult staged = run_command({"cmake", "--install", build_dir().string(), "--prefix", "/usr"},
                                   {}, {{"DESTDIR", stage.string()}});
    ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
    EXPECT_EQ(read_file(stage / "usr" / "bin" / "brisko.ini"), edited);
    EXPECT_EQ(read_file(stage / "usr" / "bin" / "brisko.ini.new"), built);
    EXPECT_EQ(read_file(stage / "usr" / "bin" / "brisko.ini.default"), built);
}

// Every file below a prefix, one a line, as install_manifest.txt lists what
// an installation wrote (the tests install side by side from one build tree,
// so its own manifest may be another test's by now).
std::string manifest_of(const fs::path& prefix) {
    std::string manifest;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory()) manifest += entry.path().string() + "\n";
    return manifest;
}

TEST(Install, UninstallRemovesWhatWasInstalledButAnEditedBriskoIni) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    const fs::path uninstall = fs::path(BRISKO_SOURCE_DIR) / "cmake" / "uninstall.cmake";
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "brisko.ini edited" : "brisko.ini as installed");
        ScratchDir scratch;
        const fs::path prefix = scratch.path() / "prefix";
        ASSERT_EQ(install_into(prefix).status, 0);
        const fs::path manifest = scratch.path() / "install_manifest.txt";
        write_file(manifest, manifest_of(prefix));
        // Files that the installation did not write stay where they are.
        fs::create_directories(prefix / "bin");
        write_file(prefix / "bin" / "unzip", "not brisko's\n");
        write_file(prefix / "share" / "man" / "man1" / "unzip.1", "not brisko's\n");
        const std::string table = "unzip ZIP -oCjqq -P secret\n";
        if (edited) write_file(prefix / "bin" / "brisko.ini", table);

        RunResult r =
            run_command({"cmake", "-DMANIFEST=" + manifest.string(), "-P", uninstall.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(prefix))
            if (!entry.is_directory()) left.push_back(fs::relative(entry.path(), prefix).string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected{"bin/unzip", "share/man/man1/unzip.1"};
        if (edited) expected.insert(expected.begin(), "bin/brisko.ini");
        EXPECT_EQ(left, expected);
        EXPECT_FALSE(fs::exists(prefix / "share" / "doc" / "brisko"));
        EXPECT_TRUE(fs::exists(prefix / "lib" / "systemd" / "system"));
        if (edited) {
            EXPECT_EQ(read_file(prefix / "bin" / "brisko.ini"), table);
            EXPECT_NE(r.out.find("Kept: " + (prefix / "bin" / "brisko.ini").string() +
                                 ", edited since it was installed"),
                      std::string::npos)
                << r.out;
        }
    }
}

// A build tree that has not built everything (scripts/demo once built only
// brisko) stops the installation before anything is copied.
TEST(Install, BuildTreeWithoutItsProgramsInstallsNothing) {
    if (!have_program("cmake") || !have_program("ninja"))
        GTEST_SKIP() << "cmake or ninja is not on PATH";
    ScratchDir scratch;
    const fs::path tree = scratch.path() / "build";
    RunResult configure = run_command({"cmake", "-S", BRISKO_SOURCE_DIR, "-B", tree.string(), "-G",
                                       "Ninja", "-DBRISKO_TESTS=OFF"});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const fs::path prefix = scratch.path() / "prefix";
    RunResult r = run_command({"cmake", "--install", tree.string(), "--prefix", prefix.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(fs::exists(prefix));
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find("Not built: "), std::string::npos) << said;
    EXPECT_NE(said.find((tree / "brisko-tree").string()), std::string::npos) << said;
    EXPECT_NE(said.find("--target programs"), std::string::npos) << said;
}

// The unit directory: a relative one below the prefix, an absolute one as it
// is, under DESTDIR too.
TEST(Install, SystemdUnitDirectoryAbsoluteAsItIsRelativeBelowThePrefix) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    ScratchDir scratch;
    const fs::path prefix = scratch.path() / "opt" / "brisko";
    const fs::path absolute = scratch.path() / "etc" / "systemd" / "system";
    struct UnitCase {
        std::string unit_dir;
        std::string destdir;
        fs::path expected;
    } cases[] = {
        {"lib/systemd/system", "", prefix / "lib" / "systemd" / "system"},
        {absolute.string(), "", absolute},
        {"/etc/systemd/system", (scratch.path() / "stage").string(),
         scratch.path() / "stage" / "etc" / "systemd" / "system"},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.unit_dir);
        RunResult r = run_command(
            {"cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-Dbrisko_bindir=bin",
             "-Dbrisko_unit_dir=" + c.unit_dir,
             "-Dbrisko_systemd_sources=" + std::string(BRISKO_SOURCE_DIR) + "/config/systemd",
             "-Dbrisko_units_made=" + (scratch.path() / "made").string(), "-P",
             std::string(BRISKO_SOURCE_DIR) + "/cmake/install_units.cmake"},
            {}, {{"DESTDIR", c.destdir}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(read_file(c.expected / "brisko.service")
                      .find("ExecStart=" + (prefix / "bin").string() + "/brisko-tree "),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(c.expected / "brisko@.service"));
        EXPECT_TRUE(fs::exists(c.expected / "brisko.timer"));
    }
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
