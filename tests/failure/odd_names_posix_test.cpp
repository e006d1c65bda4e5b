// Odd names on POSIX: quotes, control bytes (a line feed among them, which
// could plant a line for another file), a backslash, a code page 437 byte
// and a leading dot; entries that are no plain files; and 40,000 files in
// one directory (making and listing them takes minutes under Wine, and the
// counts are the same code on both systems).
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "odd_names.h"

namespace brisko::test::failure::names {

OddNames odd_names() {
    const std::vector<std::string> describable{"\x8E"
                                               "RGER.ZIP",
                                               "semi;colon&amp$HOME.zip", "back\\slash.zip"};
    const std::vector<std::string> skipped{
        "say \"hi\".zip", "\"quoted\".zip", "tab\there.zip", "EVIL.ZIP\nGAME.ZIP x",
        "cr\rhere.zip",   "del\x7F.zip",    "bell\a.zip",    ".hidden.zip"};
    return {describable, skipped};
}

// A leading dot is all that marks them.
void mark_skipped(const Brisko&) {}

namespace {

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

} // namespace
} // namespace brisko::test::failure::names
