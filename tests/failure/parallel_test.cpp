// -p: several archivers at once, each in a work directory of its own. Over a
// directory with members, none, series, fallback rows, archivers that crash,
// hang, die or cannot start, and one that finishes only after a later one,
// a parallel run leaves the same descript.ion, stamps, standard output and
// summary as a run of one archiver at a time; a stop signal ends every
// archiver; and what a killed run left is cleared by the next.
//
// Not built for Windows: its archivers are shell scripts, and it stops runs by
// POSIX signals and reads a terminal through script(1); scripts/test-windows
// compares a -p run with a plain one over real archives.
#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

using namespace std::chrono_literals;

const std::string old_file = "OLD.ZIP An old one\r\nREADME.TXT Read me\r\n";
constexpr std::time_t first_release = 760125600; // 1994-02-01 18:00:00 UTC

std::string two_digits(int number) {
    return (number < 10 ? "0" : "") + std::to_string(number);
}

void put_corpus(const Brisko& b) {
    make_executable(b.bin() / "notaprogram", "this is no program\n");
    b.write_ini("standin ZIP -early\nstandin ZIP -late\nnotaprogram BAD\nstandin ARJ\n");
    for (int i = 1; i <= 12; ++i) {
        std::vector<std::string> directives{"mtime " +
                                            std::to_string(first_release + i * 86400 + i * 7)};
        // GAME01 ends only once GAME04 has run, when they run at once.
        if (i == 1) directives.push_back("waitfor ROOT/game04.ran");
        if (i == 4) directives.push_back("touch ROOT/game04.ran");
        if (i == 3) directives.push_back("flood 30");
        if (i == 5) directives.insert(directives.begin(), {"for -late", "nomember", "for -early"});
        if (i == 6) directives.push_back("say Game six says \\x01hello");
        b.put("GAME" + two_digits(i) + ".ZIP",
              replace_root(b, standin_archive("Game " + std::to_string(i) +
                                                  "\r\n  A door game\r\n\r\nfor BBS systems\r\n",
                                              directives)));
    }
    for (int disk = 1; disk <= 3; ++disk)
        b.put("DISK" + std::to_string(disk) + ".ZIP",
              standin_archive("The big game, disk " + std::to_string(disk) + "\r\nSecond line\r\n",
                              {"mtime " + std::to_string(first_release - disk * 3600)}));
    b.put("NONE.ZIP", standin_archive("", {"nomember"}));
    b.put("CRASH.ZIP", standin_archive("Cut short\r\n", {"crash"}));
    b.put("HANG.ZIP",
          standin_archive("Never\r\n", {"for -late", "sleep 30", "for -early", "nomember"}));
    b.put("KILLED.ARJ", standin_archive("Never\r\n", {"signal 9"}));
    b.put("LINK.ZIP", replace_root(b, standin_archive("", {"symlink ROOT/target.txt"})));
    b.put("Odd [1].ZIP", standin_archive("An odd name\r\n", {"mtime 900000000"}));
    b.put("BROKEN.BAD", "not started");
    b.put("OLD.ZIP", standin_archive("Not read again\r\n"));
    b.put("README.TXT", "read me");
    b.put("descript.ion", old_file);
    // Every file of both directories alike, so that only -t makes a change.
    for (const auto& [name, bytes] : b.files())
        set_modification_time(b.archives() / name, first_release);
}

// Standard output with the free-memory figure, which the system changes
// from one moment to the next, left out.
std::string without_memory_figure(const std::string& out) {
    return std::regex_replace(out, std::regex("There are still [0-9]+ Bytes"),
                              "There are still N Bytes");
}

// Every entry of the archive directory, the scratch root written as ROOT.
std::map<std::string, std::string> entries(const Brisko& b) {
    std::map<std::string, std::string> found;
    for (auto [name, bytes] : b.files()) {
        for (std::size_t at; (at = bytes.find(b.root().string())) != std::string::npos;)
            bytes.replace(at, b.root().string().size(), "ROOT");
        found[name] = bytes;
    }
    return found;
}

// The working directories the stand-in was run in.
std::set<std::string> work_directories_used(const Brisko& b) {
    std::set<std::string> used;
    std::istringstream log(read_file(b.standin_log()));
    for (std::string line; std::getline(log, line);)
        if (line.rfind('/', 0) == 0) used.insert(line.substr(0, line.find(' ')));
    return used;
}

TEST(FailureParallel, SameBytesStampsAndOutputAsOneAtATime) {
    Brisko one, many;
    put_corpus(one);
    put_corpus(many);
    const Environment limit{{"BRISKO_ARCHIVER_TIMEOUT", "2"}};
    Environment parallel = limit;
    parallel.push_back({"BRISKO_PARALLEL", "4"});
    parallel.push_back({"STANDIN_WAIT", "20"});

    RunResult a = one.run({"-t"}, limit);
    RunResult b = many.run({"-tp"}, parallel);

    EXPECT_TRUE(ran_normally(a, 25, 22)) << a.out;
    EXPECT_EQ(without_memory_figure(b.out), without_memory_figure(a.out));
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(many.get("descript.ion"), one.get("descript.ion"));
    EXPECT_EQ(sorted_lines(b.err), sorted_lines(a.err));
    EXPECT_EQ(archive_dates(many), archive_dates(one));
    EXPECT_EQ(entries(many), entries(one)) << "a member or a work directory was left";

    // What was described is what the rows make of each archive.
    const std::string text = many.get("descript.ion");
    for (const std::string& line : std::vector<std::string>{
             "GAME01.ZIP " + cell("Game 1") + cell("\xFF A door game") + cell("") +
                 cell("for BBS systems"),
             "GAME05.ZIP " + cell("Game 5"), "NONE.ZIP " + placeholder, "LINK.ZIP " + placeholder,
             "DISK2.ZIP " + cell("The big game, disk 2"), "OLD.ZIP An old one",
             "\"Odd [1].ZIP\" " + cell("An odd name")})
        EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
    for (const char* name : {"CRASH.ZIP", "HANG.ZIP", "KILLED.ARJ", "BROKEN.BAD"})
        EXPECT_EQ(text.find(name), std::string::npos) << name << " was described";
    for (const char* cause :
         {"HANG.ZIP: left undescribed, tried again next run: the archiver still ran after 2 "
          "seconds",
          "BROKEN.BAD: left undescribed, tried again next run: the archiver could not be started"})
        EXPECT_NE(b.err.find(cause), std::string::npos) << b.err;

    // The archivers did run at once, each lane in a work directory of its own.
    EXPECT_NE(read_file(many.standin_log()).find("saw " + many.root().string() + "/game04.ran"),
              std::string::npos);
    EXPECT_EQ(work_directories_used(many).size(), 4u);
    EXPECT_EQ(read_file(one.standin_log()).find("saw "), std::string::npos);
}

// Slow archivers, one per lane, each noting its process id.
void put_slow_archives(const Brisko& b, int count) {
    b.write_ini("standin ZIP\n");
    for (int i = 0; i < count; ++i)
        b.put("SLOW" + std::to_string(i) + ".ZIP",
              replace_root(b, standin_archive("Slow\r\n",
                                              {"pidfile ROOT/archiver" + std::to_string(i) + ".pid",
                                               "sleep 30"})));
    b.put("README.TXT", "read me");
    b.put("descript.ion", old_file);
}

std::vector<pid_t> wait_for_archivers(const Brisko& b, int count) {
    std::vector<pid_t> pids;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; i < count; ++i) {
        fs::path file = b.root() / ("archiver" + std::to_string(i) + ".pid");
        while (read_file(file).find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        pids.push_back(std::atoi(read_file(file).c_str()));
    }
    return pids;
}

int kill_survivors(const std::vector<pid_t>& pids) {
    int left = 0;
    for (pid_t pid : pids)
        if (pid > 0 && ::kill(pid, 0) == 0) {
            ++left;
            ::kill(pid, SIGKILL);
        }
    return left;
}

TEST(FailureParallel, StopSignalEndsEveryArchiverAndLeavesTheDirectoryAsItWas) {
    Brisko b;
    put_slow_archives(b, 3);
    std::map<std::string, std::string> before = b.files();
    Background run(b, {"-p"}, "stop", {{"BRISKO_PARALLEL", "3"}});
    std::vector<pid_t> archivers = wait_for_archivers(b, 3);
    for (pid_t pid : archivers)
        ASSERT_GT(pid, 0) << "not every archiver ran at once";
    ::kill(run.pid(), SIGTERM);
    RunResult result;
    bool ended = run.wait_for(10s, result);
    EXPECT_EQ(kill_survivors(archivers), 0) << "an archiver outlived the run";
    ASSERT_TRUE(ended) << "the run did not end";
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(b.files(), before) << "a work directory or a member was left";
}

// Killed outright, the run leaves its work directories; the next run
// removes every one of them and describes the directory in full.
TEST(FailureParallel, WorkDirectoriesOfAKilledRunGoWithTheNextRun) {
    Brisko b;
    put_slow_archives(b, 3);
    std::vector<pid_t> archivers;
    {
        Background run(b, {"-p"}, "killed", {{"BRISKO_PARALLEL", "3"}});
        archivers = wait_for_archivers(b, 3);
        run.kill();
        run.wait();
    }
    kill_survivors(archivers);
    EXPECT_EQ(b.work_directories().size(), 3u);
    EXPECT_EQ(b.get("descript.ion"), old_file);

    for (int i = 0; i < 3; ++i)
        b.put("SLOW" + std::to_string(i) + ".ZIP",
              standin_archive("Quick " + std::to_string(i) + "\r\n"));
    RunResult again = b.run({"-p"}, {{"BRISKO_PARALLEL", "2"}});
    EXPECT_TRUE(ran_normally(again, 5, 3)) << again.out;
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"README.TXT Read me", "SLOW0.ZIP " + cell("Quick 0"),
                          "SLOW1.ZIP " + cell("Quick 1"), "SLOW2.ZIP " + cell("Quick 2")}));
}

// A lane whose work directory another user moved away stops the whole run,
// as without -p: nothing is written, and no archiver runs in a directory
// that "../" no longer leads back from.
TEST(FailureParallel, AMovedWorkDirectoryStopsEveryLane) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    fs::create_directory(b.root() / "elsewhere");
    b.put("A.ZIP", replace_root(b, standin_archive("Moved\r\n", {"movecwd ROOT/elsewhere"})));
    for (int i = 0; i < 6; ++i)
        b.put("B" + std::to_string(i) + ".ZIP", standin_archive("Fine\r\n"));
    b.put("descript.ion", old_file);
    RunResult result = b.run({"-p"}, {{"BRISKO_PARALLEL", "3"}});
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(std::regex_search(
        result.out, std::regex("The work directory \\.\\$qwirp\\$\\.[A-Za-z0-9]{6} was "
                               "moved out of the archive directory!\n")))
        << result.out;
    EXPECT_EQ(b.get("descript.ion"), old_file);
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

// On a terminal the progress line counts the archives that are done, in the
// order they finish, and each relayed line carries its archive's name. GAME1's
// archiver ends only once brisko has taken in GAME3's end (reaped it), with a
// warning status, so that what it says is relayed.
TEST(FailureParallel, ProgressCountsFinishedArchives) {
    if (!have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", replace_root(b, standin_archive("One\r\n", {"waitfor ROOT/game3.pid",
                                                                   "waitgone ROOT/game3.pid",
                                                                   "warn first says", "exit 1"})));
    b.put("GAME3.ZIP", replace_root(b, standin_archive("Three\r\n", {"pidfile ROOT/game3.pid"})));
    std::string command = (b.bin() / "brisko").string() + " -p >out.txt";
    RunResult shown = run_command({"script", "-qec", command, "/dev/null"}, b.archives(),
                                  {{"PATH", b.bin().string() + ":/usr/bin:/bin"},
                                   {"BRISKO_PARALLEL", "2"},
                                   {"STANDIN_WAIT", "20"}});
    std::size_t third = shown.out.find("[1/2] GAME3.ZIP");
    std::size_t first = shown.out.find("[2/2] GAME1.ZIP");
    EXPECT_NE(third, std::string::npos) << shown.out;
    EXPECT_NE(first, std::string::npos) << shown.out;
    EXPECT_LT(third, first) << shown.out;
    EXPECT_NE(shown.out.find("GAME1.ZIP: first says\r\n"), std::string::npos) << shown.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME1.ZIP " + cell("One"), "GAME3.ZIP " + cell("Three")}));
}

} // namespace
} // namespace brisko::test::failure
