// Archivers that talk, hang, fork, flood, kill their group or die, archives
// that turn into FIFOs, output that nobody reads, and stop signals: every run
// ends, the old descript.ion is kept byte for byte or replaced by the
// complete new one, an archive that taught the run nothing is left for the
// next run (and named on standard error), and brisko's standard output holds
// only its own lines.
#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/platform.h"
#endif

namespace brisko::test::failure {
namespace {

using namespace std::chrono_literals;

const std::string old_file = "README.TXT Read me\r\n";
const std::string next_archive = "ZULU.ZIP " + cell("The next archive");

// An archive directory with the case's archive, a described text file and an
// archive after it that must come out unharmed.
void put_directory(const Brisko& b, const std::string& name, const std::string& content) {
#ifndef _WIN32
    // Archives of this kind are shell scripts that run in the work directory.
    make_executable(b.bin() / "shellarc", "#!/bin/sh\n. \"$1\"\n");
    make_executable(b.bin() / "notaprogram", "this is no program\n");
    b.write_ini("standin ZIP\nshellarc SH\nnotaprogram BAD\n");
#else
    // No archiver can be a script here: the stand-in plays every archive.
    write_file(b.bin() / "notaprogram.exe", "this is no program\n");
    b.write_ini("standin ZIP\nnotaprogram BAD\n");
#endif
    b.put(name, replace_root(b, content));
    b.put("README.TXT", "read me");
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));
    b.put("descript.ion", old_file);
}

struct RetryCase : Labelled<RetryCase> {
    std::string archive; // name in the archive directory
    std::string content; // ROOT stands for the scratch root
    std::string cause;   // the reason the summary gives
};

class RetryNextRun : public ::testing::TestWithParam<RetryCase> {};

// The archive gets no line (not the placeholder), the summary names it and
// the cause, the rest of the directory is described as usual, and the next
// run, with a sound archive in its place, describes it.
TEST_P(RetryNextRun, ArchiveIsLeftUndescribedAndTriedAgain) {
    const RetryCase& c = GetParam();
    Brisko b;
    put_directory(b, c.archive, c.content);
    RunResult result;
    ASSERT_TRUE(run_within(b, {}, 20s, result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 4, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"README.TXT Read me", next_archive}));
    EXPECT_EQ(result.err,
              c.archive + ": left undescribed, tried again next run: " + c.cause + "\n");
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});

    fs::remove(b.archives() / c.archive);
    std::string sound = c.archive.substr(0, c.archive.find('.')) + ".ZIP";
    b.put(sound, standin_archive("Sound at last\r\n"));
    RunResult again = b.run({});
    EXPECT_TRUE(ran_normally(again, 4, 1)) << again.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({sound + " " + cell("Sound at last"),
                                                 "README.TXT Read me", next_archive}));
}

const RetryCase crash_after_the_member{"crash_after_the_member", "CRASH.ZIP",
                                       standin_archive("Maybe cut short\r\n", {"crash"}),
                                       "the archiver was killed by signal 11 (Segmentation fault)"};

#ifdef _WIN32
// A crash is an access violation; there is no kill(2) and no process group.
// The words for a file that is no program are the system's own (Wine's
// differ from Windows').
INSTANTIATE_TEST_SUITE_P(
    Failure, RetryNextRun,
    ::testing::Values(crash_after_the_member,
                      RetryCase{"cannot_be_started", "NOSTART.BAD", "anything",
                                "the archiver could not be started (" +
                                    platform::error_text(ERROR_BAD_EXE_FORMAT) + ")"}),
    by_label);
#else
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
#endif

#ifndef _WIN32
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

#endif

TEST(FailureArchiverRuns, TimeLimitEndsAHangingArchiverAndItsChildren) {
    Brisko b;
    // The archiver leaves a child that holds its output open and sleeps on.
#ifndef _WIN32
    const std::string hang = "HANG.SH";
    put_directory(b, hang, "sleep 300 &\nsleep 300\n");
#else
    const std::string hang = "HANG.ZIP";
    put_directory(b, hang, standin_archive("Too late\r\n", {"background 300", "sleep 300"}));
#endif
    RunResult result;
    {
        Background run(b, {}, "hang", {{"BRISKO_ARCHIVER_TIMEOUT", "1"}});
        ASSERT_TRUE(run.wait_for(20s, result)) << "the run did not end";
    }
    EXPECT_TRUE(ran_normally(result, 4, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"README.TXT Read me", next_archive}));
    EXPECT_EQ(result.err, hang + ": left undescribed, tried again next run: the archiver still "
                                 "ran after 1 second\n");
#ifdef _WIN32
    // The job object took the archiver and the child it started.
    EXPECT_EQ(processes_left_in(b.bin()), std::vector<unsigned long>{});
#endif
}

TEST(FailureArchiverRuns, ChildLeftBehindCannotHandItsMemberToTheNextArchive) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    // The first archiver ends at once and leaves a child that writes a
    // member a second later, while the second archiver (which writes none)
    // still runs.
    b.put("AAAA.ZIP", standin_archive("Planted\r\n", {"background 1"}));
    b.put("BBBB.ZIP", standin_archive("", {"sleep 2", "name nothing.txt"}));
    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"AAAA.ZIP " + placeholder, "BBBB.ZIP " + placeholder}));
    EXPECT_EQ(result.err, "AAAA.ZIP: no file_id.diz found, given the placeholder\n"
                          "BBBB.ZIP: no file_id.diz found, given the placeholder\n");
#ifdef _WIN32
    // The child left behind went with its archiver's job.
    EXPECT_EQ(processes_left_in(b.bin()), std::vector<unsigned long>{});
#endif
}

#ifndef _WIN32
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

#endif

#ifndef _WIN32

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

#endif

// Archivers that talk on standard output and error, with control characters
// and far too much to say.
void put_talkers(const Brisko& b) {
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Game one\r\n", {"say Extracting file_id.diz",
                                                        "warn warning: \\x1b[31mred\\x9b2J"}));
    b.put("GAME2.ZIP", standin_archive("", {"warn caution: filename not matched:  file_id.diz",
                                            "name other.txt"}));
    b.put("GAME3.ZIP", standin_archive("Game three\r\n", {"flood 5000"}));
}

const std::vector<std::string> relayed{
    "GAME1.ZIP: Extracting file_id.diz",
    "GAME1.ZIP: warning: ?[31mred?2J",
    "GAME2.ZIP: caution: filename not matched:  file_id.diz",
};

std::vector<std::string> flood_lines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i)
        lines.push_back("GAME3.ZIP: flood line " + std::to_string(i));
    lines.push_back("GAME3.ZIP: 4980 more lines left out");
    return lines;
}

TEST(FailureArchiverRuns, ArchiverLinesReachStandardErrorWholeAndNamed) {
    Brisko b;
    put_talkers(b);
    RunResult piped = b.run({});
    EXPECT_TRUE(ran_normally(piped, 3, 3)) << "only brisko's own lines on standard output";
    std::string expected;
    for (const auto& line : relayed)
        expected += line + "\n";
    for (const auto& line : flood_lines())
        expected += line + "\n";
    expected += "GAME2.ZIP: no file_id.diz found, given the placeholder\n";
    EXPECT_EQ(piped.err, expected);
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME1.ZIP " + cell("Game one"), "GAME2.ZIP " + placeholder,
                          "GAME3.ZIP " + cell("Game three")}));
}

#ifndef _WIN32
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

TEST(FailureArchiverRuns, ProgressAndRelayReplaceC1Controls) {
    if (!have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    Brisko b;
    b.write_ini("standin ZIP\n");
    // 0x9B alone is CSI to an 8-bit terminal, C2 9B to a UTF-8 one; 0x82 is
    // a letter of code page 437 and C3 A9 a letter of UTF-8.
    b.put("A\x9B"
          "2J\x82.ZIP",
          standin_archive("One\r\n", {"sleep 1", "warn a\\x9b2Jb"}));
    b.put("B\xC2\x9B"
          "2J\xC3\xA9.ZIP",
          standin_archive("Two\r\n", {"warn c\\xc2\\x9b2Jd\\xc3\\xa9"}));
    struct Terminal {
        std::string locale;
        std::vector<std::string> shown;
    };
    for (const Terminal& t :
         {Terminal{"C",
                   {"[1/2] A?2J?.ZIP", "A?2J?.ZIP: a?2Jb", "[2/2] B\xC2?2J\xC3\xA9.ZIP",
                    "B\xC2?2J\xC3\xA9.ZIP: c\xC2?2Jd\xC3\xA9"}},
          Terminal{"C.UTF-8",
                   {"[1/2] A?2J?.ZIP", "A?2J?.ZIP: a?2Jb", "[2/2] B?2J\xC3\xA9.ZIP",
                    "B?2J\xC3\xA9.ZIP: c?2Jd\xC3\xA9"}}}) {
        SCOPED_TRACE(t.locale);
        fs::remove(b.archives() / "descript.ion");
        std::string command = (b.bin() / "brisko").string() + " >out.txt";
        RunResult run =
            run_command({"script", "-qec", command, "/dev/null"}, b.archives(),
                        {{"PATH", b.bin().string() + ":/usr/bin:/bin"}, {"LC_ALL", t.locale}});
        for (const auto& text : t.shown)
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
// tried under Wine by scripts/test-windows.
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

#endif

TEST(FailureArchiverRuns, SummaryAndStampingKnowThePlaceholderOfAUtf8File) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("NONE.ZIP", standin_archive("", {"name nothing.txt"}));
    std::time_t before = utc(2001, 2, 3, 4, 5, 6);
    set_modification_time(b.archives() / "NONE.ZIP", before);
    RunResult result = b.run({"-tu"});
    EXPECT_TRUE(ran_normally(result, 1, 1)) << result.out;
    EXPECT_EQ(b.get("descript.ion"),
              "\xEF\xBB\xBFNONE.ZIP \xE2\x94\x80\xE2\x95\x90No File_id.diz found\xE2\x95\x90\xE2\x94\x80\r\n");
    EXPECT_EQ(result.err, "NONE.ZIP: no file_id.diz found, given the placeholder\n");
    EXPECT_EQ(modification_time(b.archives() / "NONE.ZIP"), before);
}

} // namespace
} // namespace brisko::test::failure
