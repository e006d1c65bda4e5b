// The options of the first argument, and what the usage text and the bad
// parameter message show.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "run/command_line.h"

namespace brisko {
namespace {

// One row: the arguments given, and everything expected after the call. The flags and number are
// checked for rejected input too, because letters ahead of the failing one have already taken
// effect: "-ax" is bad, yet leaves all true.
struct OptionCase {
    std::vector<std::string> arguments; // after the program's path
    OptionsResult result;
    // On a bad letter the argument is cut down to that letter, so "-ax" becomes "x" and "--"
    // becomes "-". An argument refused as a whole, such as "ti" or "--versionx", stays as it was.
    std::string shown; // the first argument afterwards
    // Rows fill these by position, so two swapped flags would still compile; keep this order in
    // step with the column heads of the table.
    bool all, filter, ignore, last, touch;
    // A digit replaces the number and the last one wins: "-95" ends at 5. The refused "-0" leaves
    // the starting 4.
    int min_chars;
};

class OptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionsTest, ReadsTheFirstArgument) {
    const OptionCase& c = GetParam();
    std::vector<std::string> arguments{"brisko"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RunState state;
    // The rows count on this start value: one without an accepted digit must still end at 4.
    state.min_chars = 4;
    EXPECT_EQ(parse_options(state, arguments), c.result);
    // The row without arguments leaves only the program's path, so there is no element 1 to read.
    if (arguments.size() > 1) {
        EXPECT_EQ(arguments[1], c.shown);
    }
    EXPECT_EQ(state.process_all, c.all);
    EXPECT_EQ(state.filter, c.filter);
    EXPECT_EQ(state.ignore_existing, c.ignore);
    EXPECT_EQ(state.include_last, c.last);
    EXPECT_EQ(state.touch, c.touch);
    EXPECT_EQ(state.min_chars, c.min_chars);
}

using enum OptionsResult;

// Letters are taken from left to right until one ends the scan. "-t3hx" sets touch and 3, then h
// asks for help before x is reached, while "-xh" fails at x first.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTest,
    ::testing::Values(
        //          arguments        result            shown   a      f      i      l      t   min
        OptionCase{{}, accepted, "", false, false, false, false, false, 4},
        OptionCase{{"-"}, accepted, "-", false, false, false, false, false, 4},
        OptionCase{{"-ti"}, accepted, "-ti", false, false, true, false, true, 4},
        OptionCase{{"-a5t"}, accepted, "-a5t", true, false, false, false, true, 5},
        OptionCase{{"-95"}, accepted, "-95", false, false, false, false, false, 5},
        OptionCase{{"-fl"}, accepted, "-fl", false, true, false, true, false, 4},
        OptionCase{{"-a", "-t"}, accepted, "-a", true, false, false, false, false, 4},
        OptionCase{{"-h"}, help, "-h", false, false, false, false, false, 4},
        OptionCase{{"-?"}, help, "-?", false, false, false, false, false, 4},
        OptionCase{{"-t3hx"}, help, "-t3hx", false, false, false, false, true, 3},
        OptionCase{{"--help"}, help, "--help", false, false, false, false, false, 4},
        OptionCase{{"--version"}, version, "--version", false, false, false, false, false, 4},
        OptionCase{{"--versionx"}, bad, "--versionx", false, false, false, false, false, 4},
        OptionCase{{"--Help"}, bad, "--Help", false, false, false, false, false, 4},
        OptionCase{{"---t"}, bad, "---t", false, false, false, false, false, 4},
        OptionCase{{"-t", "--frobnicate"}, accepted, "-t", false, false, false, false, true, 4},
        OptionCase{{"-ax"}, bad, "x", true, false, false, false, false, 4},
        OptionCase{{"-xh"}, bad, "x", false, false, false, false, false, 4},
        OptionCase{{"-T"}, bad, "T", false, false, false, false, false, 4},
        OptionCase{{"-0"}, bad, "0", false, false, false, false, false, 4},
        OptionCase{{"-n"}, bad, "n", false, false, false, false, false, 4},
        OptionCase{{"--"}, bad, "-", false, false, false, false, false, 4},
        OptionCase{{"-\xE1"}, bad, "\xE1", false, false, false, false, false, 4},
        OptionCase{{"ti"}, bad, "ti", false, false, false, false, false, 4},
        OptionCase{{""}, bad, "", false, false, false, false, false, 4}));

// Later arguments are never read, but those that look like options are named,
// each with the first argument that would hold them all.
TEST(CommandLine, NamesLaterArgumentsThatLookLikeOptions) {
    auto line = [](const std::string& argument, const std::string& advice) {
        return "brisko: \"" + argument +
               "\" after the first argument is not read: give every option in the first "
               "argument, " +
               advice + "\n";
    };
    // Taken from the platform's own prefixes, so the "/i" row expects what the build it runs on
    // accepts.
    const bool slash_options = platform::option_prefixes.find('/') != std::string_view::npos;
    struct Case {
        std::vector<std::string> arguments; // after the program's path
        std::vector<std::string> warnings;
    };
    // The advice joins the usable letters of all the arguments, and each warning repeats the full
    // result: "-t", "-i", "-T" and "-a5" give "-tia5", without the unknown T. A lone "-" is not
    // reported and adds no letters. A word after two hyphens has no letters to join, so it gets
    // general advice.
    const std::vector<Case> cases{
        {{"-t"}, {}},
        {{"-t", "x"}, {}},
        {{"-t", "-"}, {}},
        {{"-t", "-i"}, {line("-i", "as -ti")}},
        {{"-", "-t"}, {line("-t", "as -t")}},
        {{"-t", "--frobnicate"}, {line("--frobnicate", "as one - followed by its letters")}},
        {{"-t", "-i", "-T", "x", "-a5"},
         {line("-i", "as -tia5"), line("-T", "as -tia5"), line("-a5", "as -tia5")}},
        // A path on POSIX, an option on Windows.
        {{"-t", "/i"},
         slash_options ? std::vector<std::string>{line("/i", "as -ti")}
                       : std::vector<std::string>{}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"brisko"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Names the row in a failure, since all rows share one expectation.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(unread_argument_warnings(arguments), c.warnings);
    }
}

TEST(CommandLine, DefaultsAreSetBeforeTheArgumentIsRead) {
    RunState state;
    // Values left from before, none of which "-i" touches, so only the defaults can clear them.
    state.touch = true;
    state.filter = true;
    state.processed_count = 7;
    std::vector<std::string> arguments{"brisko", "-i"};
    EXPECT_EQ(parse_command_line(state, arguments), CommandLineResult::run);
    EXPECT_FALSE(state.touch);
    EXPECT_FALSE(state.filter);
    // Fails if the defaults were set after the argument was read, as they would wipe out the
    // option.
    EXPECT_TRUE(state.ignore_existing);
    EXPECT_EQ(state.processed_count, 0);
    EXPECT_EQ(state.min_chars, 4);
}

} // namespace
} // namespace brisko
