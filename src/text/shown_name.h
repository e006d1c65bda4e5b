// Names as they are shown in a line of text, in any locale: a name is bytes,
// and a line that carries one must neither steer the terminal nor hide which
// bytes the name holds.
#pragma once

#include <string>
#include <string_view>

namespace brisko::text {

/// The bytes with every well-formed UTF-8 character kept as it is and every
/// other byte written as \xNN (two upper-case hex digits): the C0 controls
/// (a tab too), DEL, the C1 controls (both the single bytes 0x80 to 0x9F and
/// the characters U+0080 to U+009F, byte by byte) and each byte that is not
/// part of a well-formed character (overlong forms, surrogates, code points
/// past U+10FFFF, cut sequences).
std::string shown_name(std::string_view bytes);

} // namespace brisko::text
