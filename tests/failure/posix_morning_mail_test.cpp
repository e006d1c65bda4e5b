// What a nightly run leaves on standard error, read as the morning's mail:
// one line per archive that needs a look, naming the file as it is on disk
// and why (no file_id.diz, damaged or unreadable, encrypted, left for the
// next run), and nothing at all for a run that had nothing to say. Real zip,
// unzip and brisko-diz play the real archives; the stand-in plays a hang and
// a chatty archiver. POSIX only: names with bytes that are no UTF-8, which a
// Windows directory cannot hold, and a cron-like environment with no LANG.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

// The rows a sysop's table has for these formats, and stand-in rows for a
// hang and for chatter.
const std::string nightly_ini = "unzip ZIP -oCjqq -P x\n"
                                "brisko-diz ZIP\n"
                                "brisko-diz LZH\n"
                                "standin HNG\n"
                                "standin TLK\n";

// The environment of cron: no LANG, the C locale; the archivers' time limit
// short enough for a test.
const Environment cron = {{"LC_ALL", "C"}, {"BRISKO_ARCHIVER_TIMEOUT", "1"}};

const std::string utf8_name = "Gr\xC3\xB6\xC3\x9F"
                              "e ohne Diz.zip";
const std::string invalid_name = "Bad\xFFname.zip";

// The hint at -u, where a code page 437 descript.ion gets such names.
const std::string utf8_hint = "brisko: descript.ion is in code page 437 and now names files that "
                              "readers of code page 437 cannot match: -u writes it in UTF-8";

class MorningMail : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"zip", "unzip"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        fs::copy_file(DIZ_BINARY, b.bin() / "brisko-diz");
        b.write_ini(nightly_ini);
    }

    // A ZIP made by zip of the given members (name, text), with extra
    // switches in front.
    std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members,
                       const std::vector<std::string>& switches = {}) {
        fs::path stage = b.root() / ("stage" + std::to_string(++stages_));
        fs::create_directories(stage);
        std::vector<std::string> command = {"zip", "-q", "-X"};
        command.insert(command.end(), switches.begin(), switches.end());
        command.push_back((stage / "out.zip").string());
        for (const auto& [name, text] : members) {
            write_file(stage / name, text);
            command.push_back(name);
        }
        RunResult made = run_command(command, stage);
        EXPECT_EQ(made.status, 0) << made.err;
        return read_file(stage / "out.zip");
    }

    Brisko b;
    int stages_ = 0;
};

bool begins_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

TEST_F(MorningMail, EveryLineNamesItsFileAndCauseAndASteadyRunSaysNothing) {
    const std::string good = zip_of({{"FILE_ID.DIZ", "A good game\r\n"}});
    b.put("GOOD.ZIP", good);
    b.put("NODIZ.ZIP", zip_of({{"README.TXT", "no description here\r\n"}}));
    // Cut inside the member's header: nothing of it can be read.
    b.put("TRUNC.ZIP", good.substr(0, 40));
    std::string noise;
    for (unsigned seed = 12345; noise.size() < 600;) {
        seed = seed * 1103515245 + 12345;
        noise.push_back(static_cast<char>(seed >> 16));
    }
    b.put("RANDOM.ZIP", noise);
    b.put("EMPTY.LZH", "");
    b.put("LOCKED.ZIP", zip_of({{"FILE_ID.DIZ", "Never shown\r\n"}}, {"-P", "secret"}));
    b.put("HANG.HNG", standin_archive("Too late\r\n", {"sleep 30"}));
    b.put("TALK.TLK", standin_archive("Talked\r\n", {"say Extracting file_id.diz", "warn all ok"}));
    b.put("WRONG.TLK", standin_archive("", {"warn checksum error in file_id.diz", "warn giving up",
                                            "nomember", "exit 3"}));
    b.put(utf8_name, zip_of({{"README.TXT", "none\r\n"}}));
    b.put(invalid_name, zip_of({{"README.TXT", "none\r\n"}}));

    RunResult night = b.run({}, cron);
    EXPECT_TRUE(ran_normally(night, 11, 11)) << night.out;
    const std::string given = ", given the placeholder";
    const std::vector<std::string> summary = {
        "Bad\\xFFname.zip: no file_id.diz found" + given,
        "EMPTY.LZH: damaged or unreadable (brisko-diz status 3: not an archive it reads, or "
        "damaged)" +
            given,
        "Gr\xC3\xB6\xC3\x9F"
        "e ohne Diz.zip: no file_id.diz found" +
            given,
        "HANG.HNG: left undescribed, tried again next run: the archiver still ran after 1 second",
        "LOCKED.ZIP: file_id.diz is encrypted (brisko-diz status 8)" + given,
        "NODIZ.ZIP: no file_id.diz found" + given,
        "RANDOM.ZIP: damaged or unreadable (brisko-diz status 3: not an archive it reads, or "
        "damaged)" +
            given,
        "TRUNC.ZIP: damaged or unreadable (brisko-diz status 3: not an archive it reads, or "
        "damaged)" +
            given,
        "WRONG.TLK: damaged or unreadable (standin status 3: checksum error in file_id.diz)" +
            given,
        utf8_hint,
    };
    std::vector<std::string> said = text_lines(night.err);
    ASSERT_GE(said.size(), summary.size()) << night.err;
    // The summary closes the mail, in the order of descript.ion (names by
    // their bytes).
    EXPECT_EQ(std::vector<std::string>(said.end() - static_cast<long>(summary.size()), said.end()),
              summary)
        << night.err;
    // Before it, only the lines of archives that need a look, each behind its
    // archive's name; the archives described by a clean run say nothing.
    for (auto line = said.begin(); line != said.end() - static_cast<long>(summary.size()); ++line)
        EXPECT_TRUE(begins_with(*line, "TRUNC.ZIP: ") || begins_with(*line, "RANDOM.ZIP: ") ||
                    begins_with(*line, "LOCKED.ZIP: ") || begins_with(*line, "WRONG.TLK: "))
            << *line;
    EXPECT_EQ(night.err.find("GOOD.ZIP"), std::string::npos) << night.err;
    EXPECT_EQ(night.err.find("TALK.TLK"), std::string::npos) << night.err;
    EXPECT_NE(night.err.find("WRONG.TLK: checksum error in file_id.diz\nWRONG.TLK: giving up\n"),
              std::string::npos)
        << night.err;
    const std::string described = b.get("descript.ion");
    EXPECT_NE(described.find("GOOD.ZIP " + cell("A good game")), std::string::npos);
    EXPECT_NE(described.find("TALK.TLK " + cell("Talked")), std::string::npos);
    EXPECT_EQ(described.find("HANG.HNG"), std::string::npos) << "left for the next run";

    // The next night, the hang gone: every archive has its line, and the
    // mail is empty.
    fs::remove(b.archives() / "HANG.HNG");
    RunResult steady = b.run({}, cron);
    EXPECT_TRUE(ran_normally(steady, 11, 0)) << steady.out; // descript.ion is one now
    EXPECT_EQ(steady.err, "");
    EXPECT_EQ(b.get("descript.ion"), described);
}

// A night on which every archiver ran out of time: the statistics count
// the archives as processed, as ever, and one line after the summary says
// that none of them was described.
TEST_F(MorningMail, ANightWithoutADescriptionSaysSo) {
    b.put("SLOW1.HNG", standin_archive("Too late\r\n", {"sleep 30"}));
    b.put("SLOW2.HNG", standin_archive("Too late\r\n", {"sleep 30"}));
    RunResult night = b.run({}, cron);
    EXPECT_TRUE(ran_normally(night, 2, 2)) << night.out;
    EXPECT_EQ(night.err,
              "SLOW1.HNG: left undescribed, tried again next run: the archiver still ran after 1 "
              "second\n"
              "SLOW2.HNG: left undescribed, tried again next run: the archiver still ran after 1 "
              "second\n"
              "brisko: none of the 2 archives processed was described: all are left for the next "
              "run\n");
    EXPECT_FALSE(b.exists("descript.ion") && !b.get("descript.ion").empty());
}

} // namespace
} // namespace brisko::test::failure
