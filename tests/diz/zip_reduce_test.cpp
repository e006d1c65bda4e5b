// brisko-diz's reader of reduced ZIP members (methods 2 to 5) over archives
// of the test packer: every factor, follower sets from none to full, copies
// with and without their length byte, literal DLE bytes and copies of the
// zeros before the start; which entry is taken, and that encryption, damage
// and a bomb leave nothing.
#include <gtest/gtest.h>

#include "dos_time.h"
#include "own_readers.h"
#include "reader.h"
#include "reduce_maker.h"

namespace brisko::diz {
namespace {

using test::zip::Entry;
using test::zip::Reduce;

// 1993-11-20 14:30:10, the members' DOS time.
constexpr std::uint16_t dos_time = (14 << 11) | (30 << 5) | 5;
constexpr std::uint16_t dos_date = ((1993 - 1980) << 9) | (11 << 5) | 20;

std::optional<Member> reduced_read(const std::string& zip, DecodeBudget& budget) {
    ByteSource source = [&zip](std::uint64_t offset, std::size_t count, std::string& out) {
        if (offset > zip.size()) return false;
        out.assign(zip.substr(static_cast<std::size_t>(offset), count));
        return true;
    };
    return read_zip_reduced(Archive{source, zip.size()}, "file_id.diz", budget);
}
std::optional<Member> reduced_read(const std::string& zip) {
    DecodeBudget budget;
    return reduced_read(zip, budget);
}

/// A description with what each path of the decoder needs: repeats near and
/// far, runs long enough for the length byte, DLE bytes (0x90) and zeros at
/// the start, which copy from before it.
std::string sample_text() {
    std::string text(300, '\0');
    text += "SUPERGAME 2.1 \x90 the game of the year \x90\x90\r\n";
    for (int i = 0; i < 12; ++i)
        text += "Level " + std::to_string(i) + ": the game of the year, the game of the day\r\n";
    text += std::string(600, '=') + "\r\n";
    for (int i = 0; i < 64; ++i)
        text += static_cast<char>(i * 37 + 11);
    text += "SUPERGAME 2.1 \x90 the game of the year \x90\x90\r\n";
    return text;
}

TEST(ZipReduce, EveryFactorAndEverySetSizeDecodeToTheData) {
    const std::string text = sample_text();
    const Reduce ways[] = {
        {1, false, 0}, {4, false, 0}, {2, false, 32}, // literals only
        {1, true, 32}, {2, true, 32}, {3, true, 32},  {4, true, 32}, {4, true, 1}, {4, true, 2},
        {3, true, 3},  {2, true, 5},  {1, true, 9},   {4, true, 17}, {4, true, 0}, // copies, sets
                                                                                   // of each width
    };
    for (const Reduce& how : ways) {
        SCOPED_TRACE("factor " + std::to_string(how.factor) + (how.matches ? ", copies" : "") +
                     ", sets of " + std::to_string(how.set_size_max));
        std::string zip = test::zip::zip_of(
            {{"README.TXT", "readme", "readme", 0},
             test::zip::reduced_entry("FILE_ID.DIZ", text, dos_time, dos_date, how)});
        auto member = reduced_read(zip);
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(member->outcome, Outcome::found);
        EXPECT_EQ(member->bytes, text);
        EXPECT_EQ(member->mtime, dos_local_seconds(dos_date, dos_time));
        // The whole search takes the same road.
        Member whole = read_member_from_memory(zip.data(), zip.size(), "file_id.diz");
        EXPECT_EQ(whole.outcome, Outcome::found);
        EXPECT_EQ(whole.bytes, text);
    }
}

TEST(ZipReduce, LiteralsWithEmptySetsTakeEightBitsEach) {
    // 256 empty sets of six bits, then a byte a byte: 203 bytes pack into
    // 395, as hand-made archives of literals do.
    std::string text;
    for (int i = 0; text.size() < 203; ++i)
        text += static_cast<char>('A' + i % 26);
    EXPECT_EQ(test::zip::reduce(text, {1, false, 0}).size(), 395u);
}

TEST(ZipReduce, OnlyAReducedTopLevelMemberIsReadHere) {
    const std::string text = "Reduced member\r\n";
    auto entry = [&](const std::string& name, std::uint16_t method) {
        if (method == 0) return Entry{name, text, text, 0, 0, dos_time, dos_date};
        return test::zip::reduced_entry(name, text, dos_time, dos_date, {method - 1u});
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool read_here;
    };
    const Case cases[] = {
        {"stored member", {entry("FILE_ID.DIZ", 0)}, false},
        {"in a folder", {entry("DOCS/FILE_ID.DIZ", 5)}, false},
        {"another member reduced", {entry("README.TXT", 5), entry("FILE_ID.DIZ", 0)}, false},
        {"lower case, factor 1", {entry("README.TXT", 0), entry("file_id.diz", 2)}, true},
        {"after one in a folder", {entry("DOCS/FILE_ID.DIZ", 0), entry("File_Id.Diz", 4)}, true},
    };
    for (const Case& c : cases) {
        std::string zip = test::zip::zip_of(c.entries);
        auto member = reduced_read(zip);
        EXPECT_EQ(member.has_value(), c.read_here) << c.what;
        if (member) {
            EXPECT_EQ(member->bytes, text) << c.what;
        }
    }
    for (const std::string& other : {std::string(), std::string("PK\x03\x04 not a zip at all")})
        EXPECT_FALSE(reduced_read(other).has_value());
}

TEST(ZipReduce, AnArchiveCutBeforeItsDirectoryIsWalkedByItsLocalHeaders) {
    const std::string text = sample_text();
    std::string zip =
        test::zip::zip_of({{"README.TXT", "readme", "readme", 0},
                           test::zip::reduced_entry("FILE_ID.DIZ", text, dos_time, dos_date)});
    std::string cut = zip.substr(0, zip.find("PK\x01\x02"));
    auto member = reduced_read(cut);
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->outcome, Outcome::found);
    EXPECT_EQ(member->bytes, text);
    EXPECT_EQ(member->mtime, dos_local_seconds(dos_date, dos_time));

    // Cut inside the member's data: found, but not whole.
    member = reduced_read(cut.substr(0, cut.size() - 40));
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->outcome, Outcome::undecodable);
}

TEST(ZipReduce, EncryptedDamagedOrShortMembersAreRefused) {
    const std::string text = sample_text();
    Entry good = test::zip::reduced_entry("FILE_ID.DIZ", text, dos_time, dos_date);
    Entry encrypted = good;
    encrypted.flags = 1;
    Entry damaged = good;
    damaged.packed[damaged.packed.size() / 2] ^= 0x24;
    Entry cut = good;
    cut.packed.resize(cut.packed.size() / 2);
    Entry no_sets = good;
    no_sets.packed.resize(10);
    for (const Entry& entry : {encrypted, damaged, cut, no_sets}) {
        auto member = reduced_read(test::zip::zip_of({entry}));
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(member->outcome, entry.flags == 1 ? Outcome::encrypted : Outcome::undecodable);
        EXPECT_TRUE(member->bytes.empty());
        EXPECT_FALSE(member->mtime.has_value());
    }
}

TEST(ZipReduce, KeepsTheStartOfALongMemberAndStopsAtABomb) {
    std::string text;
    for (int line = 0; text.size() < 3 * member_size_max; ++line)
        text += "Line " + std::to_string(line) + " of a long description\r\n";
    auto member = reduced_read(
        test::zip::zip_of({test::zip::reduced_entry("FILE_ID.DIZ", text, dos_time, dos_date)}));
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->outcome, Outcome::found);
    EXPECT_EQ(member->bytes, text.substr(0, member_size_max));

    // More zeros than a search may decode, in a few hundred kilobytes.
    std::string zeros(decoded_bytes_max + member_size_max, '\0');
    std::string bomb =
        test::zip::zip_of({test::zip::reduced_entry("FILE_ID.DIZ", zeros, dos_time, dos_date)});
    zeros = {};
    EXPECT_LT(bomb.size(), 1024u * 1024);
    DecodeBudget budget;
    member = reduced_read(bomb, budget);
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->outcome, Outcome::bound);
    EXPECT_TRUE(member->bytes.empty());
    EXPECT_LE(budget.used(), decoded_bytes_max + 1024 * 1024);
}

} // namespace
} // namespace brisko::diz
