// UTF-8 measuring, cutting and checking (see utf8.h).
#include "text/utf8.h"

#include <algorithm>

namespace brisko::text {

// Counts, cuts, checks and builds UTF-8 text with functions that share no state. Counting and
// cutting go only by which bytes are not continuation bytes, so they take malformed text too and
// agree on where a character begins. The check is strict and looks at whole sequences.
std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_utf8_continuation(c); }));
}

// The cut falls where the character after the last wanted one starts, which keeps trailing
// continuation bytes with their character: 61 C3 A9 62 with a count of 2 gives 3.
std::size_t utf8_prefix_size(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        if (characters == count) return i;
        ++characters;
    }
    return text.size();
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The range the second byte must fall in rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80 would be U+D800, the
            // first surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // This must come before the reads at i + 1 and i + k. Since i is below text.size() here,
        // the subtraction cannot wrap.
        if (text.size() - i < length) return false;
        auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!is_utf8_continuation(text[i + k])) return false;
        i += length;
    }
    return true;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The value is encoded as given, without a check for surrogates or the upper limit. U+00E9 takes
// the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
void append_utf8(std::string& text, char32_t character) {
    auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    if (character < 0x80) {
        text.push_back(byte(character));
    } else if (character < 0x800) {
        text.push_back(byte(0xC0 | (character >> 6)));
        text.push_back(byte(0x80 | (character & 0x3F)));
    } else if (character < 0x10000) {
        text.push_back(byte(0xE0 | (character >> 12)));
        text.push_back(byte(0x80 | ((character >> 6) & 0x3F)));
        text.push_back(byte(0x80 | (character & 0x3F)));
    } else {
        text.push_back(byte(0xF0 | (character >> 18)));
        text.push_back(byte(0x80 | ((character >> 12) & 0x3F)));
        text.push_back(byte(0x80 | ((character >> 6) & 0x3F)));
        text.push_back(byte(0x80 | (character & 0x3F)));
    }
}

} // namespace brisko::text
