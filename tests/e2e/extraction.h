// What the extraction suites end to end share: the stand-in's log lines of
// a run, the entries it leaves, and member texts.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test::extraction {

inline const std::string work_dir = "ROOT" + separator + "archives" + separator + work_pattern;
inline const std::string extraction_failed =
    "Error occurred extracting file_id.diz files into temporary directory!\n";

inline std::string call(const std::vector<std::string>& arguments) {
    std::string line = work_dir;
    for (const auto& argument : arguments)
        line += " [" + argument + "]";
    return line;
}

// Entries of the archive directory whose name begins with the prefix.
inline std::vector<std::string> entries_starting(const Brisko& brisko, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : brisko.files())
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
}

inline std::vector<std::string> lines_of(const std::filesystem::path& path) {
    return text_lines(read_file(path));
}

inline const std::string double_line = repeated("\xCD", 45);
inline const std::string tile_crlf = "Tile puzzle game version 2\r\n\r\n " + double_line + "\r\n";
inline const std::string tile_lf = "Tile puzzle game version 2\n\n " + double_line + "\n";
inline const std::string tile_off =
    cell("Tile puzzle game version 2") + std::string(40, ' ') + "\xFF" + repeated("\xCD", 38) + " ";

inline std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " of the text\r\n";
    return text;
}

} // namespace brisko::test::extraction
