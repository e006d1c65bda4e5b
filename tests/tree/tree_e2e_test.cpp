// brisko-tree end to end: the built brisko-tree beside a copy of brisko, run
// over a scratch tree of archive directories with the stand-in archiver.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "e2e.h"
#include "platform/signals.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

// A scratch installation with brisko-tree beside brisko, and a tree to walk.
class TreeRun {
  public:
    TreeRun() {
        fs::copy_file(BRISKO_TREE_BINARY, program());
        brisko_.write_ini("standin ZIP\n");
        fs::create_directories(tree());
    }
    const Brisko& brisko() const { return brisko_; }
    fs::path tree() const { return brisko_.root() / "tree"; }
    fs::path program() const { return brisko_.bin() / ("brisko-tree" + program_suffix); }

    // An archive directory below the tree with one archive of that name.
    void archive_in(const fs::path& directory, const std::string& name) const {
        fs::create_directories(tree() / directory);
        write_file(tree() / directory / name, standin_archive(name + " text\r\n"));
    }
    bool described(const fs::path& directory) const {
        return fs::exists(tree() / directory / "descript.ion");
    }
    // brisko-tree run in the scratch root, so that the tree is named "tree".
    RunResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{program().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return brisko_.run_program(argv, {}, brisko_.root());
    }
    // How often the stand-in was asked for each archive.
    std::map<std::string, int> archiver_calls() const {
        std::map<std::string, int> calls;
        for (const std::string& line : brisko_.standin_calls()) {
            const std::string before = "[" + parent_prefix;
            auto start = line.find(before);
            if (start == std::string::npos) continue;
            start += before.size();
            ++calls[line.substr(start, line.find(']', start) - start)];
        }
        return calls;
    }

  private:
    Brisko brisko_;
};

// The label in front of each line, checked to be one of labels.
std::vector<std::string> labels_of(const std::string& output, const std::set<std::string>& labels) {
    std::vector<std::string> found;
    for (const std::string& line : text_lines(output)) {
        auto match = std::find_if(labels.begin(), labels.end(), [&](const std::string& label) {
            return line.rfind(label + ": ", 0) == 0;
        });
        found.push_back(match == labels.end() ? "unlabelled: " + line : *match);
    }
    return found;
}

// What needs POSIX is left out on Windows: names with line breaks and links
// to directories here; below, links swapped in, shell pipes and stand-ins for
// brisko, /proc, and trees deeper than a Windows path can reach.
#ifndef _WIN32
TEST(BriskoTree, RunsOnceInEveryDirectoryWithFilesAndNowhereElse) {
    for (std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        TreeRun t;
        t.archive_in("a", "GAME1.ZIP");
        t.archive_in("a/b", "GAME2.ZIP");
        t.archive_in("c d", "GAME3.ZIP");
        t.archive_in("e\nf", "GAME4.ZIP");
        // A C1 control: CSI, which starts an escape sequence on its own.
        t.archive_in("g\x9b"
                     "31mh",
                     "GAME8.ZIP");
        t.archive_in(".hidden", "GAME5.ZIP");
        t.archive_in("a/.$qwirp$.Ab12Cd", "GAME6.ZIP");
        t.archive_in("../outside", "GAME7.ZIP");
        fs::create_directories(t.tree() / "empty" / "deeper");
        fs::create_directories(t.tree() / "hidden files");
        write_file(t.tree() / "hidden files" / ".notes", "x");
        fs::create_directory_symlink("a", t.tree() / "again");
        fs::create_directory_symlink("../outside", t.tree() / "out");

        RunResult r = t.run({"tree", "-j", jobs});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        for (const char* directory : {"a", "a/b", "c d", "e\nf",
                                      "g\x9b"
                                      "31mh"})
            EXPECT_TRUE(t.described(directory)) << directory;
        for (const char* directory : {"", "empty", "empty/deeper", "hidden files", ".hidden",
                                      "a/.$qwirp$.Ab12Cd", "../outside"})
            EXPECT_FALSE(t.described(directory)) << directory;
        EXPECT_EQ(t.archiver_calls(), (std::map<std::string, int>{{"GAME1.ZIP", 1},
                                                                  {"GAME2.ZIP", 1},
                                                                  {"GAME3.ZIP", 1},
                                                                  {"GAME4.ZIP", 1},
                                                                  {"GAME8.ZIP", 1}}));

        // Every line behind its directory (a line break or a C1 control in a
        // name shown as \xNN), no empty line, each run's lines in one block
        // and the runs in the order of the walk, whichever ended first.
        const std::vector<std::string> walk_order{"tree/a", "tree/a/b", "tree/c d", "tree/e\\x0Af",
                                                  "tree/g\\x9B31mh"};
        std::vector<std::string> order =
            labels_of(r.out, std::set<std::string>(walk_order.begin(), walk_order.end()));
        EXPECT_EQ(order.size(), 3 * walk_order.size()) << r.out;
        order.erase(std::unique(order.begin(), order.end()), order.end());
        EXPECT_EQ(order, walk_order) << r.out;
        EXPECT_NE(r.out.find("tree/c d: 1 archive-file processed by brisko.\n"), std::string::npos);
    }
}

#endif

TEST(BriskoTree, AFailingRunFailsTheWholeAndTheOthersStillRun) {
    TreeRun t;
    t.archive_in("a", "GAME1.ZIP");
    t.archive_in("b", "GAME2.ZIP");
    t.archive_in("c", "GAME3.ZIP");
    // A directory where descript.ion should be: brisko cannot write it.
    fs::create_directory(t.tree() / "b" / "descript.ion");

    RunResult r = t.run({"tree", "-j", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(t.described("a"));
    EXPECT_TRUE(t.described("c"));
    // The failed run's output goes where its reason is looked for, behind
    // its directory, and only the failed run's: its message, brisko's own
    // line on why, then the tree's verdict.
    EXPECT_EQ(r.out.find("tree/b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tree/a: 1 archive-file processed by brisko.\n"), std::string::npos);
    EXPECT_NE(r.out.find("tree/c: 1 archive-file processed by brisko.\n"), std::string::npos);
    EXPECT_NE(r.err.find("tree/b: Couldn't write new descript.ion!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(separator + "tree" + separator + "b" + separator +
                         "descript.ion: the new file could not take its place: "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("brisko-tree: tree/b: brisko ended with status 255\n"
                                "brisko-tree: 1 of 3 runs failed\n"))
        << r.err;
    for (const std::string& line : text_lines(r.err))
        EXPECT_EQ(line.rfind("tree/b: ", 0) == 0 || line.rfind("brisko-tree: ", 0) == 0, true)
            << line;
}

TEST(BriskoTree, HandsTheArgumentsAfterTheDashesToEveryBrisko) {
    TreeRun t;
    t.archive_in("a", "GAME1.ZIP");
    t.archive_in("b", "GAME2.ZIP");
    for (const char* directory : {"a", "b"})
        write_file(t.tree() / directory / "descript.ion", "GAME1.ZIP old\r\nGAME2.ZIP old\r\n");
    // -i: the old lines are ignored, so every archive is unpacked again.
    RunResult r = t.run({"-j1", "tree", "--", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.archiver_calls(), (std::map<std::string, int>{{"GAME1.ZIP", 1}, {"GAME2.ZIP", 1}}));
    EXPECT_EQ(read_file(t.tree() / "a" / "descript.ion").rfind("GAME1.ZIP GAME1.ZIP text ", 0), 0u);
}

// A later argument that brisko does not read is named once for the walk,
// not once per directory.
TEST(BriskoTree, LaterArgumentsAreNamedOnceForTheWholeWalk) {
    TreeRun t;
    for (const char* directory : {"a", "b", "c"})
        t.archive_in(directory, std::string(directory) + ".ZIP");
    RunResult r = t.run({"-j", "3", "tree", "--", "-t", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "brisko: \"-i\" after the first argument is not read";
    const std::size_t first = r.err.find(warning);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
    for (const char* directory : {"a", "b", "c"})
        EXPECT_TRUE(t.described(directory)) << directory;
}

// brisko's options are brisko's to judge: the first run tells its verdict,
// and options it refuses are told once, with its own words, before any
// other directory is run; a request for a text is shown once.
TEST(BriskoTree, OptionsBriskoRefusesAreToldOnceAndNothingIsDescribed) {
    struct Case {
        std::vector<std::string> brisko_args;
        std::string message; // brisko's first line
        int status;
    };
    const std::vector<Case> cases{
        {{"-x"}, "Bad command line parameter \"x\".", 2},
        {{"-tT"}, "Bad command line parameter \"T\".", 2},
        {{"ti"}, "Bad command line parameter \"ti\".", 2},
        {{"-h"}, "brisko v1.0", 0},
        {{"-t?"}, "brisko v1.0", 0},
        {{"--version"}, "brisko v1.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brisko_args.front());
        TreeRun t;
        for (const char* directory : {"a", "b", "c", "d"})
            t.archive_in(directory, std::string(directory) + ".ZIP");
        std::vector<std::string> args{"tree", "-j", "4", "--"};
        args.insert(args.end(), c.brisko_args.begin(), c.brisko_args.end());
        RunResult r = t.run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string& text = c.status == 0 ? r.out : r.err;
        EXPECT_EQ(c.status == 0 ? r.err : r.out, "");
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        const bool usage = c.brisko_args.front() != "--version";
        std::size_t usages = 0;
        for (std::size_t at = text.find("Usage: "); at != std::string::npos;
             at = text.find("Usage: ", at + 1))
            ++usages;
        EXPECT_EQ(usages, usage ? 1u : 0u) << text;
        if (c.status != 0) {
            EXPECT_EQ(text_lines(text).back(), "brisko-tree: brisko refused the options after "
                                               "\"--\"; no directory was touched");
        }
        EXPECT_TRUE(t.archiver_calls().empty());
        for (const char* directory : {"a", "b", "c", "d"})
            EXPECT_FALSE(t.described(directory)) << directory;
    }
}

TEST(BriskoTree, BadCommandLinesEndWithStatus2AndNothingRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string complaint;
    };
    const std::vector<Case> cases{
        {{}, "no directory given"},
        {{"tree", "-j"}, "-j needs a number"},
        {{"tree", "-j", "0"}, "-j takes a number from 1 to 256, not \"0\""},
        {{"-jx", "tree"}, "-j takes a number from 1 to 256, not \"x\""},
        {{"-j", "4k", "tree"}, "-j takes a number from 1 to 256, not \"4k\""},
        {{"tree", "-x"}, "unknown option \"-x\""},
    };
    TreeRun t;
    t.archive_in("a", "GAME1.ZIP");
    for (const Case& c : cases) {
        RunResult r = t.run(c.args);
        EXPECT_EQ(r.status, 2) << c.complaint;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("brisko-tree: " + c.complaint + "\nUsage: brisko-tree DIR...", 0), 0u)
            << r.err;
    }
    EXPECT_FALSE(t.described("a"));

    RunResult help = t.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: brisko-tree DIR... [-j N] [-- brisko options]\n", 0), 0u);
    EXPECT_FALSE(t.described("a"));
}

TEST(BriskoTree, AMissingTreeIsReportedAndTheOthersStillRun) {
    TreeRun t;
    t.archive_in("a", "GAME1.ZIP");
    RunResult r = t.run({"missing", "tree"});
    EXPECT_EQ(r.status, 1);
    // 2 is ENOENT on POSIX and ERROR_FILE_NOT_FOUND on Windows.
    EXPECT_EQ(r.err, "brisko-tree: cannot read missing: " + platform::error_text(2) + "\n");
    EXPECT_TRUE(t.described("a"));
}

// The lines come in the order of the walk, whatever order the runs end in:
// b's archiver takes a second, c's and d's none, all three run side by side.
TEST(BriskoTree, ShowsTheRunsInTheOrderOfTheWalk) {
    TreeRun t;
    t.archive_in("a", "A.ZIP");
    fs::create_directories(t.tree() / "b");
    write_file(t.tree() / "b" / "B.ZIP", standin_archive("B text\r\n", {"sleep 1"}));
    t.archive_in("c", "C.ZIP");
    t.archive_in("d", "D.ZIP");
    RunResult r = t.run({"tree", "-j", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> order = labels_of(r.out, {"tree/a", "tree/b", "tree/c", "tree/d"});
    order.erase(std::unique(order.begin(), order.end()), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"tree/a", "tree/b", "tree/c", "tree/d"})) << r.out;
}

// brisko runs only where it has work: an archive of a brisko.ini row (its
// extension in any case) or an old descript.ion to bring up to date; a
// directory of other files is left as it is.
TEST(BriskoTree, RunsOnlyWhereThereIsAnArchiveOrADescriptionFile) {
    TreeRun t;
    t.brisko().write_ini("standin ZIP\nstandin LZH -e\n");
    t.archive_in("zip", "GAME1.ZIP");
    t.archive_in("lower", "game2.lzh");
    fs::create_directories(t.tree() / "old");
    write_file(t.tree() / "old" / "descript.ion", "GONE.ZIP was here\r\n");
    write_file(t.tree() / "old" / "notes.txt", "notes");
    fs::create_directories(t.tree() / "texts" / "deeper");
    write_file(t.tree() / "texts" / "readme.txt", "read me");
    write_file(t.tree() / "texts" / "index.html", "<p>");
    write_file(t.tree() / "texts" / "ZIP", "no extension");
    write_file(t.tree() / "texts" / "deeper" / ".GAME3.ZIP", "hidden");

    RunResult r = t.run({"tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(t.described("zip"));
    EXPECT_TRUE(t.described("lower"));
    // The old file was brought up to date: its line for a file gone is gone.
    EXPECT_EQ(read_file(t.tree() / "old" / "descript.ion"), "");
    EXPECT_FALSE(t.described("texts"));
    EXPECT_FALSE(t.described("texts/deeper"));
    std::vector<std::string> order = labels_of(r.out, {"tree/lower", "tree/old", "tree/zip"});
    order.erase(std::unique(order.begin(), order.end()), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"tree/lower", "tree/old", "tree/zip"})) << r.out;
}

TEST(BriskoTree, VersionIsBriskosBannerLine) {
    TreeRun t;
    RunResult brisko = t.brisko().run({"--version"});
    RunResult r = t.run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, brisko.out);
    EXPECT_EQ(r.out.rfind("brisko v1.0", 0), 0u) << r.out;
    EXPECT_EQ(text_lines(r.out).size(), 1u) << r.out;
}

// The runs have no UTF-8 locale (LC_ALL=C): a UTF-8 name is shown as it is
// all the same, so that the mail names the directory that is there.
TEST(BriskoTree, ShowsUtf8NamesInAnyLocale) {
    TreeRun t;
    const std::string name = "Gr\xC3\xB6\xC3\x9F"
                             "e ohne Diz";
    t.archive_in(fs::path(std::u8string(name.begin(), name.end())), "GAME1.ZIP");
    RunResult r = t.run({"tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tree/" + name + ": 1 archive-file processed by brisko.\n"),
              std::string::npos)
        << r.out;
}

#ifndef _WIN32
// Another user renames a directory of the tree and puts a link in its place
// while the runs go on: the run for that directory must not follow the link.
TEST(BriskoTree, ADirectorySwappedForALinkAfterTheWalkIsNotEntered) {
    TreeRun t;
    t.archive_in("a", "GAME1.ZIP");
    t.archive_in("b", "GAME2.ZIP");
    t.archive_in("../victim", "SECRET.ZIP");
    // The archiver of a's run does the swap, before b's run starts (-j 1).
    const fs::path tree = t.tree();
    make_executable(t.brisko().bin() / "swapper", "#!/bin/sh\n"
                                                  "mv '" +
                                                      (tree / "b").string() + "' '" +
                                                      (tree / "b.moved").string() +
                                                      "' &&\n"
                                                      "  ln -s ../victim '" +
                                                      (tree / "b").string() +
                                                      "'\n"
                                                      "exec standin \"$@\"\n");
    t.brisko().write_ini("swapper ZIP\n");

    RunResult r = t.run({"tree", "-j", "1"});
    ASSERT_TRUE(fs::is_symlink(tree / "b"));
    EXPECT_TRUE(t.described("a"));
    EXPECT_FALSE(t.described("../victim"));
    EXPECT_EQ(t.archiver_calls().count("SECRET.ZIP"), 0u);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brisko-tree: cannot enter tree/b: Not a directory\n"), std::string::npos)
        << r.err;
}

// A reader that stops reading (brisko-tree | head) must not stop the runs.
TEST(BriskoTree, RunsGoOnWhenTheOutputIsNoLongerRead) {
    TreeRun t;
    for (const char* directory : {"a", "b", "c", "d"})
        t.archive_in(directory, std::string(directory) + ".ZIP");
    const std::string tree_program = (t.brisko().bin() / "brisko-tree").string();
    RunResult r = t.brisko().run_program(
        {"sh", "-c", "'" + tree_program + "' tree -j 1 | head -c 1 >/dev/null"}, {},
        t.brisko().root());
    EXPECT_EQ(r.status, 0);
    for (const char* directory : {"a", "b", "c", "d"})
        EXPECT_TRUE(t.described(directory)) << directory;
}

TEST(BriskoTree, LeavesOutWhatLiesTooDeep) {
    TreeRun t;
    fs::path deep;
    for (int level = 0; level < 101; ++level)
        deep /= "d";
    t.archive_in(deep.parent_path(), "SHALLOW.ZIP");
    t.archive_in(deep, "DEEP.ZIP");
    RunResult r = t.run({"tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(t.described(deep.parent_path()));
    EXPECT_FALSE(t.described(deep));
    EXPECT_NE(r.err.find(": deeper than 100 levels, left out\n"), std::string::npos) << r.err;
}

// A stand-in for brisko beside brisko-tree, for what brisko itself does not
// do: print in pieces, on both streams, and leave a child holding its output.
TEST(BriskoTree, KeepsEachRunsLinesTogetherOnBothStreams) {
    TreeRun t;
    for (const char* directory : {"a", "b", "c"})
        t.archive_in(directory, "X.ZIP");
    make_executable(t.brisko().bin() / "brisko", "#!/bin/sh\n"
                                                 "echo first\n"
                                                 "echo oops >&2\n"
                                                 "sleep 0.3\n"
                                                 "echo second\n"
                                                 "printf 'no line end'\n");
    RunResult r = t.run({"tree", "-j", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const char* label : {"tree/a", "tree/b", "tree/c"})
        expected +=
            std::string(label) + ": first\n" + label + ": second\n" + label + ": no line end\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "tree/a: oops\ntree/b: oops\ntree/c: oops\n");
}

// A run that prints more than it may hold while an earlier one still runs
// waits for its turn: b takes a second, c prints 300 KiB at once; the lines
// come whole and in the order of the walk.
TEST(BriskoTree, ATalkativeRunWaitsForItsTurnAndLosesNothing) {
    TreeRun t;
    for (const char* directory : {"a", "b", "c"})
        t.archive_in(directory, "X.ZIP");
    make_executable(t.brisko().bin() / "brisko",
                    "#!/bin/sh\n"
                    "case \"$PWD\" in\n"
                    "*/b) sleep 1 ;;\n"
                    "*/c) i=0; while [ $i -lt 30000 ]; do echo \"line $i\"; i=$((i+1)); done ;;\n"
                    "esac\n"
                    "echo done\n");
    RunResult r = t.run({"tree", "-j", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "tree/a: done\ntree/b: done\n";
    for (int i = 0; i < 30000; ++i)
        expected += "tree/c: line " + std::to_string(i) + "\n";
    expected += "tree/c: done\n";
    EXPECT_TRUE(r.out == expected) << r.out.substr(0, 200);
}

// An archiver that leaves a process behind keeps the pipes open after brisko
// has ended: the run is over all the same.
TEST(BriskoTree, ARunEndsWithBriskoNotWithWhatItLeftBehind) {
    TreeRun t;
    t.archive_in("a", "X.ZIP");
    const fs::path pid_file = t.brisko().root() / "left.pid";
    make_executable(t.brisko().bin() / "brisko", "#!/bin/sh\n"
                                                 "echo ran\n"
                                                 "sleep 600 &\n"
                                                 "echo $! > '" +
                                                     pid_file.string() + "'\n");
    RunResult r = t.run({"tree"});
    const pid_t left = static_cast<pid_t>(std::stol(read_file(pid_file)));
    // Running, not a zombie waiting to be reaped.
    const std::string stat = read_file("/proc/" + std::to_string(left) + "/stat");
    const bool still_running =
        stat.size() > stat.rfind(')') + 2 && stat[stat.rfind(')') + 2] != 'Z';
    kill(left, SIGKILL);
    EXPECT_TRUE(still_running);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tree/a: ran\n");
}

#endif

} // namespace
} // namespace brisko::test
