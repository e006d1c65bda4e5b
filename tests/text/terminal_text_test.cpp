// What reaches the terminal of names and archiver lines: control characters
// of both kinds replaced, letters of either character set kept.
#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brisko::text {
namespace {

struct Case {
    std::string bytes;
    std::string eight_bit; // shown where the terminal is not UTF-8
    std::string utf8;      // shown on a UTF-8 terminal
};

TEST(TerminalText, ReplacesControlsAndKeepsLetters) {
    const Case cases[] = {
        {"GAME1.ZIP", "GAME1.ZIP", "GAME1.ZIP"},
        {"a\x1b[2Jb\x7f", "a?[2Jb?", "a?[2Jb?"},
        {"tab\there", "tab here", "tab here"},
        // C1 as a single byte: CSI, and the first and last of the range.
        {"\x9b"
         "2J\x80\x9f",
         "?2J??", "?2J??"},
        // C1 as UTF-8 characters.
        {"\xC2\x9B"
         "2J\xC2\x80",
         "\xC2?2J\xC2?", "?2J?"},
        // Letters: code page 437 \x82 is a C1 byte to every terminal here;
        // \xE9 (Latin-1) and UTF-8 letters stay where they can be letters.
        {"caf\x82 caf\xE9 caf\xC3\xA9 \xE2\x94\x80", "caf? caf\xE9 caf\xC3\xA9 \xE2??",
         "caf? caf? caf\xC3\xA9 \xE2\x94\x80"},
        // Broken UTF-8: an overlong form, a surrogate, a lone lead byte at the end.
        {"\xC1\x9B|\xED\xA0\x80|\xE2\x94", "\xC1?|\xED\xA0?|\xE2?", "??|???|??"},
        {"\xF0\x9F\x98\x80", "\xF0???", "\xF0\x9F\x98\x80"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(number++));
        EXPECT_EQ(terminal_text(c.bytes, false), c.eight_bit);
        EXPECT_EQ(terminal_text(c.bytes, true), c.utf8);
    }
}

} // namespace
} // namespace brisko::text
