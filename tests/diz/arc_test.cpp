// brisko-diz's reader of ARC and PAK: every method over members the maker
// encodes and over archives Debian's arc makes (checked against nomarch),
// the refusals (encrypted, damaged, cut, unknown methods), the end marker,
// which files are not taken for ARC, the budget and the member's DOS time.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arc_maker.h"
#include "e2e.h"
#include "local_zone.h"
#include "own_readers.h"
#include "reader.h"

namespace brisko::diz {
namespace {

namespace fs = std::filesystem;
namespace maker = test::arc;

using test::LocalZone;

/// Pseudo-random numbers, the same on every run.
class Noise {
  public:
    // Each call replaces the state by three xor-shifts, so the sequence depends only on the seed.
    // The seed must not be zero: zero shifted and xored stays zero, and every call would return 0.
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

  private:
    std::uint32_t state_ = 2463534242u;
};

/// Letters from a to p, each half as frequent as the one before: what
/// Huffman codes better than LZW.
std::string skewed(std::size_t size) {
    // A fresh generator in each call starts from the same seed, so the text depends on the size
    // alone, and a shorter text is the beginning of a longer one.
    Noise noise;
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned k = 0;
        // Counts the 1 bits at the low end of a number. One ending in 0111 gives k = 3 and the
        // letter d; each further 1 is half as likely. The limit of 15 keeps the last letter at p.
        for (std::uint32_t bits = noise.next(); (bits & 1) && k < 15; bits >>= 1)
            ++k;
        out += static_cast<char>('a' + k);
    }
    return out;
}

/// Bytes that repeat nothing but runs, 0x90 among them: what only RLE packs.
std::string runs_in_noise() {
    Noise noise;
    std::string out;
    for (int i = 0; i < 300; ++i)
        out += static_cast<char>(noise.next() >> 24);
    out += std::string(200, 'A');
    for (int i = 0; i < 100; ++i)
        out += static_cast<char>(noise.next() >> 24);
    // 0x90 is the marker of RLE, and a count after an escaped 0x90 repeats the byte before it, as
    // a hand-built stream below shows. So a run of 0x90 cannot be packed like the run of A above.
    // The q ends the run before the data ends.
    return out + std::string(13, '\x90') + "q";
}

/// Lines of words from a small vocabulary: what LZW codes best. Long
/// enough, it fills the table at every code size.
std::string prose(std::size_t size) {
    Noise noise;
    std::vector<std::string> words;
    for (int w = 0; w < 300; ++w) {
        std::string word;
        // Words have 2 to 9 letters, as the remainder is 0 to 7. The length is drawn once, before
        // the letters, so the order of draws is fixed.
        for (std::uint32_t length = 2 + noise.next() % 8; length > 0; --length)
            word += static_cast<char>('a' + noise.next() % 26);
        words.push_back(word);
    }
    std::string out;
    for (int line = 0; out.size() < size; ++line) {
        out += "Line " + std::to_string(line) + ":";
        for (int w = 0; w < 10; ++w)
            out += " " + words[noise.next() % words.size()];
        out += "\r\n";
    }
    return out.substr(0, size);
}

// Asks in lower case while most tests here store FILE_ID.DIZ, so they also rely on the name being
// matched whatever its case.
Member read(const std::string& archive) {
    return read_member_from_memory(archive.data(), archive.size(), "file_id.diz");
}

// What the reader hands back of a long member: its first member_size_max bytes. A shorter text
// comes back whole, since substr stops at the end.
std::string kept(const std::string& text) {
    return text.substr(0, member_size_max);
}

// Holds a lone 0x90, a run of 0x90 and runs of other bytes, for the escapes and counts of RLE. A
// hex escape takes every hex digit that follows, so a letter from a to f must not stand directly
// after one.
const std::string diz = "Our game\r\n\xB0\xB1\xB2 with runs: ....................\r\n"
                        "\x90 and \x90\x90\x90\x90\x90 and ********!\r\n";

TEST(ArcMethods, EachDecodesToTheMemberWithItsCrc) {
    struct Case {
        const char* what;
        unsigned method;
        std::string text;
    };
    const std::string long_text = prose(200000);
    // A run's count is one byte and reaches 255 at most, so 1000 times x needs several counts in a
    // row. The long text makes the LZW codes grow to their full width, and the empty members must
    // be found with no bytes rather than refused.
    const Case cases[] = {
        {"old stored, 25-byte header", maker::old_stored, diz},
        {"stored", maker::stored, diz},
        {"packed", maker::packed, diz},
        {"squeezed", maker::squeezed, diz},
        {"crunched", maker::crunched, diz},
        {"squashed", maker::squashed, diz},
        {"packed runs longer than 255", maker::packed, std::string(1000, 'x') + "y"},
        {"squeezed, all bytes", maker::squeezed, skewed(3000) + runs_in_noise()},
        {"crunched to 12 bits", maker::crunched, long_text},
        {"squashed to 13 bits", maker::squashed, long_text},
        {"empty", maker::stored, ""},
        {"empty, crunched", maker::crunched, ""},
    };
    const maker::Member first = maker::member("README.TXT", "Read me\r\n");
    // Where the second header starts: the first member's header and data lie before it, with
    // nothing between. The reader has to walk over that member to reach the one it wants.
    const std::size_t second = maker::header(first).size() + first.data.size();
    for (const Case& c : cases) {
        std::string archive =
            maker::archive({first, maker::member("FILE_ID.DIZ", c.text, c.method)});
        // The method is the byte after the header's marker. If the maker had written another
        // method, the checks below would pass or fail for the wrong decoder, so the test stops
        // here.
        ASSERT_EQ(static_cast<unsigned char>(archive[second + 1]), c.method) << c.what;
        Member member = read(archive);
        EXPECT_EQ(member.outcome, Outcome::found) << c.what;
        EXPECT_EQ(member.bytes, kept(c.text)) << c.what;
    }
}

TEST(ArcMethods, TheTableStartsAgainAfterClear) {
    const std::string text = prose(300000);
    for (unsigned method : {maker::crunched, maker::squashed}) {
        maker::Member m = maker::member("FILE_ID.DIZ", text, method);
        unsigned bits = method == maker::crunched ? 12 : 13;
        std::string lzw = maker::lzw(method == maker::crunched ? maker::pack(text) : text, bits,
                                     /*clear_when_full=*/true);
        // Crunched data is RLE first and LZW after, behind a byte that gives the code size, 12.
        // Squashed data is LZW alone without that byte. Only the data is replaced: the size and
        // CRC made with the member still describe the plain text.
        m.data = method == maker::crunched ? "\x0C" + lzw : lzw;
        Member member = read(maker::archive({m}));
        EXPECT_EQ(member.outcome, Outcome::found) << method;
        EXPECT_EQ(member.bytes, kept(text)) << method;
    }
}

TEST(ArcMethods, HandBuiltStreamsDecodeAsTheFormatSays) {
    struct Case {
        const char* what;
        unsigned method;
        // The data as it lies in the archive. A squeezed tree starts with its node count, then two
        // 16-bit numbers a node: a child's index, or -(value + 1) for a leaf. 0xFFBE is -66, so A
        // (65); 0xFEFF is -257, so the end code 256. Bits are taken from the lowest up: 0x32 gives
        // 0, 10, 0, 11, which is A B A end.
        std::string data;
        std::string text;
    };
    // A count includes the byte already written: 0x41 0x90 0x05 is A and four more, and a count of
    // 1 adds nothing. In LZW, 65 and 66 give A and B and define 257 as AB; 257 gives AB and
    // defines 258 as BA; 259 is then AB with its own first letter added, ABA. Data with a zero
    // byte is given its length, or the string would end at the zero.
    const Case cases[] = {
        {"a run", maker::packed, "\x41\x90\x05", "AAAAA"},
        {"0x90 itself", maker::packed, std::string("\x90\x00", 2), "\x90"},
        {"a run after 0x90 repeats the byte before it", maker::packed,
         std::string("\x41\x90\x00\x90\x03", 5),
         "A\x90"
         "AA"},
        {"a run of one", maker::packed, "\x41\x90\x01", "A"},
        // Two nodes: A is 0, B is 10, the end 11; the bits of A B A end.
        {"squeezed", maker::squeezed,
         std::string("\x02\x00\xBE\xFF\x01\x00\xBD\xFF\xFF\xFE\x32", 11), "ABA"},
        // The end code may be missing: the size ends the member.
        {"squeezed without its end code", maker::squeezed,
         std::string("\x02\x00\xBE\xFF\x01\x00\xBD\xFF\xFF\xFE\x02", 11), "ABA"},
        // Codes 65 66 257 259, 9 bits each: 259 is the code being defined.
        {"squashed", maker::squashed, "\x41\x84\x04\x1C\x08", "ABABABA"},
        {"crunched", maker::crunched, "\x0C\x41\x84\x04\x1C\x08", "ABABABA"},
        // CLEAR (256) as the first code of a group: the rest of its eight
        // codes (9 bytes in all) is padding, then codes start again.
        {"clear", maker::squashed,
         std::string("\x00\x01", 2) + std::string(7, '\0') + std::string("\x42\x00", 2), "B"},
    };
    for (const Case& c : cases) {
        // The size and CRC come from the expected text, not from the data, so a stream that
        // decodes to anything else is refused.
        maker::Member m{"FILE_ID.DIZ", c.method, c.data, static_cast<std::uint32_t>(c.text.size()),
                        maker::crc16_of(c.text)};
        Member member = read(maker::archive({m}));
        EXPECT_EQ(member.outcome, Outcome::found) << c.what;
        EXPECT_EQ(member.bytes, c.text) << c.what;
    }
    // The published check value of this CRC-16. The maker fills in the CRCs of the test archives,
    // so its own sum is held to a known one here.
    EXPECT_EQ(maker::crc16_of("123456789"), 0xBB3D);
}

TEST(ArcMethods, WhatCannotBeDecodedExactlyIsUndecodable) {
    // 5 to 7 (ARC's old LZW), 10 and 11 (PAK's crushing and distilling),
    // and numbers no archiver uses.
    for (unsigned method : {5u, 6u, 7u, 10u, 11u, 12u, 0x7Fu}) {
        maker::Member m = maker::member("FILE_ID.DIZ", diz, method);
        Member member = read(maker::archive({maker::member("A.TXT", "a"), m}));
        EXPECT_EQ(member.outcome, Outcome::undecodable) << method;
        EXPECT_EQ(member.bytes, "");
    }
    // The walk goes past such members to the one it wants.
    Member member =
        read(maker::archive({maker::member("OLD.TXT", diz, 6), maker::member("FILE_ID.DIZ", diz)}));
    EXPECT_EQ(member.outcome, Outcome::found);
}

/// A member changed after it was made, then the archive with it.
template <typename Change> std::string changed(maker::Member m, Change change) {
    // The member is a copy, so the next case starts from the unchanged one. The header is built
    // after the change and its compressed size follows the new data, while the original size and
    // the CRC stay as they were unless the change touches them.
    change(m);
    return maker::archive({maker::member("README.TXT", "Read me\r\n"), m});
}

TEST(ArcRefusals, EncryptedDamagedAndCutMembersWriteNothing) {
    const std::string text = prose(5000);
    const maker::Member crunched = maker::member("FILE_ID.DIZ", text, maker::crunched);
    const maker::Member stored = maker::member("FILE_ID.DIZ", text);
    const maker::Member first = maker::member("README.TXT", "x");
    const std::size_t second = maker::header(first).size() + first.data.size();
    // The text has 5000 bytes and the end marker 2, so cutting 100 bytes off the end leaves the
    // header whole and takes 98 bytes of the data.
    const std::string whole = maker::archive({first, stored});
    struct Case {
        const char* what;
        std::string archive;
        Outcome outcome;
    };
    // Once the wanted member's header has been read, a fault in it or its data is undecodable. If
    // the walk is lost before that, the archive is unreadable. Two members end at 2 * second, so
    // the garbage stands where the end marker was. An end marker ends the walk even when another
    // archive follows it.
    const Case cases[] = {
        {"encrypted, stored",
         changed(stored, [](auto& m) { m.data = maker::encrypted(m.data, "SECRET"); }),
         Outcome::undecodable},
        {"encrypted, crunched",
         changed(crunched, [](auto& m) { m.data = maker::encrypted(m.data, "SECRET"); }),
         Outcome::undecodable},
        {"crunched, code size not 12", changed(crunched, [](auto& m) { m.data[0] = 13; }),
         Outcome::undecodable},
        {"wrong CRC", changed(crunched, [](auto& m) { m.crc ^= 1; }), Outcome::undecodable},
        {"a damaged byte", changed(crunched, [](auto& m) { m.data[m.data.size() / 2] ^= 0x20; }),
         Outcome::undecodable},
        {"longer than its data", changed(crunched, [](auto& m) { ++m.original_size; }),
         Outcome::undecodable},
        {"stored, sizes differ", changed(stored, [](auto& m) { --m.original_size; }),
         Outcome::undecodable},
        {"a Spark member", changed(stored, [](auto& m) { m.method |= 0x80; }),
         Outcome::undecodable},
        {"cut in its data", whole.substr(0, whole.size() - 100), Outcome::undecodable},
        {"cut in the header before it", whole.substr(0, second + 10), Outcome::unreadable_archive},
        {"no marker where the next header must be",
         maker::archive({first, first}).substr(0, 2 * second) + "garbage",
         Outcome::unreadable_archive},
        {"after the end marker",
         maker::archive({maker::member("README.TXT", "x")}) + maker::archive({stored}),
         Outcome::no_member},
        {"none", maker::archive({maker::member("README.TXT", "x")}), Outcome::no_member},
        {"no members", std::string("\x1A\x00", 2), Outcome::no_member},
    };
    for (const Case& c : cases) {
        Member member = read(c.archive);
        EXPECT_EQ(member.outcome, c.outcome) << c.what;
        EXPECT_EQ(member.bytes, "") << c.what;
        // A refused member must not give its time either, although its header may hold a good one.
        EXPECT_FALSE(member.mtime) << c.what;
    }
}

TEST(ArcSignature, OnlyAFileWhoseFirstHeaderMakesSenseIsArc) {
    const std::string arc = maker::archive({maker::member("FILE_ID.DIZ", diz)});
    // The end marker is two bytes, 0x1A and 0. Without it the file ends right after the member's
    // data.
    const std::string member_only = arc.substr(0, arc.size() - 2);
    const std::string header = maker::header(maker::member("FILE_ID.DIZ", diz));
    std::string too_long = header;
    // The compressed size takes bytes 15 to 18, lowest first, so this one adds 16 MiB.
    too_long[18] = '\x01'; // compressed size past the end of the file
    std::string unterminated = header;
    // The name field is 13 bytes from offset 2 and must hold a terminating zero; thirteen letters
    // leave no room for one.
    unterminated.replace(2, 13, 13, 'N');
    struct Case {
        const char* what;
        std::string bytes;
        bool arc;
    };
    // The first header may start at offsets 0 to 3, so a stub of three bytes is passed over and
    // one of four is not. After the first member there must be another header, the end marker or
    // the end of the file.
    const Case cases[] = {
        {"an archive", arc, true},
        {"no end marker", member_only, true},
        {"after a three-byte stub", "MZ\x01" + arc, true},
        {"after a four-byte stub", "MZ\x01\x02" + arc, false},
        {"empty", "", false},
        {"a lone marker", "\x1A", false},
        {"text", "This is not an archive.\r\n", false},
        {"RAR", std::string("Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00", 14), false},
        {"HA", std::string("HA\x1A\x00\x20", 5) + std::string(40, '\0'), false},
        {"a name without its zero", unterminated + diz, false},
        {"an unprintable name", maker::archive({maker::member("\x01\x02", diz)}), false},
        {"an unknown method", "\x1A\x0C" + arc.substr(2), false},
        {"data past the end", too_long + diz, false},
        {"something else after the first member", member_only + "PK\x03\x04", false},
    };
    for (const Case& c : cases) {
        ByteSource source = [&c](std::uint64_t offset, std::size_t size, std::string& out) {
            // substr throws when the offset is past the end, so such a read gives nothing instead.
            // A read across the end comes back short and still counts as a success.
            out = offset > c.bytes.size() ? "" : c.bytes.substr(offset, size);
            return true;
        };
        Archive archive{source, c.bytes.size()};
        DecodeBudget budget;
        // The ARC reader is called directly because an empty result means that the file is not ARC
        // at all, which differs from an ARC without the member. Each case gets a new budget, so
        // none pays for the one before.
        std::optional<Member> member = read_arc(archive, "file_id.diz", budget);
        EXPECT_EQ(member.has_value(), c.arc) << c.what;
        if (member && c.arc) {
            EXPECT_EQ(member->outcome, Outcome::found) << c.what;
            EXPECT_EQ(member->bytes, diz) << c.what;
        }
    }
}

TEST(ArcBudget, ABombStopsAtTheBudget) {
    // Each 0x90 0xFF adds 254 bytes: some 600 KiB of them decode to more
    // than the budget before the member's claimed 2 GiB are out.
    std::string data = "x";
    // One byte and 300000 times 254 make 76200001 bytes, above the budget's 64 MiB (67108864).
    for (int i = 0; i < 300000; ++i)
        data += "\x90\xFF";
    maker::Member bomb{"FILE_ID.DIZ", maker::packed, data, 0x80000000u, 0};
    Member member = read(maker::archive({bomb}));
    EXPECT_EQ(member.outcome, Outcome::bound);
    EXPECT_EQ(member.bytes, "");
}

TEST(ArcTimes, TheDosTimeIsLocalTime) {
    std::string archive = maker::archive({maker::member("FILE_ID.DIZ", diz)});
    struct Case {
        const char* zone;
        std::time_t seconds;
    };
    // The header holds 13:37:42 without a zone. Berlin in July is two hours ahead of UTC, so that
    // is 11:37:42 UTC; New York is four behind, so 17:37:42.
    const Case cases[] = {
        {"UTC", test::utc(1994, 7, 15, 13, 37, 42)},
        {"Europe/Berlin", test::utc(1994, 7, 15, 11, 37, 42)}, // summer time
        {"America/New_York", test::utc(1994, 7, 15, 17, 37, 42)},
    };
    for (const Case& c : cases) {
        // Set before the read, since the time is converted while the member is read.
        LocalZone zone(c.zone);
        Member member = read(archive);
        ASSERT_EQ(member.outcome, Outcome::found) << c.zone;
        EXPECT_EQ(member.mtime, c.seconds) << c.zone;
    }
    // A date that names no day: the member without a time.
    maker::Member undated = maker::member("FILE_ID.DIZ", diz);
    // A DOS date counts months and days from 1, so zero means month 0 and day 0.
    undated.date = 0;
    Member member = read(maker::archive({undated}));
    EXPECT_EQ(member.outcome, Outcome::found);
    EXPECT_FALSE(member.mtime);
}

// Archives made by Debian's arc, which chooses the method itself by the data.
// The crunched and squashed texts fill the table at every code size, and arc
// sends CLEAR in both.
TEST(ArcRealArchives, EveryMethodArcWritesDecodesAsNomarchReadsIt) {
    if (!test::have_program("arc") || !test::have_program("nomarch"))
        GTEST_SKIP() << "arc or nomarch is not installed";
    test::ScratchDir scratch;
    struct Case {
        std::string name; // of the member, and of the archive with .ARC
        std::string text;
        const char* command; // arc's command and options
        unsigned method;
    };
    const std::vector<Case> cases = {
        {"STORED", "Hi\r\n", "a", maker::stored},
        {"PACKED", runs_in_noise(), "a", maker::packed},
        {"SQUEEZED", skewed(3000), "a", maker::squeezed},
        {"CRUNCHED", prose(300000), "a", maker::crunched},
        {"SQUASHED", prose(300000), "aq", maker::squashed},
    };
    // An even second, because DOS times count in steps of two; an odd one would not come back
    // equal. arc and the reader both run in UTC, so no zone shifts it.
    const std::time_t when = test::utc(1994, 2, 1, 18, 0, 0);
    LocalZone zone("UTC");
    for (const Case& c : cases) {
        fs::path archive = scratch.path() / (c.name + ".ARC");
        test::write_file(scratch.path() / c.name, c.text);
        test::set_modification_time(scratch.path() / c.name, when);
        test::RunResult made = test::run_command({"arc", c.command, archive.string(), c.name},
                                                 scratch.path(), {{"TZ", "UTC"}});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        std::string bytes = test::read_file(archive);
        // arc picks the method from the data, so this proves that the text led it to the one the
        // case is named for.
        ASSERT_EQ(static_cast<unsigned char>(bytes[1]), c.method) << c.name;
        test::RunResult nomarch = test::run_command({"nomarch", "-p", archive.string()});
        // nomarch must give the whole text first, so a failure below points at the reader and not
        // at the archive.
        ASSERT_EQ(nomarch.out, c.text) << c.name;

        Member member = read_member_from_file(archive.string(), c.name);
        EXPECT_EQ(member.outcome, Outcome::found) << c.name;
        EXPECT_EQ(member.bytes, kept(c.text)) << c.name;
        EXPECT_EQ(member.mtime, when) << c.name;
    }
}

TEST(ArcRealArchives, AnEncryptedMemberIsUndecodable) {
    if (!test::have_program("arc")) GTEST_SKIP() << "arc is not installed";
    test::ScratchDir scratch;
    for (const std::string& text : {std::string("Stored\r\n"), prose(20000)}) {
        test::write_file(scratch.path() / "FILE_ID.DIZ", text);
        fs::path archive = scratch.path() / "LOCKED.ARC";
        // Both turns use the same archive name, and arc would otherwise add to the archive of the
        // turn before.
        fs::remove(archive);
        test::RunResult made =
            test::run_command({"arc", "agSECRET", archive.string(), "FILE_ID.DIZ"}, scratch.path());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        Member member = read_member_from_file(archive.string(), "file_id.diz");
        // Undecodable and not encrypted: the maker's encrypted members above differ from plain
        // ones in their data alone, so encryption shows only in data that does not decode to the
        // stated size and CRC.
        EXPECT_EQ(member.outcome, Outcome::undecodable) << text.size();
        EXPECT_EQ(member.bytes, "");
    }
}

} // namespace
} // namespace brisko::diz
