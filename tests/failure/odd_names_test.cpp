// Directory entries whose names a DOS directory never held: names of 255
// bytes, with blanks, commas, quotes, control bytes (a line feed among them,
// which could plant a line for another file), a leading "-" (which must
// never reach an archiver as an option), and 40,000 files in one directory.
// Every name a line can stand for is described, unpacked by its exact name,
// and read back by the next run; every other one is left alone.
//
// Windows names hold no quote, backslash or control character, and hidden or
// system files are marked by attributes, not by a leading dot; names beyond
// ASCII are the names tests' own. There are no FIFOs or symbolic links to
// plant: the FIFO case is not built there.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "odd_names.h"

namespace brisko::test::failure::names {
namespace {

std::string quoted_if_needed(const std::string& name) {
    return name.find_first_of(" ,") == std::string::npos ? name : "\"" + name + "\"";
}

TEST(FailureOddNames, EveryDescribableNameIsDescribedAndReadBack) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    const std::string longest = std::string(251, 'L') + ".ZIP";
    const std::string longest_blanks =
        std::string(120, 'B') + " and " + std::string(126, 'b') + ".zip";
    ASSERT_EQ(longest.size(), 255u);
    ASSERT_EQ(longest_blanks.size(), 255u);
    const OddNames names = odd_names();
    // Names every system holds, then this system's own.
    std::vector<std::string> describable{longest,
                                         longest_blanks,
                                         "My Game.zip",
                                         "comma,separated.zip",
                                         " leading blank.zip",
                                         "trailing blank .zip",
                                         "-rf.zip",
                                         "--help.zip",
                                         "-t.zip"};
    describable.insert(describable.end(), names.describable.begin(), names.describable.end());
    const std::vector<std::string>& skipped = names.skipped;
    for (const auto& name : describable)
        b.put(name, standin_archive("Text of " + name + "\r\n"));
    for (const auto& name : skipped)
        b.put(name, standin_archive("Must not be read\r\n"));
    mark_skipped(b);

    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, static_cast<int>(describable.size()),
                             static_cast<int>(describable.size())));

    // These names end in no digits, so the order is the order of the bytes.
    std::vector<std::string> order = describable;
    std::sort(order.begin(), order.end());
    std::vector<std::string> lines, calls;
    for (const auto& name : order) {
        lines.push_back(quoted_if_needed(name) + " " + cell("Text of " + name));
        calls.push_back(work_call + " [" + parent_prefix + name + "] [file_id.diz]");
    }
    const std::string written = b.get("descript.ion");
    EXPECT_EQ(written, crlf_lines(lines));
    EXPECT_EQ(b.standin_calls(), calls) << "each archive by its exact name, no other";
    for (const auto& name : skipped)
        EXPECT_TRUE(b.exists(name)) << name;

    // The next run takes every line back, the quoted ones included.
    result = b.run({});
    EXPECT_TRUE(ran_normally(result, static_cast<int>(describable.size()) + 1, 0));
    EXPECT_EQ(b.get("descript.ion"), written);
}
} // namespace
} // namespace brisko::test::failure::names
