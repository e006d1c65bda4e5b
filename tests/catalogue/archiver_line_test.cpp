// How one line of brisko.ini splits into the fields of a table row.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"

namespace brisko {
namespace {

struct LineCase {
    std::string line;
    LineFault fault;
    std::string program = {}, extension = {}, switch1 = {}, switch2 = {}, switch3 = {};
};

class ArchiverLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ArchiverLineTest, SplitsIntoFields) {
    const LineCase& c = GetParam();
    RunState state;
    // Switches left by an earlier parse of the row are cleared first.
    state.archivers.switch1[3] = "old1";
    state.archivers.switch2[3] = "old2";
    state.archivers.switch3[3] = "old3";
    EXPECT_EQ(parse_archiver_line(state, c.line, 3), c.fault);
    if (c.fault != LineFault::none) return;
    EXPECT_EQ(state.archivers.program[3], c.program);
    EXPECT_EQ(state.archivers.extension[3], c.extension);
    EXPECT_EQ(state.archivers.switch1[3], c.switch1);
    EXPECT_EQ(state.archivers.switch2[3], c.switch2);
    EXPECT_EQ(state.archivers.switch3[3], c.switch3);
}

const std::string long_program(80, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiverLineTest,
    ::testing::Values(
        LineCase{"UNPACK.EXE ZIP -e -o\n", LineFault::none, "UNPACK.EXE", "ZIP", "-e", "-o", ""},
        LineCase{"UNPACK.EXE ZIP -e -o -x -y\n", LineFault::none, "UNPACK.EXE", "ZIP", "-e", "-o",
                 "-x"},
        // Two blanks make an empty field where they stand.
        LineCase{"UNPACK.EXE ZIP  -o\n", LineFault::none, "UNPACK.EXE", "ZIP", "", "-o", ""},
        // A trailing blank leaves only the line feed: no further switch.
        LineCase{"UNPACK.EXE ZIP -o \n", LineFault::none, "UNPACK.EXE", "ZIP", "-o", "", ""},
        // One character after the extension: a switch only with its line feed.
        LineCase{"UNPACK.EXE ZIP x", LineFault::none, "UNPACK.EXE", "ZIP", "", "", ""},
        LineCase{"UNPACK.EXE ZIP x\n", LineFault::none, "UNPACK.EXE", "ZIP", "x", "", ""},
        LineCase{"UNPACK.EXE ZIP", LineFault::none, "UNPACK.EXE", "ZIP", "", "", ""},
        LineCase{"unpack zip\n", LineFault::none, "unpack", "zip", "", "", ""},
        // Only a blank ends the program; without one the whole line is the program.
        LineCase{"UNPACK.EXE\n", LineFault::none, "UNPACK.EXE\n", "", "", "", ""},
        LineCase{"UNPACK.EXE", LineFault::none, "UNPACK.EXE", "", "", "", ""},
        LineCase{"UN\tPACK ZIP\n", LineFault::none, "UN\tPACK", "ZIP", "", "", ""},
        LineCase{"\n", LineFault::none, "\n", "", "", "", ""},
        LineCase{" ZIP\n", LineFault::none, "", "ZIP", "", "", ""},
        // Longest texts the fields hold, then one more.
        LineCase{std::string(79, 'p') + " ZIPX s23456789 t23456789 u23456789\n", LineFault::none,
                 std::string(79, 'p'), "ZIPX", "s23456789", "t23456789", "u23456789"},
        LineCase{long_program + " ZIP\n", LineFault::program_too_long},
        LineCase{"UNPACK ZIPXY\n", LineFault::extension_too_long},
        LineCase{"UNPACK ZIP s234567890\n", LineFault::switch_too_long},
        LineCase{"UNPACK ZIP -e -o t234567890\n", LineFault::switch_too_long},
        // What follows the third switch is ignored, however long.
        LineCase{"UNPACK ZIP -a -b -c " + std::string(200, 'x') + "\n", LineFault::none, "UNPACK",
                 "ZIP", "-a", "-b", "-c"}));

// Which lines are no row at all, and which give no row that could be used.
struct KindCase {
    std::string line;
    bool comment_or_blank;
    bool usable;
};

class ArchiverLineKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ArchiverLineKindTest, IsToldApart) {
    const KindCase& c = GetParam();
    EXPECT_EQ(is_comment_or_blank(c.line), c.comment_or_blank);
    if (c.comment_or_blank) return;
    EXPECT_EQ(unusable_line(c.line, split_archiver_line(c.line)).empty(), c.usable);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiverLineKindTest,
    ::testing::Values(KindCase{"", true, false}, KindCase{"\n", true, false},
                      KindCase{" \t \n", true, false}, KindCase{"# unzip ZIP\n", true, false},
                      KindCase{"; unzip ZIP", true, false}, KindCase{"  \t#x\n", true, false},
                      // A # later in the line is part of a field.
                      KindCase{"unzip ZIP #x\n", false, true},
                      KindCase{"un#zip ZIP\n", false, true}, KindCase{"unzip ZIP\n", false, true},
                      KindCase{"unzip ZIP", false, true}, KindCase{"unzip Z", false, true},
                      // No blank after the program, or nothing after it.
                      KindCase{"unzip\n", false, false}, KindCase{"unzip", false, false},
                      KindCase{"unzip\tZIP\n", false, false}, KindCase{"unzip \n", false, false},
                      KindCase{"unzip ", false, false},
                      // Two blanks leave the extension empty.
                      KindCase{"unzip  ZIP -x\n", false, false},
                      // No program.
                      KindCase{" unzip ZIP\n", false, false},
                      KindCase{"\tunzip ZIP\n", false, false}));

TEST(ArchiverLine, AFaultLeavesTheRowsFieldsUntouched) {
    RunState state;
    state.archivers.program[0] = "kept";
    state.archivers.extension[0] = "KEP";
    EXPECT_EQ(parse_archiver_line(state, "UNPACK ZIPXY\n", 0), LineFault::extension_too_long);
    EXPECT_EQ(state.archivers.program[0], "kept");
    EXPECT_EQ(state.archivers.extension[0], "KEP");
}

} // namespace
} // namespace brisko
