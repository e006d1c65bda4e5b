// Two runs in one directory at once take turns: the second waits for the
// lock on the archive directory until the first has finished, so they never
// share the work directory, their archivers never run side by side, and each
// ends with its own complete output. An archiver left running by a killed run
// holds no lock (on Windows, where the archiver ends with brisko's job, a
// killed run holds none).
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lock.h"

namespace brisko::test::failure::lock {
namespace {

constexpr auto run_timeout = std::chrono::seconds(60);
const std::vector<std::string> names{"ALPHA.ZIP", "BRAVO.ZIP", "CHARLIE.ZIP", "DELTA.ZIP"};

void put_archives(const Brisko& b, const std::string& seconds = "") {
    for (const auto& name : names)
        b.put(name, standin_archive("Text of " + name + "\r\n",
                                    seconds.empty() ? std::vector<std::string>{} : slow(seconds)));
    b.put("README.TXT", "read me");
    b.put("descript.ion", "README.TXT Read me\r\n");
}

std::string complete_file() {
    std::vector<std::string> lines;
    for (const auto& name : names)
        lines.push_back(name + " " + cell("Text of " + name));
    lines.push_back("README.TXT Read me");
    return crlf_lines(lines);
}

void wait_for_first_call(const Brisko& b) {
    auto deadline = std::chrono::steady_clock::now() + run_timeout;
    while (callers(b).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(FailureLock, SecondRunWaitsAndFindsEverythingDescribed) {
    Brisko b;
    install_slow_archiver(b, "0.15");
    put_archives(b, "1");

    Background first(b, {}, "first");
    wait_for_first_call(b);
    Background second(b, {}, "second");
    RunResult a, c;
    ASSERT_TRUE(first.wait_for(run_timeout, a));
    ASSERT_TRUE(second.wait_for(run_timeout, c));

    EXPECT_TRUE(ran_normally(a, 6, 4));
    EXPECT_TRUE(ran_normally(c, 6, 0)) << "the second run did not wait for the first";
    EXPECT_EQ(callers(b), std::vector<std::string>(4, caller_of(first, b)));
    EXPECT_EQ(b.get("descript.ion"), complete_file());
    EXPECT_EQ(entries_starting(b.archives(), temporary_prefix), std::vector<std::string>{});
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

TEST(FailureLock, TwoRunsThatBothUnpackDoNotInterleave) {
    Brisko b;
    install_slow_archiver(b, "0.1");
    put_archives(b, "1");

    // -i: the second run unpacks every archive again, after the first.
    Background first(b, {"-i"}, "first");
    wait_for_first_call(b);
    Background second(b, {"-i"}, "second");
    RunResult a, c;
    ASSERT_TRUE(first.wait_for(run_timeout, a));
    ASSERT_TRUE(second.wait_for(run_timeout, c));

    EXPECT_TRUE(ran_normally(a, 6, 4));
    EXPECT_TRUE(ran_normally(c, 6, 4));
    std::vector<std::string> calls = callers(b);
    ASSERT_EQ(calls.size(), 8u);
    const std::string second_caller = caller_of_second(second, calls);
    std::vector<std::string> expected(4, caller_of(first, b));
    expected.insert(expected.end(), 4, second_caller);
    EXPECT_NE(expected.front(), second_caller);
    EXPECT_EQ(calls, expected) << "the archivers of the two runs interleaved";
    const std::string complete = complete_file();
    EXPECT_EQ(b.get("descript.ion"), complete.substr(0, complete.find("README.TXT")));
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

TEST(FailureLock, ArchiverOfAKilledRunHoldsNoLock) {
    Brisko b;
    install_slow_archiver(b, "30");
    put_archives(b, "30");

    Background killed(b, {}, "killed");
    wait_for_first_call(b);
    // brisko dies; its archiver sleeps on as an orphan (on Windows its job
    // object takes the archiver with it).
    killed.kill_brisko_only();
    b.write_ini("standin ZIP\n");
    put_archives(b);
    RunResult result;
    {
        Background next(b, {}, "next");
        ASSERT_TRUE(next.wait_for(std::chrono::seconds(20), result))
            << "the next run waited for the orphaned archiver";
    }
    killed.wait();
    EXPECT_TRUE(ran_normally(result, 6, 4));
    if (jobs_end_what_archivers_start) {
        // The archiver of the killed run, asleep for 30 seconds, went with it.
        EXPECT_EQ(processes_left_in(b.bin()), std::vector<unsigned long>{});
    }
    EXPECT_EQ(b.get("descript.ion"), complete_file());
}

} // namespace
} // namespace brisko::test::failure::lock
