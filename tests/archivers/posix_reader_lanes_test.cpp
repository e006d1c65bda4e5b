// brisko-diz as a reader lane: kept for a run's archives and fed each as a
// handle, in a box that lets it read those handles and nothing else. A run
// with lanes writes what a run that starts brisko-diz per archive writes
// (BRISKO_TEST_NO_LANES); a reader that a hostile archive crashes or hangs
// leaves that archive alone for the next run, and the next archive gets a
// new reader; a reader that tries to open a file, a socket or to signal
// brisko is stopped (BRISKO_TEST_LANE_ESCAPE makes it try).
#include <regex>

#include "archivers.h"

namespace brisko::test::archivers {
namespace {

const Environment no_lanes{{"BRISKO_TEST_NO_LANES", "1"}};

// The figure of free memory differs from run to run.
std::string without_memory_figure(const std::string& out) {
    return std::regex_replace(out, std::regex("There are still [0-9]+ Bytes"),
                              "There are still N Bytes");
}

class ReaderLanes : public DizLinesTest {
  protected:
    void SetUp() override {
#if !defined(__linux__)
        GTEST_SKIP() << "reader lanes are Linux's";
#endif
        for (const char* tool : {"zip", "7zz", "tar"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        // brisko-diz first for ZIP, unzip behind it when the shipped table
        // has it, as brisko.ini comes.
        std::string zip_chain = ini_line("ZIP").value_or("");
        if (zip_chain.rfind("brisko-diz", 0) == 0) zip_chain.clear();
        use_diz(zip_chain + "brisko-diz ZIP\nbrisko-diz 7Z\nbrisko-diz TGZ\n");
    }

    /// Everything a run leaves that a user sees.
    struct Outcome {
        RunResult result;
        std::string descriptions;
        std::map<std::string, std::time_t> dates;
    };
    Outcome describe(const std::vector<std::string>& args, const Environment& env = {}) {
        fs::remove(b.archives() / "descript.ion");
        for (const auto& [name, date] : archive_dates(b))
            set_modification_time(b.archives() / name, before_run);
        return Outcome{b.run(args, env), b.get("descript.ion"), archive_dates(b)};
    }

    void pack_zip(const std::string& archive, const std::string& member_text) {
        pack(archive, {"zip", "-q", "-X"}, {{"FILE_ID.DIZ", member_text}, {"GAME.EXE", "MZ"}});
    }
};

TEST_F(ReaderLanes, WriteWhatRunsPerArchiveWrite) {
    pack_zip("PLAIN.ZIP", "Plain zip\r\nSecond line\r\n");
    pack_zip("Game [1995].zip", "Wildcards in the name\r\n");
    pack("NONE.ZIP", {"zip", "-q", "-X"}, {{"README.TXT", "no member\r\n"}});
    pack("NESTED.ZIP", {"zip", "-q", "-X"}, {{"DOCS/FILE_ID.DIZ", "nested\r\n"}});
    pack("LOCKED.ZIP", {"zip", "-q", "-X", "-P", "secret"}, {{"FILE_ID.DIZ", "Locked\r\n"}});
    pack("SEVEN.7Z", {"7zz", "a", "-bso0", "-bsp0"}, {{"file_id.diz", "Seven zip\r\n"}});
    pack("LOCKED.7Z", {"7zz", "a", "-bso0", "-bsp0", "-psecret", "-mhe=on"},
         {{"FILE_ID.DIZ", "Never\r\n"}});
    pack("TAPE.TGZ", {"tar", "czf"}, {{"FILE_ID.DIZ", "A tape\r\n"}});
    put("JUNK.ZIP", "this is no archive at all");
    put("EMPTY.7Z", "");
    put("DAMAGED.TGZ", "\x1f\x8b\x08\x00garbage");
    // A member of no stored time is dated when it is read: none here, so
    // that both runs date alike.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-t"}, {"-tp"}, {"-u"}, {"-f1"}}) {
        Outcome lanes = describe(args);
        Outcome runs = describe(args, no_lanes);
        std::string label = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(lanes.result.status, runs.result.status) << label;
        EXPECT_EQ(without_memory_figure(lanes.result.out), without_memory_figure(runs.result.out))
            << label;
        // With -p the archivers' lines come as the archives finish.
        if (label.find('p') == std::string::npos)
            EXPECT_EQ(lanes.result.err, runs.result.err) << label;
        else
            EXPECT_EQ(sorted_lines(lanes.result.err), sorted_lines(runs.result.err)) << label;
        EXPECT_EQ(lanes.descriptions, runs.descriptions) << label;
        EXPECT_EQ(lanes.dates, runs.dates) << label;
        EXPECT_NE(lanes.descriptions.find("Seven zip"), std::string::npos) << label;
    }
}

TEST_F(ReaderLanes, ReaderThatFailsOnOneArchiveIsReplacedAndOnlyThatOneWaits) {
    // brisko-diz alone: unzip behind it would describe what it failed on.
    b.write_ini("brisko-diz ZIP\n");
    pack_zip("A1.ZIP", "First\r\n");
    pack_zip("A2.ZIP", "lane fault: crash\r\n");
    pack_zip("A3.ZIP", "Third\r\n");
    pack_zip("A4.ZIP", "lane fault: hang\r\n");
    pack_zip("A5.ZIP", "Fifth\r\nlane fault: quit\r\n");
    pack_zip("A6.ZIP", "Sixth\r\n");
    const Environment faults{{"BRISKO_TEST_LANE_FAULTS", "1"}, {"BRISKO_ARCHIVER_TIMEOUT", "1"}};
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-p"}}) {
        Outcome outcome = describe(args, faults);
        EXPECT_TRUE(ran_normally(outcome.result, 6, 6)) << outcome.result.out;
        // A reader that ends after its answer leaves the next archive to a
        // new one. (A1 to A6 are a series: the later ones get one line.)
        EXPECT_EQ(outcome.descriptions,
                  crlf_lines({"A1.ZIP " + cell("First"), "A3.ZIP " + cell("Third"),
                              "A5.ZIP " + cell("Fifth"), "A6.ZIP " + cell("Sixth")}));
        // The signal is the processor's way to trap (SIGILL, SIGTRAP).
        EXPECT_TRUE(std::regex_match(
            outcome.result.err,
            std::regex("A2\\.ZIP: left undescribed, tried again next run: the archiver was "
                       "killed by signal [0-9]+ \\([^)]+\\)\n"
                       "A4\\.ZIP: left undescribed, tried again next run: the archiver still "
                       "ran after 1 second\n")))
            << outcome.result.err;
    }
}

TEST_F(ReaderLanes, BoxStopsAReaderThatTriesToGetOut) {
    // What the reader says of an archive it described is not relayed: the
    // damaged one carries its words to standard error.
    pack_zip("GAME.ZIP", "The game\r\n");
    b.put("BAD.ZIP", "PK\x03\x04 no archive at all");
    for (const std::string attempt : {"open", "socket", "signal"}) {
        Outcome outcome = describe({}, {{"BRISKO_TEST_LANE_ESCAPE", attempt}});
        EXPECT_EQ(outcome.result.status, 0) << attempt;
        EXPECT_NE(
            outcome.result.err.find("BAD.ZIP: brisko-diz: test: " + attempt + " was stopped\n"),
            std::string::npos)
            << outcome.result.err;
        EXPECT_EQ(outcome.result.err.find("went through"), std::string::npos) << outcome.result.err;
        EXPECT_EQ(outcome.result.err.find("GAME.ZIP"), std::string::npos) << outcome.result.err;
        EXPECT_NE(outcome.descriptions.find("GAME.ZIP " + cell("The game")), std::string::npos)
            << attempt;
    }
}

} // namespace
} // namespace brisko::test::archivers
