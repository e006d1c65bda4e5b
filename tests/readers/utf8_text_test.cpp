// Text for readers that decode descript.ion as UTF-8: the code page 437
// table, cutting by characters, the byte-order mark, lines read by
// characters, and descriptions built in UTF-8.
#include <gtest/gtest.h>

#include <optional>

#include "descriptions/descriptions.h"
#include "e2e.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "text/code_page_437.h"
#include "text/text_stream.h"
#include "text/utf8.h"

namespace brisko {
namespace {

// A text stream over the bytes of a scratch file.
class StreamOver {
  public:
    explicit StreamOver(const std::string& bytes, std::size_t buffer_size = desc_buffer_size)
        : buffer_(buffer_size) {
        test::write_file(dir_.path() / "f", bytes);
        file_ = platform::open_for_reading((dir_.path() / "f").string());
        EXPECT_TRUE(file_);
        stream_ = std::make_unique<text::TextReader>(*file_, buffer_);
    }
    text::TextReader& operator*() { return *stream_; }
    text::TextReader* operator->() { return stream_.get(); }

  private:
    test::ScratchDir dir_;
    std::vector<char> buffer_;
    std::unique_ptr<platform::File> file_;
    std::unique_ptr<text::TextReader> stream_;
};

TEST(Cp437, UpperHalfBecomesTheCharactersDosShowed) {
    struct Case {
        std::string cp437, utf8;
    };
    for (const Case& c : std::vector<Case>{
             {"plain\tASCII \x7F", "plain\tASCII \x7F"},
             {"\x80\x81\x9F", "Çüƒ"},
             {"\xC4\xCD\xB3\xBA\xC9\xBB\xC8\xBC", "─═│║╔╗╚╝"},
             {"\xB0\xB1\xB2\xDB\xDC\xDF", "░▒▓█▄▀"},
             {"\xE1\xE6\xF8\xFD\xFE", "ßµ°²■"},
             {"\xFF", "\xC2\xA0"},
             {"Gr\x81\xE1"
              "e",
              "Grüße"},
         })
        EXPECT_EQ(text::cp437_to_utf8(c.cp437), c.utf8) << c.cp437;
    // Every upper byte is one character, and none is ASCII or a control.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        std::string one = text::cp437_to_utf8(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(text::utf8_length(one), 1u) << byte;
        EXPECT_TRUE(text::is_valid_utf8(one)) << byte;
        EXPECT_GE(text::cp437_character(static_cast<unsigned char>(byte)), 0xA0u) << byte;
    }
}

// Back to code page 437 only where every character has a place there.
TEST(Cp437, Utf8BecomesCodePage437WhereEveryCharacterIsThere) {
    struct Case {
        std::string utf8;
        std::optional<std::string> cp437;
    };
    for (const Case& c : std::vector<Case>{
             {"GAME1.ZIP", "GAME1.ZIP"},
             {"", ""},
             {"Grüße.zip", "Gr\x81\xE1"
                           "e.zip"},
             {"─═No File_id.diz found═─", "\xC4\xCDNo File_id.diz found\xCD\xC4"},
             {"\xC2\xA0lead", "\xFFlead"},
             {"Snow ☃.zip", std::nullopt},       // U+2603
             {"€uro.zip", std::nullopt},         // U+20AC
             {"Łódź.zip", std::nullopt},         // Ł is not in 437, ó is
             {"bad\xC3.zip", std::nullopt},      // not UTF-8
             {"\xED\xA0\x80.zip", std::nullopt}, // a surrogate
         })
        EXPECT_EQ(text::utf8_to_cp437(c.utf8), c.cp437) << c.utf8;
    // Every byte of the upper half comes back as itself.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(text::utf8_to_cp437(text::cp437_to_utf8(one)), one) << byte;
    }
}

TEST(Utf8, CountsAndCutsByCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80z"; // a é ═ 😀 z
    EXPECT_EQ(text::utf8_length(text), 5u);
    EXPECT_EQ(text::utf8_prefix_size(text, 0), 0u);
    EXPECT_EQ(text::utf8_prefix_size(text, 2), 3u);
    EXPECT_EQ(text::utf8_prefix_size(text, 3), 6u);
    EXPECT_EQ(text::utf8_prefix_size(text, 4), 10u);
    EXPECT_EQ(text::utf8_prefix_size(text, 9), text.size());
    // A stray continuation byte stays with the character before it.
    EXPECT_EQ(text::utf8_prefix_size("a\x80"
                                     "b",
                                     1),
              2u);
}

TEST(Utf8, TellsWellFormedText) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"ASCII only", true},
                                           {"Gr\xC3\xBC\xC3\x9F"
                                            "e",
                                            true},
                                           {"\xF4\x8F\xBF\xBF", true},
                                           {"Gr\x81\xE1"
                                            "e",
                                            false},                     // code page 437
                                           {"\xC3", false},             // cut short
                                           {"\xC0\xAF", false},         // overlong
                                           {"\xE0\x80\xAF", false},     // overlong
                                           {"\xED\xA0\x80", false},     // surrogate
                                           {"\xF4\x90\x80\x80", false}, // above U+10FFFF
                                           {"\xFF", false}})
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextReaderPrefix, SkipsTheByteOrderMarkOnlyWhereItIs) {
    struct Case {
        std::string bytes;
        bool skipped;
        std::string first_line;
    };
    for (const Case& c : std::vector<Case>{{"\xEF\xBB\xBFGAME1.ZIP x\r\n", true, "GAME1.ZIP x\n"},
                                           {"GAME1.ZIP x\r\n", false, "GAME1.ZIP x\n"},
                                           {"\xEF\xBB", false, "\xEF\xBB"},
                                           {"\xEF\xBB\xBF", true, ""},
                                           {"", false, ""}}) {
        // A buffer just large enough for the mark, and the real one.
        for (std::size_t size : {text::byte_order_mark.size(), desc_buffer_size}) {
            StreamOver stream(c.bytes, size);
            EXPECT_EQ(stream->skip_prefix(text::byte_order_mark), c.skipped) << c.bytes;
            EXPECT_EQ(stream->read_line(1024).value_or(""), c.first_line) << c.bytes;
        }
    }
}

TEST(TextReaderUtf8, CutsLongLinesBetweenCharacters) {
    // 1500 box characters of three bytes each: pieces of 1023 characters.
    std::string box;
    for (int i = 0; i < 1500; ++i)
        box += "\xE2\x95\x90";
    StreamOver stream(box + "\r\nnext\n");
    auto first = stream->read_utf8_line(1024);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1023u * 3);
    EXPECT_EQ(stream->read_utf8_line(1024).value_or(""), box.substr(1023 * 3) + "\n");
    EXPECT_EQ(stream->read_utf8_line(1024).value_or(""), "next\n");
    EXPECT_FALSE(stream->read_utf8_line(1024));

    // A zero byte ends its line's text, not the line: the next line stays
    // a line of its own.
    StreamOver zero(std::string("GAME1.ZIP a\0b\r\nGAME2.ZIP c\n", 27));
    EXPECT_EQ(zero->read_utf8_line(1024).value_or("?"), "GAME1.ZIP a");
    EXPECT_EQ(zero->read_utf8_line(1024).value_or("?"), "GAME2.ZIP c\n");
    StreamOver empty(std::string("\0x\nnext\n", 8));
    EXPECT_EQ(empty->read_utf8_line(1024).value_or("?"), "");
    EXPECT_EQ(empty->read_utf8_line(1024).value_or("?"), "next\n");

    // Exactly the limit before the line feed: the line feed comes alone.
    StreamOver exact(std::string(1023, 'x') + "\nlast");
    EXPECT_EQ(exact->read_utf8_line(1024).value_or(""), std::string(1023, 'x'));
    EXPECT_EQ(exact->read_utf8_line(1024).value_or(""), "\n");
    EXPECT_EQ(exact->read_utf8_line(1024).value_or(""), "last");
}

std::string utf8_cell(const std::string& text) {
    std::string c = text.substr(0, text::utf8_prefix_size(text, cell_width));
    c.append(cell_width - text::utf8_length(c), ' ');
    return c + ' ';
}

std::string build_utf8(const std::string& member, bool brief = false, bool filter = false) {
    StreamOver stream(member, diz_buffer_size);
    return build_description_text_utf8(read_member_as_utf8(*stream), brief, filter, 4);
}

TEST(DescriptionBuilderUtf8, CodePage437MembersAreConverted) {
    // Box art and 0xFF, read as code page 437.
    const std::string art = std::string(45, '\xCD');
    EXPECT_EQ(build_utf8("Tile game\r\n " + art +
                         "\r\n\xFF"
                         "dots\r\n"),
              utf8_cell("Tile game") + utf8_cell("\xC2\xA0" + text::cp437_to_utf8(art)) +
                  utf8_cell("\xC2\xA0"
                            "dots") +
                  "\n");
}

TEST(DescriptionBuilderUtf8, Utf8MembersAreTakenAsTheyAre) {
    const std::string gruesse = "Gr\xC3\xBC\xC3\x9F"
                                "e aus K\xC3\xB6ln";
    EXPECT_EQ(build_utf8(gruesse + "\n"), utf8_cell(gruesse) + "\n");
    // A byte that is not UTF-8 makes the whole member code page 437.
    EXPECT_EQ(build_utf8(gruesse + " \x81\n"),
              utf8_cell(text::cp437_to_utf8(gruesse + " \x81")) + "\n");
}

TEST(DescriptionBuilderUtf8, WidthsAndTheLimitCountCharacters) {
    std::string wide;
    for (int i = 0; i < 60; ++i)
        wide += "\xC3\xA9"; // é
    std::string member;
    for (int i = 0; i < 15; ++i)
        member += wide + "\r\n";
    std::string description = build_utf8(member);
    ASSERT_TRUE(text::is_valid_utf8(description));
    EXPECT_EQ(text::utf8_length(description), description_limit + 1);
    EXPECT_EQ(description.substr(0, text::utf8_prefix_size(description, 40)), utf8_cell(wide));
    EXPECT_EQ(description.back(), '\n');

    // The filter counts ASCII letters and digits, as for code page 437.
    EXPECT_EQ(build_utf8(wide + "\nabc\nabcd\n", false, true), utf8_cell("abcd") + "\n");
    EXPECT_EQ(build_utf8("first\nsecond\n", true), utf8_cell("first") + "\n");
    EXPECT_EQ(build_utf8(""), std::string(40, ' ') + "\n");
}

TEST(DescriptionBuilderUtf8, LongLinesArriveInPiecesOf511Characters) {
    std::string line;
    for (int i = 0; i < 600; ++i)
        line += "\xE2\x96\x91"; // ░
    std::string rest;
    for (int i = 0; i < 89; ++i)
        rest += "\xE2\x96\x91";
    EXPECT_EQ(build_utf8(line + "\n"), utf8_cell(line) + utf8_cell(rest) + "\n");
}

TEST(CommandLineUtf8, OptionUMakesTheFileUtf8) {
    for (const std::string option : {"-u", "-tu", "-ua5"}) {
        RunState state;
        std::vector<std::string> arguments{"brisko", option};
        EXPECT_EQ(parse_options(state, arguments), OptionsResult::accepted) << option;
        EXPECT_TRUE(state.make_utf8) << option;
    }
    RunState state;
    std::vector<std::string> arguments{"brisko", "-U"};
    EXPECT_EQ(parse_options(state, arguments), OptionsResult::bad);
    EXPECT_FALSE(state.make_utf8);
}

} // namespace
} // namespace brisko
