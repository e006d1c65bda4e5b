// -p over many archives, whose archivers are started by starter threads
// while the lanes wait for the runs under way: each archiver still gets its
// file size limit, its own process group and a mask that blocks nothing
// (though the threads that start it block every signal), and a stop signal
// in the middle of the starts ends every archiver and everything it left
// behind, and removes every work directory.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

using namespace std::chrono_literals;

std::string numbered(int number) {
    std::string digits = std::to_string(number);
    return std::string(3 - digits.size(), '0') + digits;
}

// The processes of the given groups that still run: a zombie, whose parent
// ended without reaping it and which a container's first process may leave
// as it is, runs no more.
std::vector<pid_t> living_members(const std::set<pid_t>& groups) {
    std::vector<pid_t> living;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...: the name may hold blanks and parentheses.
        std::istringstream after(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0, group = 0;
        if (!(after >> state >> parent >> group) || state == 'Z' || !groups.count(group)) continue;
        living.push_back(std::atoi(name_of(entry.path()).c_str()));
    }
    return living;
}

// A huge member is cut at the limit (the write past it fails, SIGXFSZ stays
// ignored), and an archiver's kill(0) reaches its own group, which its mask
// lets in: it dies, and brisko goes on. A run with 4 lanes says and writes
// what a run of one archiver at a time does.
TEST(FailureParallelStarts, LimitsAndSignalsHoldForEveryArchiver) {
    Brisko one, many;
    for (const Brisko* b : {&one, &many}) {
        b->write_ini("standin ZIP\n");
        for (int i = 0; i < 6; ++i) {
            b->put("HUGE" + numbered(i) + ".ZIP",
                   standin_archive("Huge " + numbered(i) + "\r\n", {"huge 4", "logsize"}));
            b->put("GROUP" + numbered(i) + ".ZIP",
                   standin_archive("Never written\r\n", {"killgroup"}));
        }
        for (int i = 0; i < 24; ++i)
            b->put("FINE" + numbered(i) + ".ZIP", standin_archive("Fine " + numbered(i) + "\r\n"));
    }
    RunResult a = one.run({});
    RunResult b = many.run({"-p"}, {{"BRISKO_PARALLEL", "4"}});

    EXPECT_TRUE(ran_normally(a, 36, 36)) << a.out;
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(many.get("descript.ion"), one.get("descript.ion"));
    EXPECT_EQ(sorted_lines(b.err), sorted_lines(a.err));
    std::string text = many.get("descript.ion");
    EXPECT_EQ(text.find("GROUP"), std::string::npos) << text;
    EXPECT_NE(text.find("HUGE005.ZIP " + cell("Huge 005")), std::string::npos) << text;
    EXPECT_NE(b.err.find("GROUP005.ZIP: left undescribed, tried again next run: the archiver was "
                         "killed by signal 15 (Terminated)"),
              std::string::npos)
        << b.err;
    int sizes = 0;
    for (const std::string& call : many.standin_calls()) {
        if (call.rfind("size ", 0) != 0) continue;
        EXPECT_EQ(call, "size " + std::to_string(1024 * 1024));
        ++sizes;
    }
    EXPECT_EQ(sizes, 6);
}

// Archives that each note their archiver's process id and leave a child
// behind in its group. SIGTERM comes once a good number of them ran, while
// lanes are starting more.
TEST(FailureParallelStarts, StopSignalAmidManyStartsLeavesNoArchiverAndNoWorkDirectory) {
    constexpr int archives = 400;
    constexpr int ran_before_stop = 60;
    Brisko b;
    b.write_ini("standin ZIP\n");
    fs::create_directory(b.root() / "pids");
    for (int i = 0; i < archives; ++i)
        b.put("UPLOAD" + numbered(i) + ".ZIP",
              replace_root(b,
                           standin_archive("Upload " + numbered(i) + "\r\n",
                                           {"pidfile ROOT/pids/" + numbered(i), "background 30"})));
    const std::string old_file = "README.TXT Read me\r\n";
    b.put("README.TXT", "read me");
    b.put("descript.ion", old_file);
    std::map<std::string, std::string> before = b.files();

    auto pid_files = [&] {
        return static_cast<int>(
            std::distance(fs::directory_iterator(b.root() / "pids"), fs::directory_iterator()));
    };
    RunResult result;
    bool ended = false;
    {
        Background run(b, {"-p"}, "stop", {{"BRISKO_PARALLEL", "8"}});
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (pid_files() < ran_before_stop && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(pid_files(), ran_before_stop) << "the archivers did not run";
        ::kill(static_cast<pid_t>(run.pid()), SIGTERM);
        ended = run.wait_for(20s, result);
    }
    // Every archiver's group is gone, the child each one left included; what
    // is not gets killed here, so that nothing outlives the test.
    std::set<pid_t> groups;
    for (const auto& entry : fs::directory_iterator(b.root() / "pids"))
        if (pid_t pid = std::atoi(read_file(entry.path()).c_str()); pid > 0) groups.insert(pid);
    std::vector<pid_t> left = living_members(groups);
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(left.size(), 0u) << "an archiver or what it left behind outlived the run";
    ASSERT_TRUE(ended) << "the run did not end";
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, "");
    EXPECT_LT(pid_files(), archives) << "the run went on to the end";
    EXPECT_EQ(b.files(), before) << "a work directory or a member was left";
}

} // namespace
} // namespace brisko::test::failure
