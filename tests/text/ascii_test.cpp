// The ASCII classes and the whole-number reading that the environment's
// limits (the lock wait, the parallel runs, the archiver time) go through.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace brisko {
namespace {

using namespace std::string_literals;

constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

TEST(DecimalValue, ReadsDigitsAloneAndSaturatesWhatIsTooLarge) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"86400", 86400},
        {"18446744073709551615", largest},
        {"18446744073709551616", largest},
        {"99999999999999999999999999", largest},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"0x10", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // a digit outside ASCII
        {"12\0003"s, std::nullopt}, // a zero byte ends nothing: all of it is read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(decimal_value(c.text), c.value);
    }
}

// Bytes above 0x7F (code page 437 letters, pieces of UTF-8) are neither
// controls, blanks nor letters, and fold to themselves, whatever the sign of
// char.
TEST(AsciiClasses, LeaveTheUpperHalfAlone) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char c = static_cast<char>(byte);
        EXPECT_FALSE(is_ascii_control(c)) << byte;
        EXPECT_FALSE(is_ascii_space(c)) << byte;
        EXPECT_FALSE(is_ascii_alnum(c)) << byte;
        EXPECT_EQ(fold_ascii(c), c) << byte;
    }
    EXPECT_TRUE(is_ascii_control('\0'));
    EXPECT_TRUE(is_ascii_control('\x1F'));
    EXPECT_TRUE(is_ascii_control('\x7F'));
    EXPECT_FALSE(is_ascii_control(' '));
}

} // namespace
} // namespace brisko
