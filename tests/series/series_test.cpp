// Unit tests of the name order, the sort and the series walk.
#include "series/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace brisko {
namespace {

FileRecord record(std::string name, bool to_unpack = true) {
    FileRecord r;
    r.name = std::move(name);
    r.state = to_unpack ? RecordState::to_unpack : RecordState::listed;
    return r;
}

int compare(const std::string& left, const std::string& right) {
    return compare_names(record(left), record(right));
}

std::vector<FileRecord> records_of(const std::vector<std::string>& names) {
    std::vector<FileRecord> records;
    for (const auto& name : names)
        records.push_back(record(name));
    return records;
}

std::vector<std::string> names_of(const std::vector<FileRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records)
        names.push_back(r.name);
    return names;
}

// ---------------------------------------------------------------------------
// The name order

struct PairCase {
    std::string left;
    std::string right;
    int expected;
};

TEST(CompareNames, OrdersEachPairByWhatDecidesIt) {
    const std::vector<PairCase> cases = {
        {"DISK2.ZIP", "DISK10.ZIP", -1}, // equal stems, numbers by value
        {"DISK10.ZIP", "DISK2.ZIP", +1},
        {"A.ZIP", "B.ARJ", -1},       // unnumbered: full names
        {"SAME.ZIP", "SAME.ARJ", +1}, // the extension decides
        {"FOO.ZIP", "FOO1.ZIP", -1},  // one unnumbered: '.' before '1'
        {"FOO1.ZIP", "FOO.ZIP", +1},
        {"DISK1.ZIP", "DISK1.ARJ", 0},  // numbered: extensions not looked at
        {"DISK01.ZIP", "DISK1.ZIP", 0}, // leading zeros
        {"DISK007.ZIP", "DISK7.ZIP", 0},
        {"10.ZIP", "9.ZIP", +1},      // empty stems
        {"X9.ZIP", "Y1.ZIP", -1},     // the stems decide first
        {"README", "README.TXT", -1}, // the shorter name first
        {"DISK2", "DISK10.ZIP", -1},  // no extension is still numbered
        {"V1.2", "V1.10", 0},         // cut at the last dot: V1 and V1
        // Bytes are unsigned and case is not folded.
        {"\xE9.ZIP", "Z.ZIP", +1},
        {"a.ZIP", "B.ZIP", +1},
        {"DISK\xB9.ZIP", "DISK9.ZIP", +1}, // 0xB9 is no digit
        // Numbers of any length compare by value.
        {"DISK4294967296.ZIP", "DISK1.ZIP", +1},
        {"DISK18446744073709551617.ZIP", "DISK2.ZIP", +1},
        {"DISK99999999999999999999.ZIP", "DISK100000000000000000000.ZIP", -1},
        {"DISK000000000000000000000012.ZIP", "DISK12.ZIP", 0},
        {"DISK123456789012345678901.ZIP", "DISK123456789012345678902.ZIP", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left + " vs " + c.right);
        EXPECT_EQ(compare(c.left, c.right), c.expected);
        EXPECT_EQ(compare(c.right, c.left), -c.expected);
    }
}

TEST(CountTrailingDigits, CountsOnlyTheAsciiDigitsAtTheEnd) {
    EXPECT_EQ(count_trailing_digits(""), 0);
    EXPECT_EQ(count_trailing_digits("DISK"), 0);
    EXPECT_EQ(count_trailing_digits("DISK007"), 3);
    EXPECT_EQ(count_trailing_digits("123"), 3);
    EXPECT_EQ(count_trailing_digits("A1B22"), 2);
    EXPECT_EQ(count_trailing_digits("A1\xB9"), 0);
    EXPECT_EQ(count_trailing_digits(std::string(40, '7')), 40);
}

TEST(SortRecords, PutsNumbersInValueOrderAndTheRestInByteOrder) {
    const std::vector<std::string> input = {"DISK10.ZIP", "DISK2.ZIP",  "DISK1.ZIP", "DISK.ZIP",
                                            "DISKA.ZIP",  "README.TXT", "DISK3.ARJ"};
    const std::vector<std::string> expected = {"DISK.ZIP",   "DISK1.ZIP", "DISK2.ZIP", "DISK3.ARJ",
                                               "DISK10.ZIP", "DISKA.ZIP", "README.TXT"};
    for (auto sort : {&sort_records, &merge_sort_records, &insertion_sort_records}) {
        auto records = records_of(input);
        sort(records);
        EXPECT_EQ(names_of(records), expected);
    }
}

TEST(SortRecords, LongNamesSortAsTheirComparisonSays) {
    // Stems and numbers past the 255th byte: the sort must read the same
    // places as compare_names does.
    const std::string stem(270, 'S');
    const std::vector<std::string> input = {stem + "10.ZIP", stem + "9.ZIP",
                                            std::string(300, 'A') + "7", stem + "0011.ZIP",
                                            stem + std::string(40, '0') + "3.ZIP"};
    const std::vector<std::string> expected = {std::string(300, 'A') + "7",
                                               stem + std::string(40, '0') + "3.ZIP",
                                               stem + "9.ZIP", stem + "10.ZIP", stem + "0011.ZIP"};
    for (auto sort : {&sort_records, &merge_sort_records, &insertion_sort_records}) {
        auto records = records_of(input);
        sort(records);
        EXPECT_EQ(names_of(records), expected);
    }
}

TEST(SortRecords, KeepsNamesOfEqualRankInDirectoryOrder) {
    const std::vector<std::vector<std::string>> inputs = {
        {"DISK1.ZIP", "B.ZIP", "DISK1.ARJ", "A.ZIP"},
        {"DISK1.ARJ", "B.ZIP", "DISK1.ZIP", "A.ZIP"},
        {"DISK01.ZIP", "DISK1.ZIP", "DISK001.ZIP"},
        {"DISK001.ZIP", "DISK1.ZIP", "DISK01.ZIP"},
    };
    for (const auto& input : inputs) {
        auto records = records_of(input);
        sort_records(records);
        std::vector<std::string> numbered;
        for (const auto& name : names_of(records))
            if (name.rfind("DISK", 0) == 0) numbered.push_back(name);
        std::vector<std::string> in_directory_order;
        for (const auto& name : input)
            if (name.rfind("DISK", 0) == 0) in_directory_order.push_back(name);
        EXPECT_EQ(numbered, in_directory_order);
    }
}

// ---------------------------------------------------------------------------
// The sort under random names

// A name from a small alphabet that makes collisions, numbered names, several
// dots and bytes above 0x7F common.
std::string random_name(std::mt19937& random) {
    static const std::string alphabet = "AAB0129.._- \xE9\xFF";
    std::uniform_int_distribution<std::size_t> length(1, 6);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name;
    for (std::size_t n = length(random); n > 0; --n)
        name += alphabet[pick(random)];
    return name;
}

// True when "sorts no later than" is transitive on the set, so that one
// stable sorted order exists.
bool is_consistent(const std::vector<FileRecord>& set) {
    for (const auto& a : set)
        for (const auto& b : set) {
            if (compare_names(a, b) > 0) continue;
            for (const auto& c : set)
                if (compare_names(b, c) <= 0 && compare_names(a, c) > 0) return false;
        }
    return true;
}

using SortFunction = void (*)(std::vector<FileRecord>&);

class SortProperty : public ::testing::TestWithParam<SortFunction> {};

TEST_P(SortProperty, EndsKeepsEveryRecordAndSortsConsistentSetsStably) {
    constexpr int set_count = 2000;
    constexpr std::size_t set_size_max = 10;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> set_size(0, set_size_max);
    std::uniform_int_distribution<int> repeat(0, 3);
    int consistent_sets = 0;
    int inconsistent_sets = 0;
    for (int s = 0; s < set_count; ++s) {
        std::vector<FileRecord> input;
        for (std::size_t n = set_size(random); n > 0; --n) {
            // Every fourth name repeats one already in the set.
            std::string name = !input.empty() && repeat(random) == 0
                                   ? input[random() % input.size()].name
                                   : random_name(random);
            input.push_back(record(name));
            input.back().archiver = static_cast<std::int32_t>(input.size() - 1);
        }
        auto output = input;
        GetParam()(output);

        ASSERT_EQ(output.size(), input.size());
        std::vector<bool> seen(input.size());
        for (const auto& r : output) {
            auto tag = static_cast<std::size_t>(r.archiver);
            ASSERT_LT(tag, input.size());
            ASSERT_FALSE(seen[tag]);
            seen[tag] = true;
            ASSERT_EQ(r.name, input[tag].name);
        }

        if (!is_consistent(input)) {
            ++inconsistent_sets;
            continue;
        }
        ++consistent_sets;
        for (std::size_t i = 0; i < output.size(); ++i)
            for (std::size_t j = i + 1; j < output.size(); ++j) {
                int order = compare_names(output[i], output[j]);
                ASSERT_LE(order, 0) << output[i].name << " before " << output[j].name;
                if (order == 0) {
                    ASSERT_LT(output[i].archiver, output[j].archiver);
                }
            }
    }
    // The generator must reach both kinds of set for the test to mean much.
    EXPECT_GT(consistent_sets, set_count / 4);
    EXPECT_GT(inconsistent_sets, set_count / 100);
}

INSTANTIATE_TEST_SUITE_P(EverySort, SortProperty,
                         ::testing::Values(&sort_records, &merge_sort_records,
                                           &insertion_sort_records));

TEST(SortRecords, KeepsEveryRecordOfANonTransitiveSetInEveryInputOrder) {
    std::vector<std::string> names = {"A2.ZIP", "A10.ZIP", "A1X.ZIP"};
    // The three beat each other in a circle.
    ASSERT_LT(compare("A2.ZIP", "A10.ZIP"), 0);
    ASSERT_LT(compare("A10.ZIP", "A1X.ZIP"), 0);
    ASSERT_LT(compare("A1X.ZIP", "A2.ZIP"), 0);
    std::sort(names.begin(), names.end());
    do {
        auto records = records_of(names);
        sort_records(records);
        auto sorted = names_of(records);
        std::sort(sorted.begin(), sorted.end());
        auto expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    } while (std::next_permutation(names.begin(), names.end()));
}

// ---------------------------------------------------------------------------
// The successor test

struct SuccessorCase {
    std::string later;
    std::string earlier;
    bool expected;
};

TEST(IsSuccessor, TellsNumberedAndLetteredSuccessors) {
    const std::string long_stem(240, 'Q');
    const std::string cafe = "CAF\xE9";
    const std::vector<SuccessorCase> cases = {
        {"DISK2.ZIP", "DISK1.ZIP", true},
        {"DISK2.ARJ", "DISK1.ZIP", true}, // extensions play no part
        {"DISK3.ZIP", "DISK1.ZIP", false},
        {"DISK1.ZIP", "DISK1.ZIP", false},
        {"DISK10.ZIP", "DISK09.ZIP", true},
        {"DISK10.ZIP", "DISK9.ZIP", true},
        {"GAME1.ZIP", "GAME.ZIP", true},   // an unnumbered earlier name is 0
        {"GAME.ZIP", "GAME0.ZIP", false},  // an unnumbered later name never
        {"DISK2.ZIP", "disk1.zip", false}, // numbered stems are not folded
        {"FILEB.ZIP", "FILEA.ZIP", true},
        {"FILEB.ZIP", "filea.ZIP", true}, // lettered base names are folded...
        {"my_fileb.zip", "MY_FILEA.zip", true},
        {"FILEB.zip", "FILEA.ZIP", false}, // ...their extensions are not
        {"FILEB.ZIP", "FILEA.zip", false},
        {"FILEZ.ZIP", "FILEY.ZIP", true},
        {"FILEA.ZIP", "FILE9.ZIP", false},
        {"PARTB.ARJ", "PARTA.ZIP", false},
        {"ARCHIVE.A02", "ARCHIVE.A01", false}, // a base name never continues itself
        {"ARCHIVE.ARJ", "ARCHIVE.A02", false},
        {"B", "A", true},
        {"FILE_.ZIP", "FILE^.ZIP", false},                // a last byte that reads as 0
        {cafe + "B.ZIP", cafe + "A.ZIP", true},           // 0xE9 is no base-36 digit
        {long_stem + "B.ZIP", long_stem + "A.ZIP", true}, // a long name fits whole
        // Names that show the base-36 reading at work. MY_FILEB: "_FILEB" reads 0,
        // so five places step and FILEB becomes FILEA.
        {"MY_FILEB.ZIP", "MY_FILEA.ZIP", true},
        // WIN-B: "-B" reads as a negative number, so all five places step;
        // the reading stops at the hyphen and WIN becomes WIM, rebuilt WIM-B.
        {"WIN-B.ZIP", "WIN-A.ZIP", false},
        {"WIN-B.ZIP", "WIM-B.ZIP", true},
        // AB0CDEFG: 0CDEFG minus one loses its leading zero, and the rebuilt
        // name takes the G back from the later name: ABCDEFFG.ZIP.
        {"AB0CDEFG.ZIP", "AB0CDEFF.ZIP", false},
        {"AB0CDEFG.ZIP", "ABCDEFFG.ZIP", true},
        // A blank before the last letter is skipped as white space, so the
        // whole "FILE B" reads as FILE, which steps to FILD.
        {"FILE B.ZIP", "FILE A.ZIP", false},
        {"FILE B.ZIP", "FILD B.ZIP", true},
        // A minus negates modulo 2^32: -ABC minus one is 1Z13RNR in base 36,
        // seven places for four, so the rebuilt name takes the P of ZIP back.
        {"-ABC.ZIP", "1z13rnrp", true},
        // Long numbers step by value.
        {"DISK100000000000000000000.ZIP", "DISK99999999999999999999.ZIP", true},
        {"DISK18446744073709551617.ZIP", "DISK18446744073709551616.ZIP", true},
        {"DISK18446744073709551616.ZIP", "DISK18446744073709551614.ZIP", false},
        {"DISK00000000000000000020.ZIP", "DISK19.ZIP", true},
        {"DISK12345678901234567900.ZIP", "DISK12345678901234567899.ZIP", true},
        {"DISK12345678901234567901.ZIP", "DISK12345678901234567899.ZIP", false},
        {"DISK4294967296.ZIP", "DISK4294967295.ZIP", true},
        {"DISK1.ZIP", "DISK4294967296.ZIP", false}, // no 32-bit wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later + " after " + c.earlier);
        EXPECT_EQ(is_successor(split_names(c.earlier, c.later)), c.expected);
    }
}

// ---------------------------------------------------------------------------
// The series walk

// A name ending in '*' stands for a record that is not to be unpacked.
RunState state_of(const std::vector<std::string>& names, bool include_last) {
    RunState state;
    state.include_last = include_last;
    for (std::string name : names) {
        bool to_unpack = name.back() != '*';
        if (!to_unpack) name.pop_back();
        state.records.push_back(record(name, to_unpack));
    }
    return state;
}

std::vector<std::string> brief_names(const RunState& state) {
    std::vector<std::string> names;
    for (const auto& r : state.records)
        if (r.brief) names.push_back(r.name);
    return names;
}

struct SeriesCase {
    std::vector<std::string> sorted_names;
    std::vector<std::string> brief;              // include_last 0
    std::vector<std::string> brief_include_last; // include_last 1
};

const std::vector<SeriesCase> series_cases = {
    {{"DISK1.ZIP", "DISK2.ZIP", "DISK3.ZIP"}, {"DISK2.ZIP", "DISK3.ZIP"}, {"DISK2.ZIP"}},
    {{"DISK1.ZIP", "DISK2.ZIP", "DISK3.ZIP", "DISK4.ZIP"},
     {"DISK2.ZIP", "DISK3.ZIP", "DISK4.ZIP"},
     {"DISK2.ZIP", "DISK3.ZIP"}},
    {{"FILEA.ZIP", "FILEB.ZIP", "FILEC.ZIP"}, {"FILEB.ZIP", "FILEC.ZIP"}, {"FILEB.ZIP"}},
    {{"VOLUMEA.ZIP", "VOLUMEB.ZIP"}, {"VOLUMEB.ZIP"}, {}},
    {{"FILEY.ZIP", "FILEZ.ZIP"}, {"FILEZ.ZIP"}, {}},
    {{"A.ZIP", "B.ZIP"}, {"B.ZIP"}, {}},
    {{"DISK1.ZIP", "DISK3.ZIP"}, {}, {}},
    {{"DISK1.ZIP", "DISK2.ZIP", "DISK3.ZIP", "DISK5.ZIP", "DISK6.ZIP"},
     {"DISK2.ZIP", "DISK3.ZIP", "DISK6.ZIP"},
     {"DISK2.ZIP"}},
    {{"DISK1.ZIP", "DISK2.ZIP*", "DISK3.ZIP"}, {"DISK3.ZIP"}, {}},
    {{"DISK1.ZIP*", "DISK2.ZIP", "DISK3.ZIP"}, {"DISK2.ZIP", "DISK3.ZIP"}, {"DISK2.ZIP"}},
    {{"DISK1.ZIP", "DISK2.ZIP", "DISK3.ZIP*"}, {"DISK2.ZIP"}, {}},
    {{"DISK1.TXT*", "DISK2.ZIP"}, {"DISK2.ZIP"}, {}},
    {{"GAME.ZIP", "GAME1.ZIP", "GAME2.ZIP"}, {"GAME1.ZIP", "GAME2.ZIP"}, {"GAME1.ZIP"}},
    {{"DISK09.ZIP", "DISK10.ZIP"}, {"DISK10.ZIP"}, {}},
    {{"DISK1.ZIP", "DISK2.ARJ"}, {"DISK2.ARJ"}, {}},
    {{"PARTA.ZIP", "PARTB.ARJ"}, {}, {}},
    {{"FILE9.ZIP", "FILEA.ZIP"}, {}, {}},
    {{"ARCHIVE.A01", "ARCHIVE.A02", "ARCHIVE.ARJ"}, {}, {}},
    {{"MY_FILEA.ZIP", "MY_FILEB.ZIP"}, {"MY_FILEB.ZIP"}, {}},
    {{"WIN-A.ZIP", "WIN-B.ZIP"}, {}, {}},
    {{"AB0CDEFF.ZIP", "AB0CDEFG.ZIP"}, {}, {}},
    {{"DISK1.ZIP"}, {}, {}},
    {{}, {}, {}},
};

TEST(MarkSeries, MarksTheLaterMembersOfEachRun) {
    for (const auto& c : series_cases)
        for (bool include_last : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.sorted_names) +
                         (include_last ? " with -l" : ""));
            RunState state = state_of(c.sorted_names, include_last);
            mark_series(state);
            EXPECT_EQ(brief_names(state), include_last ? c.brief_include_last : c.brief);
        }
}

TEST(SortAndMarkSeries, SortsBeforeItMarks) {
    for (const auto& c : series_cases)
        for (bool include_last : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.sorted_names) +
                         (include_last ? " with -l" : ""));
            auto reversed = c.sorted_names;
            std::reverse(reversed.begin(), reversed.end());
            RunState state = state_of(reversed, include_last);
            sort_and_mark_series(state);
            RunState sorted = state_of(c.sorted_names, include_last);
            EXPECT_EQ(names_of(state.records), names_of(sorted.records));
            EXPECT_EQ(brief_names(state), include_last ? c.brief_include_last : c.brief);
        }
}

TEST(SortAndMarkSeries, LeavesTheDirectoryOrderAloneWithProcessAll) {
    const std::vector<std::string> names = {"DISK3.ZIP", "DISK1.ZIP", "DISK2.ZIP", "DISK4.ZIP"};
    RunState state = state_of(names, false);
    state.process_all = true;
    sort_and_mark_series(state);
    EXPECT_EQ(names_of(state.records), names);
    EXPECT_TRUE(brief_names(state).empty());
}

} // namespace
} // namespace brisko
