// UTF-8 text measured and cut by characters. A character is a lead byte and
// the continuation bytes (0x80 to 0xBF) that follow it; a stray continuation
// byte counts with the character before it, so a cut made here never splits
// a character, valid or not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisko::text {

/// The mark that begins a UTF-8 file: U+FEFF in UTF-8.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
/// The most bytes one character takes in UTF-8.
inline constexpr std::size_t utf8_max_bytes = 4;

inline bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// The number of characters of text.
std::size_t utf8_length(std::string_view text);
/// The bytes that the first count characters of text take (all of text when
/// it has fewer).
std::size_t utf8_prefix_size(std::string_view text, std::size_t count);
/// True when text is well-formed UTF-8: shortest forms only, no surrogates,
/// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
/// True when text holds a byte of 0x80 or more, that is, in valid UTF-8, a
/// character of more than one byte.
bool has_non_ascii(std::string_view text);
/// Appends a character in UTF-8.
void append_utf8(std::string& text, char32_t character);

} // namespace brisko::text
