// Case folding as brisko does it wherever names are matched: the ASCII
// letters only; every other byte, code page 437 letters included, matches
// only itself.
#pragma once

#include <string_view>

namespace brisko {

inline char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    return true;
}

} // namespace brisko
