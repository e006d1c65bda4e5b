// An old descript.ion that is no proper text: binary garbage with good lines
// among it, lines of 100,000 bytes, zero bytes, no line ends at all, old Mac
// line ends, a FIFO or a directory in its place. The run must end, keep every
// line the rules can read, and write a file that the next run reads back
// byte for byte, unpacking nothing again.
#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr auto run_timeout = std::chrono::seconds(60);

// Bytes of every value but Ctrl-Z (which ends a text file), the same ones
// every run.
std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(random));
        if (c == '\x1A') c = '\x1B';
    }
    return bytes;
}

struct HostileCase : Labelled<HostileCase> {
    std::string old_file;
    std::vector<std::string> lines; // of the new file, without CR LF
    int processed;                  // archives unpacked
};

const std::string game_line = "GAME.ZIP " + cell("Game");

class FailureHostileDescriptions : public ::testing::TestWithParam<HostileCase> {};

TEST_P(FailureHostileDescriptions, GoodLinesKeptAndTheResultReadsBack) {
    const HostileCase& c = GetParam();
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    b.put("NOTES.TXT", "notes");
    b.put("OTHER.TXT", "other");
    b.put("descript.ion", c.old_file);

    RunResult result;
    ASSERT_TRUE(run_within(b, {}, run_timeout, result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 4, c.processed));
    const std::string written = b.get("descript.ion");
    EXPECT_EQ(written, crlf_lines(c.lines));

    // The next run finds every line it wrote as it was.
    ASSERT_TRUE(run_within(b, {}, run_timeout, result)) << "the second run did not end";
    EXPECT_TRUE(ran_normally(result, 4, 0));
    EXPECT_EQ(b.get("descript.ion"), written);
}

const std::string x_1014(1014, 'x');
const std::string y_1013(1013, 'y');

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureHostileDescriptions,
    ::testing::Values(
        HostileCase{"binary_garbage_with_good_lines",
                    garbage(30000, 1) + "\r\nNOTES.TXT Kept among the garbage\r\n" +
                        garbage(30000, 2) + "\nOTHER.TXT Also kept\n" + garbage(5000, 3),
                    {game_line, "NOTES.TXT Kept among the garbage", "OTHER.TXT Also kept"},
                    1},
        HostileCase{"garbage_then_ctrl_z",
                    garbage(1000, 4) + "\x1A\nNOTES.TXT Behind the end of the text\r\n",
                    {game_line},
                    1},
        HostileCase{"line_of_100000_bytes",
                    "GAME.ZIP " + std::string(100000, 'x') +
                        "\r\nNOTES.TXT After the long line\r\n",
                    {"GAME.ZIP " + x_1014, "NOTES.TXT After the long line"},
                    0},
        HostileCase{"line_of_100000_bytes_without_a_blank",
                    std::string(100000, 'X') + "\r\nNOTES.TXT After the long line\r\n",
                    {game_line, "NOTES.TXT After the long line"},
                    1},
        HostileCase{
            "zero_bytes",
            std::string("NOTES.TXT Before\0After\r\n\0GAME.ZIP Hidden\r\nOTHER.TXT \0\r\n", 55),
            {game_line, "NOTES.TXT Before", "OTHER.TXT "},
            1},
        HostileCase{"no_line_end_at_all",
                    "NOTES.TXT One line and no end",
                    {game_line, "NOTES.TXT One line and no end"},
                    1},
        HostileCase{"5000_bytes_without_a_line_end",
                    "NOTES.TXT " + std::string(4990, 'y'),
                    {game_line, "NOTES.TXT " + y_1013},
                    1},
        HostileCase{"carriage_returns_only",
                    "NOTES.TXT Mac\rOTHER.TXT Mac too\r",
                    {game_line, "NOTES.TXT MacOTHER.TXT Mac too"},
                    1}),
    by_label);

TEST(FailureHostileDescriptionFile, DirectoryInItsPlaceFailsTheWriteAndStays) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    fs::create_directory(b.archives() / "descript.ion");
    write_file(b.archives() / "descript.ion" / "inside", "kept");

    RunResult result;
    ASSERT_TRUE(run_within(b, {}, run_timeout, result)) << "the run did not end";
    EXPECT_EQ(result.out, write_failed);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(b.archives() / "descript.ion" / "inside"), "kept");
    EXPECT_EQ(entries_starting(b.archives(), temporary_prefix), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test::failure
