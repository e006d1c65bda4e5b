// Text made safe for the terminal (see terminal_text.h).
#include "text/terminal_text.h"

#include <cstdint>

#include "text/ascii.h"

namespace brisko::text {

namespace {

// Copies bytes into text fit for a terminal, taking one byte or one well-formed UTF-8 character at
// each turn of the loop. The file's own utf8_length both checks a character and decodes it, so
// that the C1 test can look at the code point rather than at raw bytes. Nothing is kept between
// calls: with utf8 set, a character split over two calls comes out as marks in both.
constexpr unsigned char c1_first = 0x80;
constexpr unsigned char c1_last = 0x9F;

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of bytes, or 0;
// overlong forms, surrogates and code points past U+10FFFF are not
// well-formed.
std::size_t utf8_length(std::string_view bytes, std::uint32_t& code_point) {
    // Byte 0 is read before any size check, so bytes must not be empty.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    std::uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, under the least of 0x800, and F4 90 80 80 to 0x110000.
    if (code_point < least || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

} // namespace

std::string terminal_text(std::string_view bytes, bool utf8) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[at]);
        if (c == '\t') {
            shown.push_back(' ');
            ++at;
            continue;
        }
        if (c < 0x80 || !utf8) {
            bool control =
                is_ascii_control(static_cast<char>(c)) || (c >= c1_first && c <= c1_last);
            shown.push_back(control ? unshown_mark : static_cast<char>(c));
            ++at;
            continue;
        }
        std::uint32_t code_point = 0;
        std::size_t length = utf8_length(bytes.substr(at), code_point);
        if (length == 0) {
            // Only the lead byte is given up, so the next one is judged afresh: E2 41 becomes
            // "?A".
            shown.push_back(unshown_mark);
            ++at;
            continue;
        }
        if (code_point >= c1_first && code_point <= c1_last)
            shown.push_back(unshown_mark);
        else
            shown.append(bytes.substr(at, length));
        at += length;
    }
    return shown;
}

} // namespace brisko::text
