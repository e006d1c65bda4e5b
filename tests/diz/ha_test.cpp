// brisko-diz's reader of HA over archives the maker writes: the stored
// member and its CRC-32, the compressed methods refused, folders, directory
// and special entries, damage, which files are not taken for HA, the budget,
// and the time, which HA keeps in UTC.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "ha_maker.h"
#include "local_zone.h"
#include "own_readers.h"
#include "reader.h"

namespace brisko::diz {
namespace {

namespace maker = test::ha;

/// 1994-07-15 17:37:42 UTC, the time of the format's own example archive.
constexpr std::uint32_t example_time = 0x2E26C966;

// Bytes above 0x7F check that the reader returns the text as stored, without converting it.
const std::string diz = "An HA upload\r\n\xDB\xDB\xDB\r\n";

// Goes through the reader's general entry point, so these tests also cover that HA is recognised.
// The name is asked for in lower case, however the archive spells it.
Member read(const std::string& archive) {
    return read_member_from_memory(archive.data(), archive.size(), "file_id.diz");
}

// The maker's Member takes the path first, while here it comes last and may be left out. A path
// ends in its slash, as in "DOCS/".
maker::Member file(std::string name, std::string data, std::string path = "") {
    return {std::move(path), std::move(name), std::move(data), example_time};
}

TEST(HaReader, FindsTheTopLevelStoredMemberOrSaysWhyNot) {
    // "coded" is not a real compressed stream. It need not be, because the member is refused for
    // its method.
    maker::Member asc = file("FILE_ID.DIZ", "coded");
    asc.method = maker::asc;
    maker::Member hsc = asc;
    hsc.method = maker::hsc;
    maker::Member folder = file("FILE_ID.DIZ", "");
    folder.method = maker::directory;
    maker::Member device = folder;
    device.method = maker::special;
    maker::Member bad = file("FILE_ID.DIZ", diz);
    bad.bad_crc = true;
    maker::Member dos = file("FILE_ID.DIZ", diz);
    dos.machine = "\x20"; // one byte of no known machine, as in old archives
    // Longer than member_size_max, so found comes with just the first part of the text.
    const std::string big(100000, 'h');
    struct Case {
        const char* what;
        std::vector<maker::Member> members;
        Outcome outcome;
        std::string bytes;
    };
    // The two "then" cases show that a nested member or a directory does not end the search: a
    // later regular file at the top wins. A directory alone is still reported as not_a_file.
    const std::vector<Case> cases = {
        {"upper case",
         {file("README.TXT", "readme"), file("FILE_ID.DIZ", diz)},
         Outcome::found,
         diz},
        {"lower case", {file("file_id.diz", "lower")}, Outcome::found, "lower"},
        {"empty", {file("FILE_ID.DIZ", "")}, Outcome::found, ""},
        {"another machine block", {dos}, Outcome::found, diz},
        {"over 64 KiB", {file("FILE_ID.DIZ", big)}, Outcome::found, big.substr(0, member_size_max)},
        {"in a folder", {file("FILE_ID.DIZ", diz, "DOCS/")}, Outcome::no_member, ""},
        {"in a folder, then at the top",
         {file("FILE_ID.DIZ", "nested", "DOCS/"), file("FILE_ID.DIZ", diz)},
         Outcome::found,
         diz},
        {"none", {file("README.TXT", "readme")}, Outcome::no_member, ""},
        {"ASC", {asc}, Outcome::undecodable, ""},
        {"HSC", {hsc}, Outcome::undecodable, ""},
        {"a directory", {folder}, Outcome::not_a_file, ""},
        {"a special file", {device}, Outcome::not_a_file, ""},
        {"a directory, then the file", {folder, file("file_id.diz", diz)}, Outcome::found, diz},
        {"a wrong CRC", {bad}, Outcome::undecodable, ""},
    };
    for (const Case& c : cases) {
        Member member = read(maker::archive(c.members));
        EXPECT_EQ(member.outcome, c.outcome) << c.what;
        EXPECT_EQ(member.bytes, c.bytes) << c.what;
        // The time is part of a found member alone; every other outcome must leave it unset.
        if (c.outcome == Outcome::found)
            EXPECT_EQ(member.mtime, example_time) << c.what;
        else
            EXPECT_FALSE(member.mtime) << c.what;
    }
}

TEST(HaReader, TheLayoutIsTheFormatsOwn) {
    // A header as HA 0.999 writes one, spelt out: CPY of version 2, the
    // sizes, the CRC-32, the time, path and name, the Unix block.
    std::string expected("HA\x01\x00\x20", 5);
    // Packed and original size, both 5, as stored data is as long as the text.
    test::put32(expected, 5);
    test::put32(expected, 5);
    test::put32(expected, test::crc32_of("Hello"));
    // example_time, 0x2E26C966, with its lowest byte first.
    expected += std::string("\x66\xC9\x26\x2E", 4);
    // An empty path and the name, each ended by a zero, then a block of 7 bytes whose A4 01 is the
    // mode 0644. That makes 1 + 12 + 1 + 7 = 21.
    expected += std::string("\0FILE_ID.DIZ\0\x07\x02\xA4\x01\x00\x00\x00\x00", 21) + "Hello";
    // Checks the maker against bytes written by hand, then reads those bytes. Without this, a
    // mistake shared by maker and reader would pass the other tests.
    EXPECT_EQ(maker::archive({file("FILE_ID.DIZ", "Hello")}), expected);
    Member member = read(expected);
    EXPECT_EQ(member.outcome, Outcome::found);
    EXPECT_EQ(member.bytes, "Hello");
}

TEST(HaReader, DamageEndsInAnOutcome) {
    const std::string two =
        maker::archive({file("README.TXT", "readme"), file("FILE_ID.DIZ", diz)});
    // The 4 bytes taken off are "HA" and the count. So 4 + first_size is where the second member's
    // header starts in two.
    const std::size_t first_size = maker::archive({file("README.TXT", "readme")}).size() - 4;
    std::string too_new = two;
    // Version and method share this byte: 0x30 is version 3 with method 0, and 0x25 below is
    // version 2 with method 5.
    too_new[4 + first_size] = '\x30'; // version 3
    std::string unknown = two;
    unknown[4 + first_size] = '\x25'; // method 5
    std::string more = two;
    more[2] = 3; // a third member that is not there
    struct Case {
        const char* what;
        std::string archive;
        Outcome outcome;
    };
    // Damage at or before the wanted member makes the archive unreadable. Damage behind it does
    // not matter, since the member has been found by then.
    const Case cases[] = {
        {"cut in the member's data", two.substr(0, two.size() - 3), Outcome::unreadable_archive},
        {"cut in its header", two.substr(0, 4 + first_size + 10), Outcome::unreadable_archive},
        {"a later version", too_new, Outcome::unreadable_archive},
        {"an unknown method", unknown, Outcome::unreadable_archive},
        {"a member found before the damage", more, Outcome::found},
        {"no members", std::string("HA\x00\x00", 4), Outcome::no_member},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.archive).outcome, c.outcome) << c.what;
}

TEST(HaSignature, OnlyAFileWhoseFirstHeaderMakesSenseIsHa) {
    const std::string ha = maker::archive({file("FILE_ID.DIZ", diz)});
    // A path of 9001 bytes in an otherwise valid archive, so its length is the sole reason to turn
    // it down.
    std::string long_path =
        maker::archive({file("FILE_ID.DIZ", diz, std::string(9000, 'D') + "/")});
    maker::Member old = file("FILE_ID.DIZ", diz);
    old.version = 0;
    struct Case {
        const char* what;
        std::string bytes;
        bool ha;
    };
    // "HAPPY" has the right first two letters, but read as HA its fifth byte, 0x59, would be
    // version 5 and method 9. An archive cut in its first member is not taken for HA, whereas a
    // cut in the second is reported as unreadable.
    const Case cases[] = {
        {"an archive", ha, true},
        {"text", "HAPPY birthday, this is a text\r\n", false},
        {"no members, then more", std::string("HA\x00\x00", 4) + "x", false},
        {"version 0", maker::archive({old}), false},
        {"cut in its first member", ha.substr(0, ha.size() - 1), false},
        {"a path longer than any archiver writes", long_path, false},
        {"ARC", std::string("\x1A\x02HA", 4) + std::string(40, '\0'), false},
    };
    for (const Case& c : cases) {
        // Reads past the end succeed with fewer bytes or none. The test on offset is needed
        // because substr throws when it starts beyond the string.
        ByteSource source = [&c](std::uint64_t offset, std::size_t size, std::string& out) {
            out = offset > c.bytes.size() ? "" : c.bytes.substr(offset, size);
            return true;
        };
        DecodeBudget budget;
        // Calls read_ha itself because its empty optional means "not HA", which a plain Member
        // could not tell apart from a failed read.
        std::optional<Member> member =
            read_ha(Archive{source, c.bytes.size()}, "file_id.diz", budget);
        EXPECT_EQ(member.has_value(), c.ha) << c.what;
    }
}

TEST(HaReader, AMemberBeyondTheBudgetIsBound) {
    // 65 MiB of stored data. The outcome is bound with no bytes at all, not the first 64 KiB as
    // for a merely long member.
    Member member = read(maker::archive({file("FILE_ID.DIZ", std::string(65 << 20, 'b'))}));
    EXPECT_EQ(member.outcome, Outcome::bound);
    EXPECT_EQ(member.bytes, "");
}

TEST(HaReader, TheTimeIsUtcWhateverTheZone) {
    const std::string archive = maker::archive({file("FILE_ID.DIZ", diz)});
    // One zone at UTC, one east and one west of it, the last two on summer time in July. A reader
    // that took the time as local would be hours off in both.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        test::LocalZone local(zone);
        Member member = read(archive);
        // The same moment as example_time: 0x2E26C966 is 774293862 seconds.
        EXPECT_EQ(member.mtime, test::utc(1994, 7, 15, 17, 37, 42)) << zone;
    }
}

} // namespace
} // namespace brisko::diz
