// What the suites of descript.ion as other programs read and write it share:
// the UTF-8 form's mark, placeholder and cells, and the description files a
// run leaves.
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test::readers {

inline const std::string bom = "\xEF\xBB\xBF";
inline const std::string placeholder_utf8 = "─═No File_id.diz found═─";

// A cell of a UTF-8 description: the first 39 characters, padded.
inline std::string utf8_cell(const std::string& text) {
    std::size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return text + std::string(39 - characters, ' ') + " ";
}

// Every entry that spells descript.ion in some case, or is a temporary one.
inline std::vector<std::string> description_files(const Brisko& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : b.files()) {
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (folded == "descript.ion" || folded.rfind(".descript.ion", 0) == 0)
            names.push_back(name);
    }
    return names;
}

} // namespace brisko::test::readers
