// The description file end to end: what an old descript.ion hands on to the
// new one, how the new one replaces it (name, permission bits, links), -i,
// date stamping with -t, a second run over the same directory, and a large
// described directory.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "descriptions.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using namespace test::descriptions;
using test::Brisko;
using test::cell;
using test::crlf_lines;
using test::parent_prefix;
using test::placeholder;
using test::standin_archive;
using test::utc;

std::string mtime_directive(std::time_t seconds) {
    return "mtime " + std::to_string(seconds);
}

// ---------------------------------------------------------------------------
// The old descript.ion

struct OldFileCase : test::Labelled<OldFileCase> {
    // Put in the directory under old_name before the run. Rows about line ends, a missing last
    // line feed or Ctrl-Z spell their bytes out, since crlf_lines would end each line properly.
    std::string old_bytes;
    std::string expected; ///< the new file's bytes
    std::vector<std::string> unpacked;
    // Further files of the directory, there for old lines to match. A row that sets only old_name
    // still has to give {} here, as the initialisers go by position, the label in the base first.
    std::vector<std::string> plain_files = {};
    std::string old_name = "descript.ion";
};

// A name with a blank in it, which a line of descript.ion can hold only in quotes.
const std::string long_txt = "Long name.txt";

// Holds no state of its own: each case makes a fresh Brisko, so no description file passes from
// one case to the next.
class DescriptionsOldFile : public ::testing::TestWithParam<OldFileCase> {};

// The directory holds the archive GAME1.ZIP (its member reads "Fresh text"),
// the text file README.TXT and the case's own plain files.
TEST_P(DescriptionsOldFile, HandsOnWhatMatchesAFile) {
    const OldFileCase& c = GetParam();
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    b.put("README.TXT", "readme");
    // These are no archives for brisko.ini, so only an old line can describe them; one without
    // such a line is absent from the expected bytes.
    for (const auto& name : c.plain_files)
        b.put(name, "plain");
    b.put(c.old_name, c.old_bytes);

    // Without options: old lines count, and no dates are changed.
    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    // Whatever case the old file had, the new one is descript.ion.
    EXPECT_EQ(b.get("descript.ion"), c.expected);
    // The bytes alone would not show an archive unpacked needlessly and its text thrown away; the
    // calls do.
    EXPECT_EQ(unpacked(b), c.unpacked);
    // One entry exactly: neither the old spelling beside the new file nor a temporary file may
    // remain.
    EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
    // The run also has to clear away the directories it unpacked in.
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
}

// The new file is sorted by bare name, quotes not counted. One blank ends the name, and any
// further blanks belong to the description. A bare name followed by a line end describes nothing,
// so GAME1.ZIP is unpacked; the same name as the very last bytes of the file counts as an empty
// description and is kept. The cut at 1023 characters covers the whole line: "GAME1.ZIP " takes
// 10, which leaves 1013 of the 1500 x's. Text after Ctrl-Z is not read, so README.TXT gets no line
// in that case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionsOldFile,
    ::testing::Values(OldFileCase{"lower_case_name_written_as_the_directory_spells_it",
                                  crlf_lines({"game1.zip Old text"}),
                                  crlf_lines({"GAME1.ZIP Old text"}), none},
                      OldFileCase{"name_without_blank", crlf_lines({"GAME1.ZIP"}),
                                  crlf_lines({game_fresh}), game},
                      OldFileCase{"blank_description", crlf_lines({"GAME1.ZIP "}),
                                  crlf_lines({"GAME1.ZIP "}), none},
                      OldFileCase{"leading_blank", crlf_lines({" GAME1.ZIP Old text"}),
                                  crlf_lines({game_fresh}), game},
                      OldFileCase{"empty_line", crlf_lines({"", "README.TXT Read me", ""}),
                                  crlf_lines({game_fresh, "README.TXT Read me"}), game},
                      OldFileCase{"two_lines_for_one_file_later_wins",
                                  crlf_lines({"GAME1.ZIP First", "game1.zip Second"}),
                                  crlf_lines({"GAME1.ZIP Second"}), none},
                      OldFileCase{"non_archive_line_kept", crlf_lines({"readme.txt Read me"}),
                                  crlf_lines({game_fresh, "README.TXT Read me"}), game},
                      OldFileCase{"missing_file_dropped",
                                  crlf_lines({"GONE.ZIP Gone", "GAME1.ZIP Old text", "gone.txt x"}),
                                  crlf_lines({"GAME1.ZIP Old text"}), none},
                      OldFileCase{"no_final_line_feed", "README.TXT Read me\r\nGAME1.ZIP Old text",
                                  crlf_lines({"GAME1.ZIP Old text", "README.TXT Read me"}), none},
                      OldFileCase{"bare_name_ends_the_file", "README.TXT Read me\r\nGAME1.ZIP",
                                  crlf_lines({"GAME1.ZIP ", "README.TXT Read me"}), none},
                      OldFileCase{"second_blank_kept", crlf_lines({"GAME1.ZIP  Two blanks "}),
                                  crlf_lines({"GAME1.ZIP  Two blanks "}), none},
                      OldFileCase{"bare_line_feeds_read_as_well",
                                  "GAME1.ZIP Old text\nREADME.TXT Read me\n",
                                  crlf_lines({"GAME1.ZIP Old text", "README.TXT Read me"}), none},
                      OldFileCase{"carriage_returns_dropped_and_ctrl_z_ends_the_file",
                                  "GAME1.ZIP Old\rtext\r\r\n\x1AREADME.TXT Read me\r\n",
                                  crlf_lines({"GAME1.ZIP Oldtext"}), none},
                      OldFileCase{"line_over_1023_characters_cut",
                                  crlf_lines({"GAME1.ZIP " + std::string(1500, 'x')}),
                                  crlf_lines({"GAME1.ZIP " + std::string(1013, 'x')}), none},
                      OldFileCase{"upper_case_file_replaced_by_descript_ion",
                                  crlf_lines({"README.TXT Read me"}),
                                  crlf_lines({game_fresh, "README.TXT Read me"}),
                                  game,
                                  {},
                                  "DESCRIPT.ION"},
                      OldFileCase{"mixed_case_file_replaced_by_descript_ion",
                                  crlf_lines({"GAME1.ZIP Old"}),
                                  crlf_lines({"GAME1.ZIP Old"}),
                                  none,
                                  {},
                                  "Descript.Ion"},
                      OldFileCase{"quoted_long_name_with_such_a_file",
                                  crlf_lines({"\"Long name.txt\" Long one", "GAME1.ZIP Old"}),
                                  crlf_lines({"GAME1.ZIP Old", "\"Long name.txt\" Long one"}),
                                  none,
                                  {long_txt}},
                      OldFileCase{"quoted_long_name_without_such_a_file",
                                  crlf_lines({"\"Long name.txt\" Long one", "GAME1.ZIP Old"}),
                                  crlf_lines({"GAME1.ZIP Old"}), none},
                      OldFileCase{"quoted_long_name_second_blank_kept",
                                  crlf_lines({"\"long NAME.txt\"  Two blanks"}),
                                  crlf_lines({game_fresh, "\"Long name.txt\"  Two blanks"}),
                                  game,
                                  {long_txt}},
                      OldFileCase{"unquoted_long_name_matches_nothing",
                                  crlf_lines({"Long name.txt Long one"}),
                                  crlf_lines({game_fresh}),
                                  game,
                                  {long_txt}},
                      OldFileCase{"comma_name_written_quoted",
                                  crlf_lines({"a,b.txt Comma"}),
                                  crlf_lines({game_fresh, "\"a,b.txt\" Comma"}),
                                  game,
                                  {"a,b.txt"}},
                      OldFileCase{"quoted_short_name", crlf_lines({"\"game1.zip\" Old"}),
                                  crlf_lines({"GAME1.ZIP Old"}), none},
                      OldFileCase{"quote_never_closed", crlf_lines({"\"GAME1.ZIP Old"}),
                                  crlf_lines({game_fresh}), game}),
    test::by_label);

// An old file deleted while the archivers run is no failure: the new file
// holds the lines that were read from it, and no temporary file is left.
TEST(DescriptionsOldFileName, VanishedOldFileIsWrittenAnew) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    // While it is being unpacked, this archive deletes the old descript.ion and then yields no
    // member. The deletion thus falls after the old file was read and before the new one is
    // written.
    b.put("GAME1.ZIP",
          standin_archive("", {"delete " + parent_prefix + "descript.ion", "nomember"}));
    b.put("README.TXT", "readme");
    // Describes README.TXT only. A line for GAME1.ZIP would save its unpacking, and with it the
    // deletion this test depends on.
    b.put("descript.ion", crlf_lines({"README.TXT Read me"}));

    auto r = b.run({});
    // The directory starts with three files, the old descript.ion among them, and one of the three
    // is an archive.
    EXPECT_TRUE(ran_normally(r, 3, 1));
    // The README.TXT line can come only from what was read before the deletion; GAME1.ZIP gets the
    // placeholder for want of a member.
    EXPECT_EQ(b.get("descript.ion"),
              crlf_lines({"GAME1.ZIP " + placeholder, "README.TXT Read me"}));
    EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
}

// ---------------------------------------------------------------------------
// -i

TEST(DescriptionsIgnore, OldLinesGoAndArchivesAreUnpackedAgain) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    b.put("README.TXT", "readme");
    // In upper case, so that -i is seen to replace the old file under another spelling too.
    b.put("DESCRIPT.ION", crlf_lines({"README.TXT Read me", "GAME1.ZIP Old text"}));
    auto r = b.run({"-i"});
    EXPECT_EQ(r.status, 0) << r.out;
    // GAME1.ZIP has an old line, which without -i would have kept it from being unpacked.
    EXPECT_EQ(unpacked(b), game);
    // README.TXT loses its line for good: it is no archive, so nothing but the old file could
    // describe it.
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({game_fresh}));
    EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
}

// With no archive and the old line ignored there is nothing to write, yet the old file must still
// give way to a new, empty one.
TEST(DescriptionsIgnore, NothingDescribedGivesAnEmptyFile) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("README.TXT", "readme");
    b.put("descript.ion", crlf_lines({"README.TXT Read me"}));
    fs::permissions(b.archives() / "descript.ion", static_cast<fs::perms>(0444));
    auto r = b.run({"-i"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(b.exists("descript.ion"));
    EXPECT_EQ(b.get("descript.ion"), "");
    // The read-only 0444 gains the owner's write bit and becomes 0644, with -i as well. Both sides
    // are masked, so that only the bits this platform can hold are compared.
    EXPECT_EQ(test::mode_bits(b.archives() / "descript.ion") & test::held_mode_bits,
              0644u & test::held_mode_bits);
    EXPECT_EQ(description_entries(b), std::vector<std::string>{"descript.ion"});
}

// ---------------------------------------------------------------------------
// Date stamping

constexpr std::time_t own_time = 700000000;       // 1992: the archives' own date
constexpr std::time_t future_access = 1900000000; // 2030: no read moves it back

// Archives of every kind that the stamping phase tells apart; each member has
// a date of its own.
void put_stamping_directory(const Brisko& b) {
    // Both runs of the stamping test start from this same directory. The order matters: files are
    // written first, then dated, since writing would renew their dates, and RO.ZIP is made
    // read-only last.
    b.write_ini("standin ZIP\n");
    // An odd second, which a two-second resolution cannot hold.
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n", {mtime_directive(800000001)}));
    b.put("NODIZ.ZIP", "no member here");
    // Has an old line below, so it is not unpacked; the date 810000000 must turn up nowhere.
    b.put("OLD.ZIP", standin_archive("Never read\r\n", {mtime_directive(810000000)}));
    b.put("DISK1.ZIP", standin_archive("Disk one\r\nMore\r\n", {mtime_directive(820000000)}));
    b.put("DISK2.ZIP", standin_archive("Disk two\r\nMore\r\n", {mtime_directive(830000002)}));
    b.put("EMPTY.ZIP", standin_archive("", {mtime_directive(840000000)}));
    b.put("RO.ZIP", standin_archive("Read only\r\n", {mtime_directive(850000000)}));
    // Lies outside the archives directory, so the run can reach it only through LINK.ZIP.
    test::write_file(b.root() / "linked.zip",
                     standin_archive("Linked\r\n", {mtime_directive(860000000)}));
    if (test::symbolic_links)
        fs::create_symlink(b.root() / "linked.zip", b.archives() / "LINK.ZIP");
    // Spelled in lower case, and still the line of OLD.ZIP.
    b.put("descript.ion", crlf_lines({"old.zip Described before"}));
    // All get the same known date, so that any stamp shows as a difference from own_time.
    for (const char* name :
         {"GAME1.ZIP", "NODIZ.ZIP", "OLD.ZIP", "DISK1.ZIP", "DISK2.ZIP", "EMPTY.ZIP", "RO.ZIP"})
        test::set_times(b.archives() / name, future_access, own_time);
    // Dated by its own path, not through the link, which not every platform has.
    test::set_times(b.root() / "linked.zip", future_access, own_time);
    fs::permissions(b.archives() / "RO.ZIP", static_cast<fs::perms>(0444));
}

// Takes a full path, as linked.zip is not in the archives directory; the overload below takes the
// name of an archive there.
std::time_t mtime_of(const fs::path& path) {
    return test::modification_time(path);
}

std::time_t mtime_of(const Brisko& b, const std::string& name) {
    return mtime_of(b.archives() / name);
}

// Runs the same directory twice over, once with -t and once without, so that dates which change
// can be put down to the option, while descriptions and unpacking have to agree.
TEST(DescriptionsStamping, ArchivesTakeTheirMembersDateOnlyWithTouch) {
    Brisko touched;
    put_stamping_directory(touched);
    auto r = touched.run({"-t"});
    EXPECT_EQ(r.status, 0) << r.out;

    // Two-second resolution: the odd second is rounded down.
    EXPECT_EQ(mtime_of(touched, "GAME1.ZIP"), 800000000);
    // No member came out, so there is no date to take.
    EXPECT_EQ(mtime_of(touched, "NODIZ.ZIP"), own_time);
    // Its description came from the old file, so its member was not looked at.
    EXPECT_EQ(mtime_of(touched, "OLD.ZIP"), own_time);
    // A later series member was unpacked as well and is stamped the same way.
    EXPECT_EQ(mtime_of(touched, "DISK1.ZIP"), 820000000);
    EXPECT_EQ(mtime_of(touched, "DISK2.ZIP"), 830000002);
    // An empty member still makes a real description.
    EXPECT_EQ(mtime_of(touched, "EMPTY.ZIP"), 840000000);
    // The owner's write bit is clear (on Windows, the R attribute is set):
    // skipped, even for root.
    EXPECT_EQ(mtime_of(touched, "RO.ZIP"), own_time);
    // Stamping must not lift the write protection either, not even to put it back later.
    EXPECT_EQ(test::mode_bits(touched.archives() / "RO.ZIP") & test::held_mode_bits,
              0444u & test::held_mode_bits);
    // A link is not followed to stamp its target.
    EXPECT_EQ(mtime_of(touched.root() / "linked.zip"), own_time);
    // Checked only where the platform keeps access times apart from modification times.
    if (test::separate_access_times) {
        // Only the modification time is set.
        EXPECT_EQ(test::access_time(touched.archives() / "GAME1.ZIP"), future_access);
        EXPECT_EQ(test::access_time(touched.archives() / "DISK2.ZIP"), future_access);
    }

    // The control run, on a directory of its own, since the first one is already stamped and
    // described.
    Brisko plain;
    put_stamping_directory(plain);
    r = plain.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* name :
         {"GAME1.ZIP", "NODIZ.ZIP", "OLD.ZIP", "DISK1.ZIP", "DISK2.ZIP", "EMPTY.ZIP", "RO.ZIP"})
        EXPECT_EQ(mtime_of(plain, name), own_time) << name;
    EXPECT_EQ(mtime_of(plain.root() / "linked.zip"), own_time);

    // Both runs unpacked the same archives and wrote the same lines.
    EXPECT_EQ(unpacked(touched), unpacked(plain));
    // Makes the check of the plain run's bytes below hold for the -t run as well.
    EXPECT_EQ(touched.get("descript.ion"), plain.get("descript.ion"));
    // Listed in name order, as the file is written. DISK1.ZIP shows both lines of its member, but
    // DISK2.ZIP, a later disk of the same series, only its first.
    std::vector<std::string> lines{fresh("DISK1.ZIP", "Disk one") + cell("More"),
                                   fresh("DISK2.ZIP", "Disk two"), "EMPTY.ZIP " + cell(""),
                                   fresh("GAME1.ZIP", "Fresh text")};
    // An archive behind a link is unpacked and described like the others, though its target is not
    // stamped.
    if (test::symbolic_links) lines.push_back(fresh("LINK.ZIP", "Linked"));
    lines.insert(lines.end(), {"NODIZ.ZIP " + placeholder, "OLD.ZIP Described before",
                               fresh("RO.ZIP", "Read only")});
    EXPECT_EQ(plain.get("descript.ion"), crlf_lines(lines));
}

struct ZoneCase : test::Labelled<ZoneCase> {
    // A POSIX TZ value, whose number counts hours west of Greenwich: EST5 is five hours behind
    // UTC, JST-9 nine hours ahead.
    std::string zone;
    // The member's date before the run, in UTC seconds whatever the zone.
    std::time_t member;
    // The date the archive must have afterwards, in UTC seconds too.
    std::time_t stamped;
};

class DescriptionsStampingZone : public ::testing::TestWithParam<ZoneCase> {};

// The member's time is taken and set as local time, clamped into the DOS
// range there: 1980-01-01 00:00 in New York is five hours after it in UTC.
TEST_P(DescriptionsStampingZone, StampsInLocalTime) {
    const ZoneCase& c = GetParam();
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n", {mtime_directive(c.member)}));
    // Differs from every expected stamp, so an archive left unstamped fails the case.
    test::set_times(b.archives() / "GAME1.ZIP", own_time, own_time);
    // The zone is handed to the run; the expected times are given in UTC.
    auto r = b.run({"-t"}, {{"TZ", c.zone}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mtime_of(b, "GAME1.ZIP"), c.stamped);
}

// A function and not a plain list, because the rows depend on whether TZ sets the zone here. The
// UTC rows cover rounding and both ends of the DOS range: 0 is 1970 and moves up to 1980, while
// 2112 moves down to 2107-12-31 23:59:58, the last even second of that year.
std::vector<ZoneCase> zone_cases() {
    std::vector<ZoneCase> cases{ZoneCase{"utc_odd_second", "UTC0", 800000001, 800000000},
                                ZoneCase{"utc_before_1980", "UTC0", 0, utc(1980, 1, 1, 0, 0, 0)},
                                ZoneCase{"utc_after_2107", "UTC0", utc(2112, 8, 1, 0, 0, 0),
                                         utc(2107, 12, 31, 23, 59, 58)}};
    // Wine takes its time zone from its prefix, not from TZ: there the run's
    // zone is the one the prefix was made in, and the other zones are left to
    // the platform tests of local time.
    if (!test::zone_from_tz) return cases;
    // These tell a clamp in local time from one in UTC. 1980-01-01 03:00 UTC is within range on
    // the UTC clock, but with EST5 it is still 22:00 on 1979-12-31, so it moves to local midnight,
    // 05:00 UTC. At the other end, 23:59:58 on the last day of 2107 with JST-9 is 14:59:58 UTC.
    const std::vector<ZoneCase> zoned{
        ZoneCase{"west_odd_second", "EST5", 800000001, 800000000},
        ZoneCase{"east_even_second", "JST-9", 800000002, 800000002},
        ZoneCase{"west_before_1980", "EST5", 0, utc(1980, 1, 1, 5, 0, 0)},
        ZoneCase{"west_new_year_1980_on_the_utc_clock", "EST5", utc(1980, 1, 1, 3, 0, 0),
                 utc(1980, 1, 1, 5, 0, 0)},
        ZoneCase{"east_after_2107", "JST-9", utc(2112, 8, 1, 0, 0, 0),
                 utc(2107, 12, 31, 14, 59, 58)}};
    cases.insert(cases.end(), zoned.begin(), zoned.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptionsStampingZone, ::testing::ValuesIn(zone_cases()),
                         test::by_label);

// ---------------------------------------------------------------------------
// A second run, a large directory

// What one run writes, the next reads back: nothing is unpacked again and the
// same bytes come out, placeholder lines and quoted names included.
TEST(DescriptionsRunTwice, SecondRunUnpacksNothingAndWritesTheSameBytes) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("GAME1.ZIP", standin_archive("Fresh text\r\n"));
    // Gets the placeholder, which the second run must take as a description and not as a reason to
    // try again.
    b.put("NODIZ.ZIP", "no member here");
    b.put("DISK1.ZIP", standin_archive("Disk one\r\nMore\r\n"));
    b.put("DISK2.ZIP", standin_archive("Disk two\r\nMore\r\n"));
    // The text starts with a blank, which the new file holds as the byte FF, so the line still has
    // just one blank after the name.
    b.put("Long name.zip", standin_archive(" Long one\r\n"));
    b.put("a,b.zip", standin_archive("Comma\r\n"));
    b.put("README.TXT", "readme");
    // The second blank is part of the description and has to survive both runs.
    b.put("descript.ion", crlf_lines({"readme.txt  Read me"}));

    // With -t, so that the second run meets archives whose dates the first one has changed.
    auto first = b.run({"-t"});
    EXPECT_EQ(first.status, 0) << first.out;
    const std::string written = b.get("descript.ion");
    EXPECT_EQ(written,
              crlf_lines({fresh("DISK1.ZIP", "Disk one") + cell("More"),
                          fresh("DISK2.ZIP", "Disk two"), fresh("GAME1.ZIP", "Fresh text"),
                          "\"Long name.zip\" " + cell("\xFFLong one"), "NODIZ.ZIP " + placeholder,
                          "README.TXT  Read me", "\"a,b.zip\" " + cell("Comma")}));
    // Six archives, one call each; README.TXT has no row in brisko.ini.
    const std::size_t calls = b.standin_calls().size();
    EXPECT_EQ(calls, 6u);

    auto second = b.run({"-t"});
    EXPECT_EQ(second.status, 0) << second.out;
    // The calls of both runs add up in one record, so an unchanged count means that the second run
    // made none.
    EXPECT_EQ(b.standin_calls().size(), calls);
    EXPECT_EQ(b.get("descript.ion"), written);
}

TEST(DescriptionsLargeDirectory, ReadsThirtyThousandDescribedFiles) {
    // At most 100000: a sixth digit would make the padding length in name wrap around.
    constexpr int count = test::large_directory_files;
    Brisko b;
    b.write_ini("standin ZIP\n");
    // Pads to five digits, 7 giving F00007.TXT, so that order by name is also order by number.
    auto name = [](int i) {
        std::string digits = std::to_string(i);
        return "F" + std::string(5 - digits.size(), '0') + digits + ".TXT";
    };
    std::string old;
    std::string expected;
    for (int i = 0; i < count; ++i) {
        std::string upper = name(i);
        test::write_file(b.archives() / upper, "");
        // Built in rising order, which is the sorted order the new file must have.
        expected += upper + " Description " + std::to_string(i) + "\r\n";
    }
    // The old file in reverse order and lower case: every line still finds
    // its file, and the new file comes out sorted by name.
    for (int i = count - 1; i >= 0; --i) {
        std::string lower = name(i);
        // Turns F00007.TXT into f00007.txt. The cast to unsigned char is needed because tolower is
        // undefined for negative values other than EOF.
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        old += lower + " Description " + std::to_string(i) + "\r\n";
    }
    // Names no file of the directory, so it must be missing from the new file.
    old += "GONE.TXT Gone\r\n";
    b.put("descript.ion", old);

    auto r = b.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.get("descript.ion"), expected);
}

} // namespace
} // namespace brisko
