// What the suites of the description file end to end share: the lines that
// a run writes, the archives it had unpacked, and the description files left.
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test::descriptions {

// The line a one-line member "text" gives its archive.
inline std::string fresh(const std::string& name, const std::string& text) {
    return name + " " + cell(text);
}

// The archives the stand-in was asked to unpack, in call order.
inline std::vector<std::string> unpacked(const Brisko& b) {
    std::vector<std::string> names;
    for (const auto& call : b.standin_calls()) {
        const std::string opening = " [" + parent_prefix;
        std::size_t start = call.find(opening);
        std::size_t end = call.rfind("] [");
        if (start == std::string::npos || end == std::string::npos || end < start) continue;
        names.push_back(call.substr(start + opening.size(), end - start - opening.size()));
    }
    return names;
}

inline bool folds_to_descript_ion(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "descript.ion";
}

// Every entry that is a description file or a leftover of writing one. A
// case-blind disk may keep the case the old file had when the new one
// replaces it (Wine does): there, any case counts as descript.ion.
inline std::vector<std::string> description_entries(const Brisko& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : b.files()) {
        if (case_blind_names && folds_to_descript_ion(name)) {
            names.push_back("descript.ion");
            continue;
        }
        if (folds_to_descript_ion(name) || name.rfind(".descript.ion", 0) == 0)
            names.push_back(name);
    }
    return names;
}

inline const std::vector<std::string> game = {"GAME1.ZIP"};
inline const std::vector<std::string> none = {};
inline const std::string game_fresh = fresh("GAME1.ZIP", "Fresh text");

} // namespace brisko::test::descriptions
