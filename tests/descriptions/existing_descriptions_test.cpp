// Reading old descript.ion lines into the records, and the lines the writer
// makes from them: name tokens, quoted long names, the first matching record,
// and what a line written today reads back as.
#include <gtest/gtest.h>

#include <optional>

#include "descriptions/descriptions.h"
#include "e2e.h"
#include "platform/platform.h"

namespace brisko {
namespace {

FileRecord make_record(const std::string& name, bool to_unpack) {
    FileRecord record;
    record.name = name;
    record.state = to_unpack ? RecordState::to_unpack : RecordState::listed;
    record.archiver = to_unpack ? 3 : 0;
    record.stamp = {0x1234, 0x2345};
    return record;
}

// A directory as the scan leaves it: two names that fold to the same text,
// a long name with a blank, one with a comma, and one with a code page 437
// letter, which matches only itself.
RunState directory_state() {
    RunState state;
    state.records = {make_record("GAME1.ZIP", true),     make_record("README.TXT", false),
                     make_record("Long name.zip", true), make_record("game1.zip", true),
                     make_record("a,b.txt", false),      make_record("\x82t\x82.txt", false)};
    return state;
}

struct LineCase {
    std::string label;
    std::string line;
    std::optional<std::size_t> record; ///< the record that takes the line
    std::string description;
};

class DescriptionsLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DescriptionsLineTest, GivesTheFirstMatchingRecordItsDescription) {
    const LineCase& c = GetParam();
    RunState state = directory_state();
    const RunState before = directory_state();
    NameIndex index(state.records);
    apply_description_line(state, index, c.line);
    for (std::size_t i = 0; i < state.records.size(); ++i) {
        const FileRecord& record = state.records[i];
        SCOPED_TRACE(record.name);
        bool takes = c.record == i;
        EXPECT_EQ(record.description, takes ? c.description : "");
        EXPECT_EQ(record.state, takes ? RecordState::described : before.records[i].state);
        // The reader sets the description and makes the record described,
        // nothing else.
        EXPECT_EQ(record.stamp, before.records[i].stamp);
        EXPECT_EQ(record.archiver, before.records[i].archiver);
        EXPECT_EQ(record.brief, before.records[i].brief);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DescriptionsLineTest,
    ::testing::Values(
        LineCase{"mixed_case_name", "Game1.Zip Old text\n", 0, "Old text\n"},
        LineCase{"upper_case_name_takes_first_of_two", "GAME1.ZIP Old text\n", 0, "Old text\n"},
        LineCase{"name_without_blank", "GAME1.ZIP\n", std::nullopt, ""},
        LineCase{"blank_description", "GAME1.ZIP \n", 0, "\n"},
        LineCase{"leading_blank", " GAME1.ZIP Old\n", std::nullopt, ""},
        LineCase{"empty_line", "\n", std::nullopt, ""},
        LineCase{"last_line_without_line_feed", "GAME1.ZIP Old", 0, "Old\n"},
        // At the end of a file that does not end in a line feed, a bare name
        // is a whole token: it matches, and its description is a line feed.
        LineCase{"bare_name_at_end_of_file", "GAME1.ZIP", 0, "\n"},
        LineCase{"second_blank_kept", "GAME1.ZIP  Two blanks\n", 0, " Two blanks\n"},
        LineCase{"bytes_kept", "GAME1.ZIP \xC4\xCD\t~\xFF\n", 0, "\xC4\xCD\t~\xFF\n"},
        LineCase{"non_archive", "README.TXT Read me\n", 1, "Read me\n"},
        LineCase{"missing_file", "GONE.ZIP Gone\n", std::nullopt, ""},
        LineCase{"quoted_long_name", "\"Long name.zip\" Long one\n", 2, "Long one\n"},
        LineCase{"quoted_name_folded", "\"LONG NAME.ZIP\" Long one\n", 2, "Long one\n"},
        LineCase{"quoted_name_second_blank_kept", "\"Long name.zip\"  Two\n", 2, " Two\n"},
        LineCase{"quoted_name_missing_file", "\"Gone name.zip\" Gone\n", std::nullopt, ""},
        LineCase{"quote_never_closed", "\"Long name.zip Long one\n", std::nullopt, ""},
        LineCase{"empty_quotes", "\"\" Nothing\n", std::nullopt, ""},
        LineCase{"quoted_short_name", "\"GAME1.ZIP\" Old\n", 0, "Old\n"},
        LineCase{"unquoted_long_name", "Long name.zip Long one\n", std::nullopt, ""},
        LineCase{"comma_name_unquoted", "a,b.txt Comma\n", 4, "Comma\n"},
        LineCase{"comma_name_quoted", "\"a,b.txt\" Comma\n", 4, "Comma\n"},
        LineCase{"cp437_letter_exact", "\x82T\x82.TXT Accent\n", 5, "Accent\n"},
        LineCase{"cp437_letter_not_folded", "\x90t\x90.txt Accent\n", std::nullopt, ""},
        LineCase{"token_longer_than_any_name", std::string(300, 'A') + " x\n", std::nullopt, ""}),
    [](const auto& info) { return info.param.label; });

TEST(DescriptionsLine, LaterLineForTheSameFileWins) {
    RunState state = directory_state();
    NameIndex index(state.records);
    apply_description_line(state, index, "GAME1.ZIP First\n");
    apply_description_line(state, index, "Game1.zip Second\n");
    EXPECT_EQ(state.records[0].description, "Second\n");
    EXPECT_EQ(state.records[3].description, "");
    EXPECT_EQ(state.records[3].state, RecordState::to_unpack);
}

TEST(DescriptionsNameIndex, GivesTheFirstRecordOfAFoldedName) {
    std::vector<FileRecord> records = {make_record("b.zip", true), make_record("GAME1.ZIP", true),
                                       make_record("game1.zip", true),
                                       make_record("Game1.Zip", true)};
    NameIndex index(records);
    EXPECT_EQ(index.find("gAME1.zIP"), 1);
    EXPECT_EQ(index.find("B.ZIP"), 0);
    EXPECT_EQ(index.find("GAME1.ZI"), std::nullopt);
    EXPECT_EQ(index.find(""), std::nullopt);
    EXPECT_EQ(NameIndex({}).find("GAME1.ZIP"), std::nullopt);
}

// A line written by a DOS program names a long file by the short name the
// file system keeps for it: the line belongs to that file, whose line is
// written back with its own name. A file's own name still wins over
// another file's short name, and a short name is folded like a name.
TEST(DescriptionsNameIndex, FindsALongNamedFileByItsShortName) {
    std::vector<FileRecord> records = {
        make_record("GAME1.ZIP", true), make_record("Long name.zip", true),
        make_record("LONGNA~1.ZIP", true), make_record("averylongname.zip", true)};
    ShortNames short_names = {{"Long name.zip", "LONGNA~2.ZIP"},
                              {"averylongname.zip", "AVERYL~1.ZIP"},
                              // A short name that is another file's own name
                              // (as no file system would make it, but a copied
                              // directory listing could say).
                              {"GAME1.ZIP", "LONGNA~1.ZIP"}};
    NameIndex index(records, false, &short_names);
    EXPECT_EQ(index.find("LONGNA~2.ZIP"), 1);
    EXPECT_EQ(index.find("averyl~1.zip"), 3);
    EXPECT_EQ(index.find("LONGNA~1.ZIP"), 2);
    EXPECT_EQ(index.find("Long name.zip"), 1);
    EXPECT_EQ(index.find("AVERYL~1.ZI"), std::nullopt);

    RunState state;
    state.records = records;
    NameIndex state_index(state.records, false, &short_names);
    apply_description_line(state, state_index, "AVERYL~1.ZIP From a DOS tool\n");
    EXPECT_EQ(state.records[3].description, "From a DOS tool\n");
    EXPECT_EQ(state.records[3].state, RecordState::described);
    EXPECT_EQ(description_line(state.records[3]), "averylongname.zip From a DOS tool\n");
}

TEST(DescriptionsRemoveName, LeavesTheRestAfterTheBlank) {
    EXPECT_EQ(remove_name(9, "GAME1.ZIP Old text\n"), "Old text\n");
    EXPECT_EQ(remove_name(9, "GAME1.ZIP  Two\n"), " Two\n");
    EXPECT_EQ(remove_name(9, "GAME1.ZIP \n"), "\n");
    EXPECT_EQ(remove_name(10, "GAME1.ZIP\n"), "");
    EXPECT_EQ(remove_name(0, " GAME1.ZIP\n"), "GAME1.ZIP\n");
}

TEST(DescriptionsWriterLine, QuotesNamesWithABlankOrAComma) {
    auto line = [](const std::string& name, const std::string& description) {
        FileRecord record;
        record.name = name;
        record.description = description;
        return description_line(record);
    };
    EXPECT_EQ(line("GAME1.ZIP", "Old text\n"), "GAME1.ZIP Old text\n");
    EXPECT_EQ(line("GAME1.ZIP", " Two\n"), "GAME1.ZIP  Two\n");
    EXPECT_EQ(line("Long name.zip", "Long one\n"), "\"Long name.zip\" Long one\n");
    EXPECT_EQ(line("a,b.txt", "Comma\n"), "\"a,b.txt\" Comma\n");
    EXPECT_EQ(line(" lead.txt", "x\n"), "\" lead.txt\" x\n");
    EXPECT_EQ(line("no-blank_name.tar.gz", "x\n"), "no-blank_name.tar.gz x\n");
}

// What the writer makes of a record, the reader turns back into the same
// description for the same record, whatever the name holds.
TEST(DescriptionsWriterLine, ReadsBackIntoTheSameRecord) {
    const std::vector<std::string> names = {"GAME1.ZIP",   "Long name.zip",
                                            "a,b.txt",     " lead and trail .txt ",
                                            "x  y,,z.zip", std::string(255, 'N')};
    const std::vector<std::string> descriptions = {"Old text\n", "\n", "  Two blanks\n",
                                                   "\"Quoted\" text\n"};
    for (const auto& name : names) {
        for (const auto& description : descriptions) {
            SCOPED_TRACE(name + " / " + description);
            RunState state;
            state.records = {make_record("OTHER.ZIP", true), make_record(name, true)};
            FileRecord written = state.records[1];
            written.description = description;
            NameIndex index(state.records);
            apply_description_line(state, index, description_line(written));
            EXPECT_EQ(state.records[1].description, description);
            EXPECT_EQ(state.records[1].state, RecordState::described);
            EXPECT_EQ(state.records[0].description, "");
        }
    }
}

// The reading phase as a whole, over a real file: what it does with -i and
// without an old file, and that the stream and its buffer are gone
// afterwards while the sign of an old file stays.
TEST(DescriptionsReadPhase, ReadsTheOldFileAndReleasesItsStream) {
    test::ScratchDir dir;
    auto path = dir.path() / "descript.ion";
    test::write_file(path, "Game1.Zip Old\r\ntext\r\nREADME.TXT Read me\x1A"
                           "GAME1.ZIP Late\r\n");

    RunState ignoring = directory_state();
    ignoring.ignore_existing = true;
    EXPECT_EQ(read_existing_descriptions(ignoring), ExistingDescriptions::ignored);

    RunState without_file = directory_state();
    EXPECT_EQ(read_existing_descriptions(without_file), ExistingDescriptions::none);

    RunState state = directory_state();
    state.desc.file = platform::open_for_reading(path.string());
    ASSERT_TRUE(state.desc.file);
    state.desc.old_opened = true;
    EXPECT_EQ(read_existing_descriptions(state), ExistingDescriptions::read);
    EXPECT_EQ(state.records[0].description, "Old\n");
    EXPECT_EQ(state.records[1].description, "Read me\n");
    EXPECT_FALSE(state.desc.file);
    EXPECT_TRUE(state.desc.old_opened);
    EXPECT_TRUE(state.desc.buffer.empty());
}

} // namespace
} // namespace brisko
