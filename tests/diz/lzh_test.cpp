// brisko-diz's LZH reader over archives made byte by byte: header levels 0
// to 2, stored and -lh1- members (short, and long past the window through
// many rebuilds of the tree), which entry is the member, the times, damage,
// and which archives it leaves to libarchive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "lzh_maker.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

using test::lzh::Entry;

/// 1994-07-15 17:37:42 UTC, which LZH headers of levels 0 and 1 made at
/// UTC-4 hold as 13:37:42 (the makers' default DOS time).
constexpr std::int64_t released = 774293862;
// In July this zone is on summer time, UTC-4, so a DOS time of 13:37:42 read there gives released.
constexpr const char* maker_zone = "America/New_York";

/// Runs body with TZ set to zone, and puts the old TZ back.
void in_zone(const char* zone, const std::function<void()>& body) {
    // Copied, since setenv may invalidate the pointer from getenv. An empty optional means TZ was
    // not set, which is restored by unsetting it, not by an empty value.
    std::optional<std::string> old;
    if (const char* value = std::getenv("TZ")) old = value;
    ::setenv("TZ", zone, 1);
    ::tzset();
    // A fatal assertion inside body returns from body alone, so the old zone is still put back
    // afterwards.
    body();
    if (old)
        ::setenv("TZ", old->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Passes on the empty optional with which read_lzh leaves an archive to others. The caller owns
// the budget and can spend from it beforehand or look at what was used.
std::optional<Member> read(const std::string& bytes, DecodeBudget& budget) {
    ByteSource source = [&bytes](std::uint64_t offset, std::size_t count, std::string& out) {
        // A read from beyond the end fails; one that starts inside or exactly at the end may come
        // back short.
        if (offset > bytes.size()) return false;
        out.assign(bytes.substr(static_cast<std::size_t>(offset), count));
        return true;
    };
    return read_lzh(Archive{source, bytes.size()}, "file_id.diz", budget);
}

const std::string diz = "Cool Game v1.0 (1994)\r\nThe best upload of the week\r\n";
// The -lh1- window starts out filled with blanks, so the packer can match these leading ones with
// text from before the start.
const std::string centred = "                Centred title, from blanks\r\n";

/// Letters in no order: few matches, one symbol a byte, so the tree is
/// rebuilt about every 32 000 bytes.
std::string scrambled(std::size_t size) {
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < size) {
        // A fixed seed and wrap-around at 32 bits give the same text on each run. The upper bits
        // are used, as the low ones of such a generator repeat quickly; % 40 gives 'A' to 'h'.
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('A' + (state >> 16) % 40);
    }
    return text;
}
/// Lines that repeat with changes, matched across the whole window.
std::string long_text(std::size_t size) {
    std::string text;
    // Multiplying modulo 10007 makes the numbers jump: 0, 7919, 5831 and so on, without a repeat
    // for 10007 lines. The last line is kept whole, so the text can be slightly longer than size.
    for (int line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line * 7919 % 10007) + " of a long file_id.diz\r\n";
    return text;
}

const std::string scrambled_text = scrambled(100000);
const std::string repeated_text = long_text(150000);
// Both texts are longer than member_size_max; found members are compared with this first part.
const std::string kept_of_scrambled = scrambled_text.substr(0, member_size_max);
const std::string kept_of_repeated = repeated_text.substr(0, member_size_max);

// Levels 0 and 1 carry the maker's default DOS time, and level 2 has a Unix time in its header, so
// it is set here. All three then mean released when read in maker_zone.
Entry member(int level, std::string method = "-lh1-", std::string data = diz) {
    Entry e;
    e.name = "FILE_ID.DIZ";
    e.data = std::move(data);
    e.level = level;
    e.method = std::move(method);
    if (level == 2) e.unix_time = static_cast<std::uint32_t>(released);
    return e;
}
// Takes and returns a copy, as do in_directory and with, so calls can be nested inside the table
// without one case affecting another.
Entry named(Entry e, std::string name) {
    e.name = std::move(name);
    return e;
}
Entry in_directory(Entry e, std::string directory) {
    e.directory = std::move(directory);
    return e;
}

/// The offset of the first entry's packed data.
std::size_t data_offset_of(const std::string& archive) {
    // Byte 20 is the level. Level 2 gives the size of its whole header in the first two bytes, low
    // byte first.
    if (archive[20] == 2)
        return static_cast<unsigned char>(archive[0]) | static_cast<unsigned char>(archive[1]) << 8;
    // Levels 0 and 1 count the header without its first two bytes: a size byte of 32 puts the next
    // part at 34. At level 1 extended headers come there first; the damage cases call this for
    // levels 0 and 2.
    return static_cast<unsigned char>(archive[0]) + 2u;
}

/// Sets a byte of a level 0 or 1 header, and its sum to match.
void patch(std::string& archive, std::size_t at, unsigned char value) {
    // Must come before the write, as it needs the old value. With a sum of 0x40, changing a byte
    // from 5 to 1 gives 0x3C, so the header still passes its check and the reader gets as far as
    // the changed field.
    archive[1] = static_cast<char>(archive[1] + value - archive[at]);
    // Bytes 7 to 10 are the packed size and 11 to 14 the original, low byte first. So 1 at byte 11
    // turns the 52 bytes of diz into 1, and 0x10 at byte 10 adds 256 MiB to the packed size, far
    // past the end.
    archive[at] = static_cast<char>(value);
}

struct Case : test::Labelled<Case> {
    std::vector<Entry> entries;
    std::optional<Outcome> outcome; // nullopt: left to libarchive
    std::string bytes = {};
    // Compared when the outcome is found; for a found member nullopt means that the header held no
    // valid date.
    std::optional<std::int64_t> mtime = released;
    // Changes the finished archive, after the maker has written its sizes and checks.
    std::function<void(std::string&)> damage = nullptr;
    bool end_mark = true;
};

Entry with(Entry e, const std::function<void(Entry&)>& change) {
    change(e);
    return e;
}

// The fields are positional, so a case with damage has to spell out the empty text and released in
// front of it, although the time is not compared for a failure.
const std::vector<Case> cases = {
    // Methods and levels.
    {"StoredLevel0", {member(0, "-lh0-")}, Outcome::found, diz},
    {"StoredLz4Level1", {member(1, "-lz4-")}, Outcome::found, diz},
    {"Lh1Level0", {member(0)}, Outcome::found, diz},
    {"Lh1Level1", {member(1)}, Outcome::found, diz},
    {"Lh1Level2", {member(2)}, Outcome::found, diz},
    {"Lh1MatchesTheStartingBlanks", {member(0, "-lh1-", centred)}, Outcome::found, centred},
    {"Lh1EmptyMember", {member(2, "-lh1-", "")}, Outcome::found, ""},
    {"Lh1PastTheWindowThroughRebuilds",
     {member(1, "-lh1-", scrambled_text)},
     Outcome::found,
     kept_of_scrambled},
    {"Lh1LongText", {member(2, "-lh1-", repeated_text)}, Outcome::found, kept_of_repeated},
    {"StoredLong", {member(0, "-lh0-", repeated_text)}, Outcome::found, kept_of_repeated},
    // Which entry is the member.
    {"LowerCase", {named(member(0), "file_id.diz")}, Outcome::found, diz},
    {"MixedCaseLevel2", {named(member(2), "File_Id.Diz")}, Outcome::found, diz},
    {"AfterOtherEntries",
     {named(member(0, "-lh1-", repeated_text.substr(0, 5000)), "README.TXT"),
      named(member(1, "-lh5-", "not really packed"), "GAME.EXE"), member(2)},
     Outcome::found,
     diz},
    {"TheFirstOfTwo", {member(1), member(1, "-lh0-", "second")}, Outcome::found, diz},
    {"NoEndMark", {member(1)}, Outcome::found, diz, released, nullptr, false},
    {"NoMember", {named(member(0), "README.TXT")}, Outcome::no_member},
    {"NestedByBackslash", {named(member(0), "DOCS\\FILE_ID.DIZ")}, Outcome::no_member},
    {"NestedBy0xFF",
     {named(member(1), "DOCS\xFF"
                       "FILE_ID.DIZ")},
     Outcome::no_member},
    {"NestedByDirectoryLevel1", {in_directory(member(1), "DOCS")}, Outcome::no_member},
    {"NestedByDirectoryLevel2", {in_directory(member(2), "DOCS\xFF")}, Outcome::no_member},
    {"NestedDeeper",
     {in_directory(member(2), "A\xFF"
                              "B\xFF")},
     Outcome::no_member},
    {"ADirectory", {member(2, "-lhd-", "")}, Outcome::not_a_file},
    {"ADirectoryThenTheFile", {member(1, "-lhd-", ""), member(0)}, Outcome::found, diz},
    {"ALinkByItsMode",
     {with(member(2, "-lh0-", "/etc/passwd"), [](Entry& e) { e.unix_mode = 0120777; })},
     Outcome::not_a_file},
    {"ARegularFileByItsMode",
     {with(member(1), [](Entry& e) { e.unix_mode = 0100644; })},
     Outcome::found,
     diz},
    // Times.
    {"UnixTimeOverDosTimeLevel1",
     {with(member(1),
           [](Entry& e) {
               // A minute off the DOS time, so the result tells which of the two was used. The DOS
               // date of 0 names no day and would give no time.
               e.unix_time = static_cast<std::uint32_t>(released + 60);
               e.dos_date = 0;
           })},
     Outcome::found,
     diz,
     released + 60},
    {"UnixExtensionLevel0",
     {with(member(0), [](Entry& e) { e.unix_time = static_cast<std::uint32_t>(released + 1); })},
     Outcome::found,
     diz,
     released + 1},
    {"ADosDateOfNoDay",
     {with(member(0), [](Entry& e) { e.dos_date = 0; })},
     Outcome::found,
     diz,
     std::nullopt},
    // Left to libarchive, or to no one.
    {"TheFirstBeforeAnLh5One",
     {member(0), named(member(2, "-lh5-", "x"), "file_id.diz")},
     Outcome::found,
     diz},
    {"Lh5", {member(2, "-lh5-", "packed")}, std::nullopt},
    {"Lh7Level1", {member(1, "-lh7-", "packed")}, std::nullopt},
    {"Lh2", {member(1, "-lh2-", "packed")}, Outcome::undecodable},
    {"Lzs", {member(0, "-lzs-", "packed")}, Outcome::undecodable},
    {"Lz5", {member(2, "-lz5-", "packed")}, Outcome::undecodable},
    {"Level3", {member(0)}, std::nullopt, "", released, [](std::string& a) { a[20] = 3; }},
    // Damage.
    {"MemberCrcLh1", {with(member(1), [](Entry& e) { e.bad_crc = true; })}, Outcome::undecodable},
    {"MemberCrcStored",
     {with(member(2, "-lh0-"), [](Entry& e) { e.bad_crc = true; })},
     Outcome::undecodable},
    {"PackedDataFlipped",
     {member(0, "-lh1-", repeated_text.substr(0, 3000))},
     Outcome::undecodable,
     "",
     released,
     [](std::string& a) { a[data_offset_of(a) + 100] ^= 0x10; }},
    {"CutInThePackedData",
     {member(2, "-lh1-", repeated_text.substr(0, 3000))},
     Outcome::undecodable,
     "",
     released,
     [](std::string& a) { a.resize(data_offset_of(a) + 40); }},
    {"CutInTheStoredData",
     {member(1, "-lh0-")},
     Outcome::undecodable,
     "",
     released,
     [](std::string& a) { a.resize(a.size() - 10); }},
    {"StoredSizesDisagree",
     {member(0, "-lh0-")},
     Outcome::undecodable,
     "",
     released,
     [](std::string& a) { patch(a, 11, 1); }},
    {"CutInTheNextHeader",
     {named(member(0), "README.TXT"), member(0)},
     Outcome::unreadable_archive,
     "",
     released,
     [](std::string& a) {
         // The method stands 2 bytes into a header, so this is where the last entry begins.
         std::size_t second = a.rfind("-lh1-") - 2;
         // Leaves 12 bytes of that header: up to the packed size and one byte of the original
         // size, too few for any level.
         a.resize(second + 12);
     }},
    {"SumLevel0",
     {with(member(0), [](Entry& e) { e.bad_header_check = true; })},
     Outcome::unreadable_archive},
    {"SumLevel1",
     {with(member(1), [](Entry& e) { e.bad_header_check = true; })},
     Outcome::unreadable_archive},
    {"HeaderCrcLevel2",
     {with(member(2), [](Entry& e) { e.bad_header_check = true; })},
     Outcome::unreadable_archive},
    {"ExtendedHeaderPastItsEntry",
     {member(1)},
     Outcome::unreadable_archive,
     "",
     released,
     // The first extended header's size, at the end of the base header.
     [](std::string& a) { patch(a, static_cast<unsigned char>(a[0]), 0x7F); }},
    {"AnEntryPastTheEnd",
     {named(member(0), "README.TXT")},
     Outcome::unreadable_archive,
     "",
     released,
     [](std::string& a) { patch(a, 10, 0x10); }},
    {"GarbageAfterTheEntries",
     {named(member(0), "README.TXT")},
     Outcome::unreadable_archive,
     "",
     released,
     [](std::string& a) { a.back() = 'X'; }},
};

class LzhCases : public ::testing::TestWithParam<Case> {};

TEST_P(LzhCases, ReadTheMemberOrTellWhyNot) {
    const Case& c = GetParam();
    // Built outside in_zone: the entries hold finished DOS and Unix times, and the zone matters
    // for reading them.
    std::string archive = test::lzh::archive(c.entries, c.end_mark);
    if (c.damage) c.damage(archive);
    in_zone(maker_zone, [&] {
        DecodeBudget budget;
        std::optional<Member> member = read(archive, budget);
        // An empty optional is a result of its own, not a failure: it is expected where the case
        // has no outcome. Past this check the outcome can be dereferenced.
        ASSERT_EQ(member.has_value(), c.outcome.has_value());
        if (!member) return;
        EXPECT_EQ(member->outcome, *c.outcome);
        EXPECT_EQ(member->bytes, c.bytes);
        if (c.outcome == Outcome::found) {
            EXPECT_EQ(member->mtime, c.mtime);
        } else {
            // A member that was refused must not carry a time, even if its header held a valid
            // one.
            EXPECT_EQ(member->mtime, std::nullopt);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Lzh, LzhCases, ::testing::ValuesIn(cases), test::by_label);

TEST(Lzh, NotAnLzhArchiveIsLeftToTheOthers) {
    DecodeBudget budget;
    // Nothing, a single byte, plain text, the method's letters at offset 4 instead of 2, and the
    // letters in the right place with the file ending right after them.
    for (std::string bytes :
         {std::string(), std::string(1, '\0'), std::string("just text, not an archive\r\n"),
          std::string("PK\x03\x04-lh1-", 9), std::string("\x20\x00-lh1-", 7)})
        EXPECT_EQ(read(bytes, budget), std::nullopt) << bytes;
    // One budget served all five, and turning an archive down must cost nothing of what the next
    // reader may spend.
    EXPECT_EQ(budget.used(), 0u);
}

TEST(Lzh, SpendsEveryDecodedByteAndStopsAtTheBound) {
    std::string archive = test::lzh::archive({member(1, "-lh1-", scrambled_text)});
    DecodeBudget budget;
    ASSERT_EQ(read(archive, budget)->outcome, Outcome::found);
    // All 100 000 bytes count, not just the part kept: the rest is decoded as well, which the CRC
    // over the whole member needs.
    EXPECT_EQ(budget.used(), scrambled_text.size());

    for (const char* method : {"-lh1-", "-lh0-"}) {
        DecodeBudget almost;
        // Leaves 1000 bytes for a member of about 150 000. The stored method must stop at the
        // bound just as the compressed one does.
        almost.spend(decoded_bytes_max - 1000);
        std::optional<Member> stopped =
            read(test::lzh::archive({member(0, method, repeated_text)}), almost);
        EXPECT_EQ(stopped->outcome, Outcome::bound) << method;
        // What was decoded before the bound is dropped, not returned as a shortened text.
        EXPECT_EQ(stopped->bytes, "") << method;
    }
}

TEST(Lzh, TheWholeReaderTakesAnLh1Archive) {
    // The two entries have different header levels, since each header states its own. The wanted
    // one is level 2, whose Unix time needs no zone, so this test runs without in_zone.
    std::string archive = test::lzh::archive({named(member(0), "README.TXT"), member(2)});
    // Enters through the general reader instead of read_lzh, to show that it hands such an archive
    // to the LZH reader and passes the result back.
    Member member = read_member_from_memory(archive.data(), archive.size(), "file_id.diz");
    EXPECT_EQ(member.outcome, Outcome::found);
    EXPECT_EQ(member.bytes, diz);
    EXPECT_EQ(member.mtime, released);
}

} // namespace
} // namespace brisko::diz
