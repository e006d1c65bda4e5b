// Names shown as UTF-8 with the rest as \xNN (see shown_name.h).
#include "text/shown_name.h"

#include <cstddef>

#include "text/ascii.h"
#include "text/utf8.h"

namespace brisko::text {

namespace {

// The lead byte of the characters U+0080 to U+00BF, whose second byte tells
// the C1 controls (0x80 to 0x9F) from the letters.
constexpr unsigned char c1_lead = 0xC2;
constexpr unsigned char c1_last_second = 0x9F;

// The length a UTF-8 sequence that starts with lead has, or 0 for a byte
// that cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

void append_escaped(std::string& shown, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    shown += "\\x";
    shown.push_back(digits[byte >> 4]);
    shown.push_back(digits[byte & 0x0F]);
}

bool is_c1_character(std::string_view character) {
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == c1_lead &&
           static_cast<unsigned char>(character[1]) <= c1_last_second;
}

} // namespace

std::string shown_name(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[at]);
        if (c < 0x80) {
            if (is_ascii_control(static_cast<char>(c)))
                append_escaped(shown, c);
            else
                shown.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        std::size_t length = sequence_length(c);
        std::string_view character = bytes.substr(at, length);
        if (length == 0 || character.size() < length || !is_valid_utf8(character)) {
            append_escaped(shown, c);
            ++at;
            continue;
        }
        if (is_c1_character(character)) {
            for (char b : character)
                append_escaped(shown, static_cast<unsigned char>(b));
        } else {
            shown.append(character);
        }
        at += length;
    }
    return shown;
}

} // namespace brisko::text
