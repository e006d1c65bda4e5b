// Bytes made safe to show on a terminal: names and archiver output reach
// standard error, and nothing in them may move the cursor, change colours or
// send the terminal a command.
#pragma once

#include <string>
#include <string_view>

namespace brisko::text {

/// What stands for a byte (or a character) that is not shown.
inline constexpr char unshown_mark = '?';

/// The text with every control character replaced by the mark: the C0 bytes
/// and DEL, and the C1 controls. On a UTF-8 terminal the C1 controls are the
/// characters U+0080 to U+009F (C2 80 to C2 9F), and any byte that is not part
/// of a well-formed UTF-8 character is replaced as well, so that no stray byte
/// is read as a control; every other character is kept whole. Elsewhere the
/// C1 controls are the single bytes 0x80 to 0x9F, and the bytes from 0xA0 up
/// are kept. A tab becomes a blank.
std::string terminal_text(std::string_view bytes, bool utf8);

} // namespace brisko::text
