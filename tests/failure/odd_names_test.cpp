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
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

const std::string work_call = "ROOT" + separator + "archives" + separator + work_pattern;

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
#ifndef _WIN32
    const std::vector<std::string> describable{longest,
                                               longest_blanks,
                                               "My Game.zip",
                                               "comma,separated.zip",
                                               " leading blank.zip",
                                               "trailing blank .zip",
                                               "-rf.zip",
                                               "--help.zip",
                                               "-t.zip",
                                               "\x8E"
                                               "RGER.ZIP",
                                               "semi;colon&amp$HOME.zip",
                                               "back\\slash.zip"};
    const std::vector<std::string> skipped{
        "say \"hi\".zip", "\"quoted\".zip", "tab\there.zip", "EVIL.ZIP\nGAME.ZIP x",
        "cr\rhere.zip",   "del\x7F.zip",    "bell\a.zip",    ".hidden.zip"};
#else
    const std::vector<std::string> describable{longest,
                                               longest_blanks,
                                               "My Game.zip",
                                               "comma,separated.zip",
                                               " leading blank.zip",
                                               "trailing blank .zip",
                                               "-rf.zip",
                                               "--help.zip",
                                               "-t.zip",
                                               "semi;colon&amp$HOME%PATH%.zip",
                                               "percent%%.zip"};
    const std::vector<std::string> skipped{"hidden.zip", "system.zip"};
#endif
    for (const auto& name : describable)
        b.put(name, standin_archive("Text of " + name + "\r\n"));
    for (const auto& name : skipped)
        b.put(name, standin_archive("Must not be read\r\n"));
#ifdef _WIN32
    set_attributes(b.entry("hidden.zip"), "HA");
    set_attributes(b.entry("system.zip"), "SA");
#endif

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

#ifndef _WIN32
// Entries named like archives that are no plain files: a FIFO (an archiver
// that opened it would wait for ever), a link to one, a link loop, a dangling
// link and a directory. None is unpacked or described, and the run ends.
TEST(FailureOddNames, EntriesThatAreNoPlainFilesAreLeftAlone) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GOOD.ZIP", standin_archive("Good\r\n"));
    ASSERT_EQ(::mkfifo((b.archives() / "FIFO.ZIP").c_str(), 0644), 0);
    fs::create_symlink("FIFO.ZIP", b.archives() / "TOFIFO.ZIP");
    fs::create_symlink("LOOP2.ZIP", b.archives() / "LOOP1.ZIP");
    fs::create_symlink("LOOP1.ZIP", b.archives() / "LOOP2.ZIP");
    fs::create_symlink("NOWHERE.ZIP", b.archives() / "DANGLING.ZIP");
    fs::create_directory(b.archives() / "FOLDER.ZIP");

    RunResult result;
    ASSERT_TRUE(run_within(b, {}, std::chrono::seconds(30), result)) << "the run did not end";
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"GOOD.ZIP " + cell("Good")}));
    EXPECT_EQ(b.standin_calls(),
              std::vector<std::string>{work_call + " [../GOOD.ZIP] [file_id.diz]"});
}
#endif

#ifndef _WIN32
// Not built for Windows: making and listing 40,000 files takes minutes under
// Wine, and the counts are the same code on both systems.
TEST(FailureOddNames, FortyThousandFilesInOneDirectory) {
    constexpr int text_files = 39900;
    constexpr int archives = 100;
    Brisko b;
    b.write_ini("standin ZIP\n");
    auto numbered = [](int number, std::size_t width) {
        std::string digits = std::to_string(number);
        return std::string(width - digits.size(), '0') + digits;
    };
    std::string old_file, expected;
    for (int i = 0; i < text_files; ++i) {
        std::string name = "F" + numbered(i, 5) + ".TXT";
        b.put(name, "");
        std::string line = name + " Text file number " + numbered(i, 5) + "\r\n";
        old_file += line;
        expected += line;
    }
    // Old lines in reverse: the new file has the name order whatever the old had.
    std::string reversed;
    for (std::size_t end = old_file.size(); end > 0;) {
        std::size_t start = old_file.rfind('\n', end - 2);
        start = start == std::string::npos ? 0 : start + 1;
        reversed += old_file.substr(start, end - start);
        end = start;
    }
    b.put("descript.ion", reversed);
    for (int i = 0; i < archives; ++i) {
        std::string name = "G" + numbered(i, 4) + ".ZIP";
        b.put(name, standin_archive("Archive " + numbered(i, 4) + "\r\n"));
        expected += name + " " + cell("Archive " + numbered(i, 4)) + "\r\n";
    }

    RunResult result = b.run({});
    EXPECT_TRUE(ran_normally(result, text_files + archives + 1, archives));
    EXPECT_TRUE(b.get("descript.ion") == expected) << "the new descript.ion differs";
}
#endif

} // namespace
} // namespace brisko::test::failure
