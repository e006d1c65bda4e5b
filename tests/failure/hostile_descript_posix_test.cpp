// An old descript.ion that is a FIFO, which Windows has not got: the run
// neither waits on it nor stops, and an ordinary file takes its place.
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr auto run_timeout = std::chrono::seconds(60);
const std::string game_line = "GAME.ZIP " + cell("Game");

TEST(FailureHostileDescriptionFile, FifoInItsPlaceNeitherHangsNorStops) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));
    ASSERT_EQ(::mkfifo((b.archives() / "descript.ion").c_str(), 0644), 0);

    RunResult result;
    ASSERT_TRUE(run_within(b, {}, run_timeout, result)) << "the run waited on the FIFO";
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.archives() / "descript.ion")));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({game_line}));
}

} // namespace
} // namespace brisko::test::failure
