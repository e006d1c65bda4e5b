// brisko-diz's own ZOO reader over archives made byte by byte (no Debian
// tool writes ZOO): every method in entries of both types, times local or
// in the maker's zone, deleted entries, folders, damage, cut archives and
// chains that lead back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crc.h"
#include "e2e.h"
#include "local_zone.h"
#include "reader.h"
#include "zoo_maker.h"

namespace brisko::diz {
namespace {

using test::LocalZone;
using test::utc;
using test::zoo::dos_time;
using test::zoo::Method;
using ZooMember = test::zoo::Member;

/// Text with repeats near and far, and bytes of every value now and then,
/// so that LZW fills its table and starts it again.
std::string description_text(std::size_t size) {
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line) {
        text += "Line " + std::to_string(line * 7919 % 100000) + " of the game, level " +
                std::to_string(line % 13) + "\r\n";
        if (line % 50 == 0) text += static_cast<char>(line * 37 % 256);
    }
    return text.substr(0, size);
}

Member read(const std::string& archive) {
    return read_member_from_memory(archive.data(), archive.size(), "file_id.diz");
}

const Method methods[] = {Method::stored, Method::lzw, Method::lzh};

const char* name_of(Method method) {
    return method == Method::stored ? "stored" : method == Method::lzw ? "lzw" : "lzh";
}

TEST(Zoo, TheDataCheckIsTheArcOne) {
    EXPECT_EQ(crc16("123456789"), 0xBB3D);
}

TEST(Zoo, EveryMethodInEitherTypeOfEntry) {
    LocalZone zone("UTC");
    const std::string small = "A small game\r\nfor DOS\r\n";
    const std::string large = description_text(90000);
    for (Method method : methods)
        for (int type : {1, 2})
            for (const std::string* text : {&small, &large}) {
                std::string label = std::string(name_of(method)) + " type " + std::to_string(type) +
                                    " of " + std::to_string(text->size());
                ZooMember readme = test::zoo::file("README.TXT", "Read me\r\n");
                ZooMember diz = test::zoo::file("FILE_ID.DIZ", *text);
                readme.method = diz.method = method;
                readme.type = diz.type = type;
                Member member = read(test::zoo::archive({readme, diz}));
                ASSERT_EQ(member.outcome, Outcome::found) << label;
                EXPECT_EQ(member.bytes, text->substr(0, member_size_max)) << label;
                EXPECT_EQ(member.mtime, utc(1994, 7, 15, 13, 37, 42)) << label;
            }
}

TEST(Zoo, TimesAreLocalUnlessTheEntryTellsItsZone) {
    struct Case {
        const char* what;
        int type;
        int zone; // 15 minutes west of UTC
        test::zoo::DosTime time;
        std::time_t expected;
    };
    // Read in Berlin: UTC+2 in summer, UTC+1 in winter.
    const Case cases[] = {
        {"local, summer", 1, 127, dos_time(1994, 7, 15, 13, 37, 42), utc(1994, 7, 15, 11, 37, 42)},
        {"local, winter", 1, 127, dos_time(1995, 1, 20, 9, 15, 0), utc(1995, 1, 20, 8, 15, 0)},
        {"zone unknown", 2, 127, dos_time(1994, 7, 15, 13, 37, 42), utc(1994, 7, 15, 11, 37, 42)},
        {"New York, summer", 2, 16, dos_time(1994, 7, 15, 13, 37, 42),
         utc(1994, 7, 15, 17, 37, 42)},
        {"Tokyo", 2, -36, dos_time(1995, 1, 20, 9, 15, 0), utc(1995, 1, 20, 0, 15, 0)},
    };
    LocalZone zone("Europe/Berlin");
    for (const Case& c : cases) {
        ZooMember diz = test::zoo::file("FILE_ID.DIZ", "Dated\r\n", c.time);
        diz.type = c.type;
        diz.zone = c.zone;
        Member member = read(test::zoo::archive({diz}));
        ASSERT_EQ(member.outcome, Outcome::found) << c.what;
        EXPECT_EQ(member.mtime, c.expected) << c.what;
    }
}

/// Sets the four bytes at offset.
void put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

TEST(Zoo, RefusesWhatCannotBeTheMember) {
    const std::string text = description_text(5000);
    struct Case {
        std::string what;
        std::string bytes;
        Outcome outcome;
    };
    std::vector<Case> cases;
    for (Method method : methods) {
        const std::string m = name_of(method);
        ZooMember diz = test::zoo::file("FILE_ID.DIZ", text);
        diz.method = method;
        diz.bad_crc = true;
        cases.push_back({m + ": a wrong CRC-16", test::zoo::archive({diz}), Outcome::undecodable});
        diz.bad_crc = false;
        std::string whole = test::zoo::archive({diz});
        std::string changed = whole;
        changed[34 + 51 + 40] ^= 0x10;
        cases.push_back({m + ": the data changed", changed, Outcome::undecodable});
        cases.push_back(
            {m + ": cut in the data", whole.substr(0, 34 + 51 + 100), Outcome::undecodable});
        std::string unknown = whole;
        unknown[34 + 5] = 3;
        cases.push_back({m + ": an unknown method", unknown, Outcome::undecodable});
    }
    ZooMember diz = test::zoo::file("file_id.diz", text);
    ZooMember deleted = test::zoo::file("FILE_ID.DIZ", "Deleted\r\n");
    deleted.deleted = true;
    ZooMember readme = test::zoo::file("README.TXT", "Read me\r\n");
    ZooMember nested = test::zoo::file("FILE_ID.DIZ", "Nested\r\n");
    nested.type = 2;
    nested.folder = "DOCS";
    ZooMember long_name = diz;
    long_name.type = 2;
    cases.push_back({"lower case", test::zoo::archive({readme, diz}), Outcome::found});
    cases.push_back({"a long name", test::zoo::archive({long_name}), Outcome::found});
    cases.push_back({"deleted, then kept", test::zoo::archive({deleted, diz}), Outcome::found});
    cases.push_back({"only deleted", test::zoo::archive({readme, deleted}), Outcome::no_member});
    cases.push_back({"in a folder", test::zoo::archive({nested}), Outcome::no_member});
    cases.push_back({"no member", test::zoo::archive({readme}), Outcome::no_member});
    const std::string two = test::zoo::archive({readme, diz});
    cases.push_back(
        {"cut in an entry", two.substr(0, 34 + 51 + 9 + 20), Outcome::unreadable_archive});
    std::string loop = two;
    put32(loop, 34 + 6, 34); // the first entry's next leads to itself
    cases.push_back({"a chain that leads back", loop, Outcome::unreadable_archive});
    std::string lost = two;
    put32(lost, 24, 21); // the first entry is not where the header says
    cases.push_back({"a first entry without its tag", lost, Outcome::unreadable_archive});

    for (const Case& c : cases) {
        Member member = read(c.bytes);
        EXPECT_EQ(member.outcome, c.outcome) << c.what;
        EXPECT_EQ(member.bytes, c.outcome == Outcome::found ? text : "") << c.what;
        EXPECT_EQ(member.mtime.has_value(), c.outcome == Outcome::found) << c.what;
    }
}

} // namespace
} // namespace brisko::diz
