// Code page 437 to Unicode and back (see code_page_437.h).
#include "text/code_page_437.h"

#include <algorithm>
#include <array>

#include "text/utf8.h"

namespace brisko::text {

namespace {

// Converts between code page 437 and UTF-8 through one table of the 128 upper bytes; values below
// 0x80 are the same on both sides. Towards Unicode the table is indexed by the byte less 0x80, and
// on the way back it is searched for the character. That way back checks the whole text first,
// because the decoder it then calls step by step checks nothing itself.
constexpr unsigned char first_upper_byte = 0x80;

// Bytes 0x80 to 0xFF, sixteen to a row.
constexpr std::array<char32_t, 128> upper_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 8_
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 9_
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A_
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B_
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C_
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D_
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E_
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F_
};

// The character that the well-formed UTF-8 at text[at] encodes, and the
// bytes it takes.
char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& length) {
    auto byte = [&](std::size_t k) {
        // Without the step through unsigned char, a signed char above 0x7F would widen to a huge
        // value.
        return static_cast<char32_t>(static_cast<unsigned char>(text[at + k]));
    };
    char32_t lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload: for 0xC3 0x9F, length 2 gives mask 0x1F and 3, then
    // 3 << 6 | 0x1F is 0xDF.
    char32_t character = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        character = (character << 6) | (byte(k) & 0x3F);
    return character;
}

} // namespace

char32_t cp437_character(unsigned char byte) {
    if (byte < first_upper_byte) return byte;
    return upper_half[byte - first_upper_byte];
}

std::string cp437_to_utf8(std::string_view text) {
    std::string converted;
    // Only an estimate: an upper byte takes two or three bytes in UTF-8, and the string grows if
    // needed.
    converted.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < first_upper_byte)
            converted.push_back(c);
        else
            append_utf8(converted, upper_half[byte - first_upper_byte]);
    }
    return converted;
}

std::optional<std::string> utf8_to_cp437(std::string_view text) {
    // A sequence cut short at the end would otherwise make decode_utf8 read past the text.
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string converted;
    converted.reserve(text.size());
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        char32_t character = decode_utf8(text, i, length);
        if (character < first_upper_byte) {
            converted.push_back(static_cast<char>(character));
            continue;
        }
        auto place = std::find(upper_half.begin(), upper_half.end(), character);
        // One character outside the table gives up the whole conversion; nothing is replaced or
        // dropped.
        if (place == upper_half.end()) return std::nullopt;
        // 0xDF stands at index 97, which gives back byte 0xE1.
        converted.push_back(static_cast<char>(first_upper_byte + (place - upper_half.begin())));
    }
    return converted;
}

} // namespace brisko::text
