// Code page 437, the character set of DOS text: its upper half as Unicode,
// and text converted between it and UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisko::text {

/// 0xFF in code page 437: the no-break space, U+00A0.
inline constexpr char cp437_no_break_space = '\xFF';
/// The same character in UTF-8.
inline constexpr std::string_view utf8_no_break_space = "\xC2\xA0";

/// The Unicode character of a code page 437 byte. Bytes below 0x80 are
/// ASCII and stand for themselves: in text the control bytes are controls
/// (a tab stays a tab), not the pictures DOS showed for them on screen.
char32_t cp437_character(unsigned char byte);

/// Code page 437 text as UTF-8, character for character.
std::string cp437_to_utf8(std::string_view text);

/// UTF-8 text as code page 437, character for character, the inverse of
/// cp437_to_utf8: nullopt when a character has no place in code page 437
/// or the text is not well-formed UTF-8.
std::optional<std::string> utf8_to_cp437(std::string_view text);

} // namespace brisko::text
