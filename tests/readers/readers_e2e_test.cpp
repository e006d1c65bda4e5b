// descript.ion as other programs read and write it, end to end: the UTF-8
// form with its byte-order mark and -u, one file for every spelling of the
// name, lines another program adds while a run is busy, a file left alone
// when nothing in it changes, and files written the way a file manager
// writes them read back byte for byte.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "readers.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using namespace test::readers;
using test::Brisko;
using test::cell;
using test::crlf_lines;
using test::standin_archive;

// ---------------------------------------------------------------------------
// The UTF-8 form

// The file a file manager makes: UTF-8 with the mark and bare line feeds. No
// line is lost to the mark, the old lines stand, and a new archive's code
// page 437 text arrives as the same characters in UTF-8.
TEST(ReadersUtf8, FileWithTheMarkLosesNoLineAndStaysUtf8) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Unpacked again\r\n"));
    b.put("NEW.ZIP", standin_archive("\xC9\xCD\xCD\xBB Box \x81"
                                     "ber alles\r\n \xB0\xB1\xB2\r\n"));
    b.put("Grüße.zip", standin_archive("Unpacked again\r\n"));
    b.put("My file.zip", standin_archive("Unpacked again\r\n"));
    b.put("descript.ion", bom + "GAME1.ZIP Old text ─═─\n"
                                "Grüße.zip Straßenkarte\n"
                                "\"My file.zip\" Mit Leerzeichen\n");
    auto r = b.run({});
    EXPECT_TRUE(test::ran_normally(r, 5, 1)) << r.out;
    EXPECT_EQ(b.get("descript.ion"),
              bom + crlf_lines({"GAME1.ZIP Old text ─═─", "Grüße.zip Straßenkarte",
                                "\"My file.zip\" Mit Leerzeichen",
                                "NEW.ZIP " + utf8_cell("╔══╗ Box über alles") +
                                    utf8_cell("\xC2\xA0░▒▓")}));
}

// -u turns a code page 437 file into UTF-8: old descriptions, new ones and
// the placeholder alike. The next run, without -u, finds the mark and keeps
// the form.
TEST(ReadersUtf8, OptionUConvertsAndTheFormStays) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Unpacked again\r\n"));
    b.put("NEW.ZIP", standin_archive("\xDB\xDB Caf\x82 \xFF\r\n"));
    b.put("EMPTY.ZIP", "no member in here");
    b.put("descript.ion", crlf_lines({"GAME1.ZIP \xC4\xCD Old \xCD\xC4 \xFF"}));
    auto r = b.run({"-u"});
    EXPECT_TRUE(test::ran_normally(r, 4, 2)) << r.out;
    const std::string expected =
        bom + crlf_lines({"EMPTY.ZIP " + placeholder_utf8, "GAME1.ZIP ─═ Old ═─ \xC2\xA0",
                          "NEW.ZIP " + utf8_cell("██ Café \xC2\xA0")});
    EXPECT_EQ(b.get("descript.ion"), expected);

    b.put("LATER.ZIP", standin_archive("Caf\x82\r\n"));
    r = b.run({});
    EXPECT_TRUE(test::ran_normally(r, 5, 1)) << r.out;
    EXPECT_EQ(b.get("descript.ion"),
              bom + crlf_lines({"EMPTY.ZIP " + placeholder_utf8, "GAME1.ZIP ─═ Old ═─ \xC2\xA0",
                                "LATER.ZIP " + utf8_cell("Café"),
                                "NEW.ZIP " + utf8_cell("██ Café \xC2\xA0")}));
}

// A file_id.diz that is UTF-8 already is not converted a second time; a 509-
// character description of three-byte characters is cut between characters.
TEST(ReadersUtf8, Utf8MembersAndTheLimitInCharacters) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    std::string line;
    for (int i = 0; i < 39; ++i)
        line += "═";
    std::string member;
    for (int i = 0; i < 14; ++i)
        member += line + "\n";
    b.put("LONG.ZIP", standin_archive(member));
    b.put("UTF8.ZIP", standin_archive("Straße ½\n"));
    auto r = b.run({"-u"});
    EXPECT_TRUE(test::ran_normally(r, 2, 2)) << r.out;
    std::string cells;
    for (int i = 0; i < 12; ++i)
        cells += line + " ";
    for (int i = 0; i < 29; ++i)
        cells += "═";
    EXPECT_EQ(b.get("descript.ion"),
              bom + crlf_lines({"LONG.ZIP " + cells, "UTF8.ZIP " + utf8_cell("Straße ½")}));
}

// ---------------------------------------------------------------------------
// Nothing changed, nothing written

TEST(ReadersUnchanged, AFileThatWouldComeOutTheSameIsLeftAlone) {
    for (const std::string& old : {crlf_lines({"GAME1.ZIP Old", "README.TXT Read me"}),
                                   bom + crlf_lines({"GAME1.ZIP Ölig", "README.TXT ═"})}) {
        Brisko b;
        b.write_ini("standin ZIP\n");
        b.put("GAME1.ZIP", standin_archive("Unpacked again\r\n"));
        b.put("README.TXT", "x");
        b.put("descript.ion", old);
        const fs::path file = b.archives() / "descript.ion";
        const std::time_t written = test::utc(2001, 2, 3, 4, 5, 6);
        test::set_modification_time(file, written);
        const auto index = test::file_index(file);
        auto r = b.run({});
        EXPECT_TRUE(test::ran_normally(r, 3, 0)) << r.out;
        EXPECT_EQ(test::modification_time(file), written);
        EXPECT_EQ(test::file_index(file), index) << "the file was replaced";
        EXPECT_EQ(b.get("descript.ion"), old);
        EXPECT_EQ(description_files(b), std::vector<std::string>{"descript.ion"});
    }
}

// A file whose name begins with the bytes of the mark keeps its line: the
// name is quoted, so the file does not read as UTF-8 the next time.
TEST(ReadersUtf8, ANameBeginningWithTheMarkKeepsItsLine) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    const std::string odd = bom + "ODD.ZIP";
    b.put(odd, standin_archive("Odd \xCD\r\n"));
    const std::string expected = crlf_lines({"\"" + odd + "\" " + cell("Odd \xCD")});
    for (int run = 0; run < 2; ++run) {
        auto r = b.run({});
        EXPECT_TRUE(test::ran_normally(r, 1 + run, 1 - run)) << r.out;
        EXPECT_EQ(b.get("descript.ion"), expected);
    }
}

} // namespace
} // namespace brisko
