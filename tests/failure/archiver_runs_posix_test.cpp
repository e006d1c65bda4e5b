// Archiver runs where POSIX systems differ: archives that are shell scripts,
// signals and process groups, FIFOs (Windows has none), a file size limit
// and a full disk (a job object has no file size limit, a full disk needs a
// tmpfs of its own), SIGCHLD ignored and a closed pipe under bash, terminals
// through script(1), and stop signals (the console's Ctrl-C during an
// archiver run is one of the Wine checks, tests/wine).
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archiver_runs.h"

namespace brisko::test::failure::runs {

void put_archivers(const Brisko& b) {
    // Archives of this kind are shell scripts that run in the work directory.
    make_executable(b.bin() / "shellarc", "#!/bin/sh\n. \"$1\"\n");
    make_executable(b.bin() / "notaprogram", "this is no program\n");
    b.write_ini("standin ZIP\nshellarc SH\nnotaprogram BAD\n");
}

HangingArchive hanging_archive() {
    return {"HANG.SH", "sleep 300 &\nsleep 300\n"};
}

namespace {

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(
    Failure, RetryNextRun,
    ::testing::Values(crash_after_the_member,
                      RetryCase{"killed_before_any_member", "CRASH.SH", "kill -KILL $$\n",
                                "the archiver was killed by signal 9 (Killed)"},
                      // kill(0) reaches the archiver's own group only, never brisko.
                      RetryCase{"kills_its_process_group", "KILL.ZIP",
                                standin_archive("Never written\r\n", {"killgroup"}),
                                "the archiver was killed by signal 15 (Terminated)"},
                      RetryCase{"cannot_be_started", "NOSTART.BAD", "anything",
                                "the archiver could not be started (Exec format error)"}),
    by_label);

// Windows has no FIFOs.
TEST(FailureArchiverRuns, FifoInPlaceOfAnArchiveDoesNotBlockTheRun) {
    // The archiver of the first archive puts a FIFO in place of the next.
    Brisko b;
    put_directory(b, "AAAA.SH",
                  "rm -f ../BBBB.ZIP; mkfifo ../BBBB.ZIP; echo Alpha > file_id.diz\n");
    b.put("BBBB.ZIP", standin_archive("Bravo\r\n"));
    RunResult result;
    ASSERT_TRUE(run_within(b, {}, 20s, result)) << "the run waits on the FIFO";
    EXPECT_TRUE(ran_normally(result, 5, 3)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"AAAA.SH " + cell("Alpha"), "README.TXT Read me", next_archive}));
    EXPECT_EQ(result.err,
              "BBBB.ZIP: left undescribed, tried again next run: no longer a regular file\n");
}

// Left out on Windows: a job object has no file-size limit, a full disk needs
// a tmpfs of its own, and SIGCHLD and a closed pipe under bash are POSIX.
TEST(FailureArchiverRuns, MembersAreCutAtTheFileSizeLimit) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("HUGE.ZIP", standin_archive("Huge one\r\n", {"huge 8", "logsize"}));
    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1)) << result.out;
    std::string description = cell("Huge one");
    while (description.size() < 509)
        description += cell(std::string(39, 'x'));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"HUGE.ZIP " + description.substr(0, 509)}));
    std::vector<std::string> calls = b.standin_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "size " + std::to_string(1024 * 1024));
}

// The archive directory on a small file system of its own (a tmpfs in a
// mount namespace of the test's own), which the member fills.
TEST(FailureArchiverRuns, MemberCutByAFullDiskIsLeftForTheNextRun) {
    if (!have_program("unshare")) GTEST_SKIP() << "unshare (util-linux) is not installed";
    Brisko b;
    b.write_ini("standin ZIP\n");
    const fs::path staging = b.root() / "staging";
    fs::create_directory(staging);
    write_file(staging / "FULL.ZIP", standin_archive("Cut short\r\n", {"huge 1"}));
    write_file(staging / "README.TXT", "read me");
    write_file(staging / "SMALL.ZIP", standin_archive("Small one\r\n"));
    write_file(staging / "descript.ion", old_file);
    constexpr int cannot_mount = 99;
    const std::string script = "mount -t tmpfs -o size=512k tmpfs \"$1\" || exit " +
                               std::to_string(cannot_mount) +
                               "\ncp \"$2\"/* \"$1\"/ && cd \"$1\" || exit 1\n\"$3\"\nstatus=$?\n"
                               "cp descript.ion \"$2\"/after.ion\nexit $status\n";
    RunResult result =
        b.run_program({"unshare", "-m", "sh", "-c", script, "sh", b.archives().string(),
                       staging.string(), (b.bin() / "brisko").string()});
    if (result.status == cannot_mount || result.err.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << result.err;
    EXPECT_TRUE(ran_normally(result, 4, 2)) << result.out;
    EXPECT_EQ(read_file(staging / "after.ion"),
              crlf_lines({"README.TXT Read me", "SMALL.ZIP " + cell("Small one")}));
    EXPECT_EQ(result.err, "FULL.ZIP: left undescribed, tried again next run: the disk of the work "
                          "directory is full\n");
}

// cron or a service manager may start brisko with SIGCHLD ignored, which
// would have the system reap every archiver before its end is seen.
TEST(FailureArchiverRuns, ArchiverEndIsSeenWhenStartedWithChildSignalsIgnored) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    RunResult result =
        b.run_program({"bash", "-c", "trap '' CHLD; exec \"$0\"", (b.bin() / "brisko").string()},
                      {{"BRISKO_ARCHIVER_TIMEOUT", "5"}});
    EXPECT_TRUE(ran_normally(result, 1, 1)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"GAME.ZIP " + cell("Game")}));
}

// brisko's standard output (and error) a pipe that nobody reads any more, as
// under "brisko | head -c1": the archivers, which talk, must not die of it,
// nor brisko.
TEST(FailureArchiverRuns, OutputIntoAClosedPipeChangesNothingDescribed) {
    for (bool error_too : {false, true}) {
        SCOPED_TRACE(error_too ? "standard output and error closed" : "standard output closed");
        Brisko b;
        b.write_ini("standin ZIP\n");
        std::vector<std::string> talk;
        for (int i = 0; i < 200; ++i)
            talk.push_back("say Extracting part " + std::to_string(i));
        b.put("TALK.ZIP", standin_archive("Talked first\r\n", talk));
        b.put("WARN.ZIP", standin_archive("Warned first\r\n", {"warn caution: something"}));
        b.put("README.TXT", "read me");
        b.put("descript.ion", old_file);
        std::string command = "{ sleep 0.3; exec \"$0\"" +
                              std::string(error_too ? " 2>&1" : " 2>/dev/null") +
                              "; } | true; echo \"${PIPESTATUS[0]}\" >status.txt";
        RunResult result = b.run_program({"bash", "-c", command, (b.bin() / "brisko").string()});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(b.get("status.txt"), "0\n");
        fs::remove(b.archives() / "status.txt");
        EXPECT_EQ(b.get("descript.ion"),
                  crlf_lines({"README.TXT Read me", "TALK.ZIP " + cell("Talked first"),
                              "WARN.ZIP " + cell("Warned first")}));
    }
}

// What a terminal shows of the bytes written to it, row by row: a carriage
// return moves to the row's start, ESC [ K erases to its end, anything else
// is written over what is there; other escape sequences do not occur.
std::vector<std::string> terminal_rows(const std::string& bytes) {
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string& row = rows.back();
        char c = bytes[at];
        if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (bytes.compare(at, 3, "\x1b[K") == 0) {
            row.resize(std::min(row.size(), column));
            at += 2;
        } else {
            if (column < row.size())
                row[column] = c;
            else
                row.push_back(c);
            ++column;
        }
    }
    return rows;
}

// Windows: no script(1) and no POSIX terminal to show what it drew.
TEST(FailureArchiverRuns, ArchiverLinesOnATerminalLeaveNoFragmentOfTheProgress) {
    if (!have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    Brisko b;
    put_talkers(b);
    // Standard output goes to a file; standard error is the terminal.
    std::string command = (b.bin() / "brisko").string() + " >out.txt";
    RunResult shown = run_command({"script", "-qec", command, "/dev/null"}, b.archives(),
                                  {{"PATH", b.bin().string() + ":/usr/bin:/bin"}});
    std::vector<std::string> rows = terminal_rows(shown.out);
    std::vector<std::string> wanted = relayed;
    for (const auto& line : flood_lines())
        wanted.push_back(line);
    wanted.push_back("GAME2.ZIP: no file_id.diz found, given the placeholder");
    wanted.push_back("");
    // script turns each line feed into CR LF; the rows end in nothing else.
    for (auto& row : rows)
        if (!row.empty() && row.back() == '\r') row.pop_back();
    EXPECT_EQ(rows, wanted) << shown.out;
    EXPECT_NE(shown.out.find("[3/3] GAME3.ZIP"), std::string::npos) << "the progress was drawn";
    EXPECT_NE(b.get("out.txt").find("3 archive-files processed by brisko."), std::string::npos);
}

TEST(FailureArchiverRuns, ProgressAndRelayEscapeControls) {
    if (!have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    Brisko b;
    b.write_ini("standin ZIP\n");
    // 0x9B alone is CSI to an 8-bit terminal, C2 9B to a UTF-8 one; 0x82 is
    // a letter of code page 437 and C3 A9 a letter of UTF-8. Each archiver
    // gives its member with a warning status, so its line is relayed.
    b.put("A\x9B"
          "2J\x82.ZIP",
          standin_archive("One\r\n", {"sleep 1", "warn a\\x9b2Jb", "exit 1"}));
    b.put("B\xC2\x9B"
          "2J\xC3\xA9.ZIP",
          standin_archive("Two\r\n", {"warn c\\xc2\\x9b2Jd\\xc3\\xa9", "exit 1"}));
    // Shown alike in every locale: UTF-8 kept, controls and stray bytes as
    // \xNN, so that the mail names the very bytes of the file.
    const std::vector<std::string> shown = {
        "[1/2] A\\x9B2J\\x82.ZIP", "A\\x9B2J\\x82.ZIP: a\\x9B2Jb",
        "[2/2] B\\xC2\\x9B2J\xC3\xA9.ZIP", "B\\xC2\\x9B2J\xC3\xA9.ZIP: c\\xC2\\x9B2Jd\xC3\xA9"};
    for (const std::string locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        fs::remove(b.archives() / "descript.ion");
        std::string command = (b.bin() / "brisko").string() + " >out.txt";
        RunResult run =
            run_command({"script", "-qec", command, "/dev/null"}, b.archives(),
                        {{"PATH", b.bin().string() + ":/usr/bin:/bin"}, {"LC_ALL", locale}});
        for (const auto& text : shown)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << " in " << run.out;
        // Neither the byte nor the UTF-8 character reaches the terminal.
        EXPECT_EQ(run.out.find("\x9B"
                               "2J"),
                  std::string::npos)
            << run.out;
    }
}

std::vector<std::string> entry_names(const Brisko& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : b.files())
        names.push_back(name);
    return names;
}

// Stop signals are POSIX; the console's Ctrl-C during an archiver run is
// one of the Wine checks (tests/wine).
TEST(FailureArchiverRuns, StopSignalDuringAnArchiverRunCleansUpAndEnds) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        Brisko b;
        b.write_ini("standin ZIP\n");
        b.put("AAAA.ZIP", standin_archive("Alpha\r\n"));
        b.put("SLOW.ZIP", replace_root(b, standin_archive("Slow\r\n", {"pidfile ROOT/archiver.pid",
                                                                       "sleep 30"})));
        b.put("README.TXT", "read me");
        b.put("descript.ion", old_file);
        const std::vector<std::string> before = entry_names(b);
        const fs::path pid_file = b.root() / "archiver.pid";

        Background run(b, {}, "stop");
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (read_file(pid_file).find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        pid_t archiver = std::atoi(read_file(pid_file).c_str());
        ASSERT_GT(archiver, 0) << "the slow archiver never ran";
        ::kill(run.pid(), signal);
        RunResult result;
        bool ended = run.wait_for(10s, result);
        bool archiver_left = ::kill(archiver, 0) == 0;
        if (archiver_left) ::kill(archiver, SIGKILL);
        ASSERT_TRUE(ended) << "the run did not end";
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_FALSE(archiver_left) << "the archiver outlived the run";
        EXPECT_EQ(b.get("descript.ion"), old_file);
        EXPECT_EQ(entry_names(b), before) << "the work directory or a member was left";
        EXPECT_EQ(result.out, "");
    }
}

TEST(FailureArchiverRuns, StopSignalWhileWritingLeavesNoTemporary) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    std::string old_text;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "TEXT" + std::to_string(10000 + i) + ".TXT";
        b.put(name, "text");
        old_text += name + " A text file that the old descript.ion describes\r\n";
    }
    b.put("descript.ion", old_text);
    RunResult first = b.run({});
    ASSERT_EQ(first.status, 0);
    const std::string complete = b.get("descript.ion");
    b.put("descript.ion", old_text);

    int events = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(::inotify_add_watch(events, b.archives().c_str(), IN_CREATE), 0);
    Background run(b, {}, "write");
    // The first entry created in the archive directory is the temporary file
    // (the stand-in's work happens in the work directory, which comes first).
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    while (!seen) {
        ssize_t count = ::read(events, buffer, sizeof buffer);
        ASSERT_GT(count, 0);
        for (char* at = buffer; at < buffer + count;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len > 0 && std::string(event->name).rfind(temporary_prefix, 0) == 0)
                seen = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::kill(run.pid(), SIGTERM);
    RunResult result = run.wait();
    ::close(events);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_TRUE(nothing_lost(b.get("descript.ion"), old_text, complete));
    EXPECT_EQ(entries_starting(b.archives(), temporary_prefix), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test::failure::runs
