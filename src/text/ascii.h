// ASCII as brisko reads it wherever names, lines and numbers are looked at:
// only the ASCII letters fold and count as letters, only 0 to 9 are digits;
// every other byte, code page 437 letters included, is only itself. Whole
// numbers from the environment are read here too, by one rule.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace brisko {

inline char fold_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    return true;
}

inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || is_ascii_letter(c);
}

/// Tab, line feed, vertical tab, form feed, carriage return and blank; no
/// byte above 0x7F.
inline bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// The C0 controls and DEL.
inline bool is_ascii_control(char c) {
    constexpr unsigned char last_c0_control = 0x1F;
    constexpr unsigned char delete_byte = 0x7F;
    auto byte = static_cast<unsigned char>(c);
    return byte <= last_c0_control || byte == delete_byte;
}

/// The value of a text made of the digits 0 to 9 alone, leading zeros
/// allowed; a value too large for 64 bits comes out as the largest one.
/// nullopt for an empty text and for any other character, a sign or a blank
/// included.
inline std::optional<std::uint64_t> decimal_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (at != end) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    return value;
}

} // namespace brisko
