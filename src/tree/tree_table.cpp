// Which directories get a run (see tree_table.h).
#include "tree/tree_table.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "text/ascii.h"
#include "text/text_stream.h"

namespace brisko::tree {

namespace {

constexpr std::string_view ini_name = "brisko.ini";
constexpr std::string_view description_file_name = "descript.ion";
// brisko reads brisko.ini in lines of at most 1023 characters.
constexpr std::size_t ini_line_buffer_size = 1024;
constexpr std::size_t ini_stream_buffer_size = 1024;

// The empty test has to come first, because front() on an empty view is undefined; the callers of
// is_describable_name and is_left_out rely on the same order there.
bool names_no_program(std::string_view line) {
    return line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#' ||
           line.front() == ';' || line.find_first_not_of(" \t") == std::string_view::npos;
}

// The field after the first blank, up to the next blank or the line's end.
std::string_view field_after_program(std::string_view line) {
    // Only a blank ends the program here, not a tab, and two blanks in a row enclose an empty
    // field: "arc  ARC" gives "" here, while second_word gives "ARC".
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    std::string_view rest = line.substr(blank + 1);
    // Without a further blank, find gives npos and substr keeps the whole rest.
    return rest.substr(0, rest.find(' '));
}

// The second of the words that blanks and tabs separate.
std::string_view second_word(std::string_view line) {
    constexpr std::string_view spaces = " \t";
    std::size_t end = line.find_first_of(spaces);
    if (end == std::string_view::npos) return {};
    std::size_t start = line.find_first_not_of(spaces, end);
    if (start == std::string_view::npos) return {};
    std::string_view rest = line.substr(start);
    return rest.substr(0, rest.find_first_of(spaces));
}

// A name that brisko gives a record: not hidden, no control byte, no double
// quote (a line of descript.ion could not name it).
bool is_describable_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return is_ascii_control(c) || c == '"'; });
}

// Only the part after the last dot counts: "a.tar.gz" is matched as "gz". "README" and "README."
// both have the empty extension and match only an empty row.
bool has_table_extension(std::string_view name, const std::vector<std::string>& extensions) {
    std::size_t dot = name.rfind('.');
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& row) {
        return equal_ignoring_ascii_case(extension, row);
    });
}

} // namespace

std::string ini_beside(const std::string& brisko) {
    std::error_code error;
    // The error_code overload reports a missing file or a broken link through error instead of
    // throwing.
    std::filesystem::path resolved = std::filesystem::canonical(brisko, error);
    if (error) return {};
    return (resolved.parent_path() / ini_name).string();
}

TableExtensions read_table_extensions(const std::string& path) {
    // An empty path, as ini_beside returns on failure, ends like a file that cannot be opened: no
    // value. That differs from an empty list, which means the table was read but has no rows.
    auto file = path.empty() ? nullptr : platform::open_for_reading_through_links(path);
    if (!file) return std::nullopt;
    std::array<char, ini_stream_buffer_size> buffer{};
    text::TextReader reader(*file, buffer);
    std::vector<std::string> extensions;
    while (auto line = reader.read_line(ini_line_buffer_size)) {
        std::string_view text = *line;
        // Left in place, the line feed would become part of a last field, and "ARC\n" would match
        // no file.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (names_no_program(text)) continue;
        // Both readings are kept without comparing them, as a duplicate changes nothing in a
        // search for any match. A row "arc<tab>ARC" adds "" and "ARC", so files without an
        // extension ask for a run too.
        extensions.emplace_back(field_after_program(text));
        extensions.emplace_back(second_word(text));
    }
    return extensions;
}

bool wants_a_run(const std::vector<platform::TreeEntry>& entries,
                 const TableExtensions& extensions) {
    return std::any_of(entries.begin(), entries.end(), [&](const platform::TreeEntry& entry) {
        if (entry.kind != platform::EntryKind::regular_file || !is_describable_name(entry.name))
            return false;
        if (!extensions) return true;
        // The description file needs a test by name, since its extension "ion" need not be in the
        // table.
        return equal_ignoring_ascii_case(entry.name, description_file_name) ||
               has_table_extension(entry.name, *extensions);
    });
}

} // namespace brisko::tree
