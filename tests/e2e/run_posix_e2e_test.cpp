// The run end to end on a terminal, a pseudo-terminal made by script(1),
// which Windows has not got; the Windows console has tests of its own,
// through the text handed to WriteConsoleW.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"

namespace brisko::test {
namespace {

TEST(Run, BannerIsUtf8OnlyOnAUtf8Terminal) {
    if (!have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    Brisko brisko;
    std::string program = (brisko.bin() / "brisko").string();
    auto on_terminal = [&](const std::string& locale) {
        return run_command({"script", "-qec", program + " -h", "/dev/null"}, brisko.archives(),
                           {{"LC_ALL", locale}, {"TERM", "dumb"}})
            .out;
    };
    std::string utf8 = on_terminal("C.UTF-8");
    EXPECT_NE(utf8.find("brisko v1.0\xC3\x9F - keeps"), std::string::npos) << utf8;
    std::string plain = on_terminal("C");
    EXPECT_NE(plain.find("brisko v1.0\xE1 - keeps"), std::string::npos) << plain;
}

} // namespace
} // namespace brisko::test
