// brisko-ini-check reads a brisko.ini as brisko does: the same comments, the
// same line numbers, the same lines left out; the build's filter relies on
// one line of its output for every line of the file.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"

namespace brisko::test {
namespace {

struct CheckCase : Labelled<CheckCase> {
    std::string ini;
    int status;
    std::string out;
    std::string err; // after "FILE: "
};

class IniCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(IniCheck, ReadsTheTableAsBriskoDoes) {
    const CheckCase& c = GetParam();
    ScratchDir scratch;
    const auto ini = scratch.path() / "brisko.ini";
    write_file(ini, c.ini);
    RunResult result = run_command({INI_CHECK_BINARY, ini.string()});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err.empty() ? "" : ini.string() + ": " + c.err + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, IniCheck,
    ::testing::Values(
        // An empty line of output for each comment and blank line.
        CheckCase{{"comments"},
                  "\xEF\xBB\xBF# Archivers\r\n\r\nunzip ZIP -x\r\n  ; zoo\n7zz 7Z\n# end",
                  0,
                  "\n\nunzip\n\n7zz\n\n",
                  ""},
        CheckCase{
            {"long_comment"}, "# " + std::string(2000, 'x') + "\nunzip ZIP\n", 0, "\nunzip\n", ""},
        CheckCase{{"double_blank"},
                  "# c\nunzip  ZIP\n",
                  1,
                  "",
                  "line 2: two blanks after the program leave the extension empty; brisko would "
                  "leave the line out."},
        CheckCase{{"no_extension"},
                  "unzip ZIP\nunzip\n",
                  1,
                  "",
                  "line 2: no blank after the program, so no extension; brisko would leave the "
                  "line out."},
        // Rows count for the limit, comments do not.
        CheckCase{{"sixteen_rows_among_comments"},
                  "# c\n" + repeated("unzip ZIP\n", 16) + "\n",
                  0,
                  "\n" + repeated("unzip\n", 16) + "\n",
                  ""},
        CheckCase{{"seventeen_rows"},
                  "# c\n" + repeated("unzip ZIP\n", 17),
                  1,
                  "",
                  "line 18 is over brisko's limit of 16 rows."},
        CheckCase{{"too_long"},
                  "; c\nunzip ZIPXY\n",
                  1,
                  "",
                  "line 2: the extension \"ZIPXY\" has more than 4 characters."}),
    by_label);

} // namespace
} // namespace brisko::test
