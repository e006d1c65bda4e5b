// The banner line that brisko and the programs beside it show for --version.
#pragma once

#include <string>
#include <string_view>

namespace brisko::text {

/// The banner's "ß" is the code page 437 byte 0xE1; a UTF-8 terminal is shown
/// the same letter in its own encoding, anything else gets the byte.
inline std::string banner_line(bool utf8_terminal) {
    std::string line = "brisko v1.0";
    line += utf8_terminal ? "\xC3\x9F" : "\xE1";
    line += " - keeps descript.ion up to date from file_id.diz\n";
    return line;
}

} // namespace brisko::text
