// Extraction end to end where Windows differs: its work directory shows no
// mode bits or owners, and links and other owners Wine cannot show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extraction.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;
using namespace extraction;

// Windows has no mode bits or owners to look at here; a directory of brisko's
// own is one it made and holds open, which the platform tests show. Each run
// still makes one, runs all its archivers in it and removes it.
TEST(ExtractionWorkDirectory, EachRunMakesOneAndRemovesItWithWhatItHolds) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("ALPHA.ZIP", standin_archive("Alpha text\n", {"extra README.TXT", "extradir DOCS"}));
    brisko.put("BRAVO.ZIP", standin_archive("Bravo text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + cell("Alpha text"), "BRAVO.ZIP " + cell("Bravo text")}));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({parent_prefix + "ALPHA.ZIP", "file_id.diz"}),
                                        call({parent_prefix + "BRAVO.ZIP", "file_id.diz"})}));
    // The log's lines begin with the directory each call ran in.
    auto directory = [](const std::string& line) { return line.substr(0, line.find(" [")); };
    auto calls = lines_of(brisko.standin_log());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(directory(calls[0]), directory(calls[1]));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(brisko.files().size(), 3u);

    brisko.put("CHARLIE.ZIP", standin_archive("Charlie text\n"));
    ASSERT_TRUE(ran_normally(brisko.run({}), 4, 1));
    auto again = lines_of(brisko.standin_log());
    ASSERT_EQ(again.size(), 3u);
    EXPECT_NE(directory(again[2]), directory(calls[0])) << "two runs used the same work directory";
}

// Nothing an uploader can put in the archive directory beforehand stands in
// the way or is taken for the work directory: the old fixed name, a file of
// the new pattern and a directory whose name is a letter too long. (Links and
// other owners, as on POSIX, Wine cannot show.)
TEST(ExtractionWorkDirectory, EntriesOfItsNamesAreLeftAsTheyAre) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes kept\r\n");
    brisko.put("$qwirp$.kix", "a file of the name once used");
    brisko.put(".$qwirp$.AFile1", "a file of the pattern");
    fs::create_directory(brisko.archives() / ".$qwirp$.TooLong");
    write_file(brisko.archives() / ".$qwirp$.TooLong" / "file_id.diz", "Planted text\n");
    auto before = brisko.files();

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 4, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes kept"}));
    before["descript.ion"] = brisko.get("descript.ion");
    EXPECT_EQ(brisko.files(), before);
    EXPECT_EQ(read_file(brisko.archives() / ".$qwirp$.TooLong" / "file_id.diz"), "Planted text\n");
}

// A run killed while it unpacked leaves its work directory behind; the next
// run that unpacks removes it with all it holds, read-only files too.
TEST(ExtractionWorkDirectory, LeftoverOfAKilledRunIsRemovedAndNeverTaken) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path left = brisko.archives() / ".$qwirp$.k1LLed";
    fs::create_directory(left);
    write_file(left / "file_id.diz", "Stale text\n");
    fs::create_directory(left / "sub");
    write_file(left / "sub" / "README.TXT", "read-only");
    set_attributes(left / "sub" / "README.TXT", "R");
    brisko.put("ALPHA.ZIP", "no member in this one");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"ALPHA.ZIP " + placeholder}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

// With nothing to unpack no work directory is made (nor a leftover removed),
// so a directory whose archives are all described needs no write for the
// extraction. (What is made in between, as inotify shows it on Linux, is not
// watched here.)
TEST(ExtractionWorkDirectory, NoneIsMadeWhenNothingIsSelected) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("descript.ion", "GAME.ZIP Described long ago\r\n");
    // A leftover stays until a run unpacks again.
    fs::create_directory(brisko.archives() / ".$qwirp$.k1LLed");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 0));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{".$qwirp$.k1LLed"});
    EXPECT_TRUE(brisko.standin_calls().empty());
    EXPECT_EQ(brisko.get("descript.ion"), "GAME.ZIP Described long ago\r\n");
}

} // namespace
} // namespace brisko::test
