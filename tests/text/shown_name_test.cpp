// Names in brisko's and brisko-tree's lines: UTF-8 letters kept in any
// locale, controls and bytes outside UTF-8 written as \xNN.
#include "text/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace brisko::text {
namespace {

struct Case {
    std::string bytes;
    std::string shown;
};

TEST(ShownName, KeepsUtf8AndEscapesTheRest) {
    const Case cases[] = {
        {"GAME1.ZIP", "GAME1.ZIP"},
        {"", ""},
        {"Gr\xC3\xB6\xC3\x9F"
         "e ohne Diz.zip",
         "Gr\xC3\xB6\xC3\x9F"
         "e ohne Diz.zip"},
        {"\xE2\x94\x80\xF0\x9F\x98\x80", "\xE2\x94\x80\xF0\x9F\x98\x80"},
        // C0 controls, a tab among them, and DEL.
        {"a\x1b[2Jb\x7f\tc\n", "a\\x1B[2Jb\\x7F\\x09c\\x0A"},
        // C1 as a single byte, and as the characters U+0080 to U+009F; U+00A0
        // is the first that is kept.
        {"\x9b"
         "2J",
         "\\x9B2J"},
        {"\xC2\x9B|\xC2\x80|\xC2\xA0", "\\xC2\\x9B|\\xC2\\x80|\xC2\xA0"},
        // Code page 437 and Latin-1 letters are not UTF-8.
        {"caf\x82 caf\xE9", "caf\\x82 caf\\xE9"},
        // An overlong form, a surrogate, a code point past U+10FFFF, a lone
        // continuation byte, a sequence cut by the end of the name.
        {"\xC1\x9B|\xED\xA0\x80|\xF4\x90\x80\x80|\x80|\xE2\x94",
         "\\xC1\\x9B|\\xED\\xA0\\x80|\\xF4\\x90\\x80\\x80|\\x80|\\xE2\\x94"},
        // A broken sequence costs only its lead byte: what follows is read
        // afresh.
        {"\xE2\xC3\xA9", "\\xE2\xC3\xA9"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(number++));
        EXPECT_EQ(shown_name(c.bytes), c.shown);
    }
}

} // namespace
} // namespace brisko::text
