// Fuzzes brisko.ini: every line through parse_archiver_line, and the whole
// input as the brisko.ini beside this program through load_archiver_table,
// the real loader with its line reader, its row limit and its PATH search.
//
// Input: the bytes of a brisko.ini.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using brisko::fuzz::check;

/// Programs that the PATH of this fuzzer holds, so that some rows resolve.
constexpr std::string_view programs_on_path[] = {"unzip", "7zz", "arj", "a"};

fs::path ini_path;

bool has_any_of(std::string_view field, std::string_view bytes) {
    return field.find_first_of(bytes) != std::string_view::npos;
}

// A line split by the rules of brisko.ini: each field runs from the cursor
// to its first separator and the cursor moves past that one separator; the
// program ends at a blank only, the others also at a line end; a switch is
// read only while two characters or more remain.
struct ModelRow {
    std::string program, extension;
    std::array<std::string, 3> switches;
};

ModelRow split_by_the_rules(std::string_view line) {
    ModelRow row;
    std::size_t cursor = 0;
    auto take = [&](std::string_view separators) {
        std::size_t end = line.find_first_of(separators, cursor);
        if (end == std::string_view::npos) end = line.size();
        std::string field(line.substr(cursor, end - cursor));
        cursor = std::min(end + 1, line.size());
        return field;
    };
    row.program = take(" ");
    row.extension = take(" \r\n");
    for (auto& field : row.switches)
        if (line.size() - cursor >= 2) field = take(" \r\n");
    return row;
}

// What parse_archiver_line must answer for a line: a program too long for
// its field is refused; a line that names a program is refused for any other
// field too long; every field that fits is stored as the rules split it.
void check_against_the_rules(const brisko::RunState& state, std::int32_t row, std::string_view line,
                             brisko::LineFault fault) {
    ModelRow model = split_by_the_rules(line);
    bool switch_too_long = false;
    for (const auto& field : model.switches)
        switch_too_long |= field.size() >= brisko::switch_width;
    brisko::LineFault expected = brisko::LineFault::none;
    if (model.program.size() >= brisko::program_width)
        expected = brisko::LineFault::program_too_long;
    else if (!model.program.empty() && model.extension.size() >= brisko::extension_width)
        expected = brisko::LineFault::extension_too_long;
    else if (!model.program.empty() && switch_too_long)
        expected = brisko::LineFault::switch_too_long;
    check(fault == expected, "a line is refused exactly when a field does not fit");
    if (fault != brisko::LineFault::none) return;

    auto fitted = [](const std::string& field, std::size_t width) {
        return field.size() < width ? field : std::string();
    };
    const brisko::ArchiverTable& table = state.archivers;
    check(table.program[row] == model.program, "the program as the rules split it");
    check(table.extension[row] == fitted(model.extension, brisko::extension_width),
          "the extension as the rules split it");
    check(table.switch1[row] == fitted(model.switches[0], brisko::switch_width) &&
              table.switch2[row] == fitted(model.switches[1], brisko::switch_width) &&
              table.switch3[row] == fitted(model.switches[2], brisko::switch_width),
          "the switches as the rules split them");
}

// What every parsed row must hold, whatever the line was.
void check_row(const brisko::RunState& state, std::int32_t row, std::string_view line) {
    const brisko::ArchiverTable& table = state.archivers;
    check(table.program[row].size() < brisko::program_width, "a program fits its field");
    check(table.extension[row].size() < brisko::extension_width, "an extension fits its field");
    for (const auto* column : {&table.switch1, &table.switch2, &table.switch3}) {
        check((*column)[row].size() < brisko::switch_width, "a switch fits its field");
        check(!has_any_of((*column)[row], " \r\n"), "a switch holds no separator");
    }
    check(!has_any_of(table.program[row], " "), "a program holds no blank");
    check(!has_any_of(table.extension[row], " \r\n"), "an extension holds no separator");
    check(line.substr(0, table.program[row].size()) == table.program[row],
          "the program is the start of the line");
}

// The pieces that are to be rows, by the rules of brisko.ini: a comment or a
// blank line is passed over with all its pieces, and a line that names no
// program or no extension gives none.
std::size_t model_rows(const std::vector<std::string>& lines) {
    std::size_t rows = 0;
    bool at_line_start = true, skipping = false;
    for (const auto& line : lines) {
        if (at_line_start) skipping = brisko::is_comment_or_blank(line);
        at_line_start = line.ends_with('\n');
        if (skipping) continue;
        if (brisko::unusable_line(line, brisko::split_archiver_line(line)).empty()) ++rows;
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // brisko.ini lies beside the executable; a directory beside it is PATH.
    fs::path here = fs::path(brisko::platform::executable_path()).parent_path();
    ini_path = here / "brisko.ini";
    fs::path bin = here / "fuzz_archiver_table.path";
    fs::create_directories(bin);
    for (auto name : programs_on_path) {
        fs::path program = bin / std::string(name);
        std::ofstream(program).put('\n');
        chmod(program.c_str(), 0755);
    }
    setenv("PATH", bin.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The loader drops a byte-order mark before it reads the first line.
    std::string_view body = input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input;
    auto lines = brisko::fuzz::reference_lines(body, brisko::ini_line_buffer_size);

    // Every line alone, into rows that earlier lines have filled.
    brisko::RunState parsed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto row = static_cast<std::int32_t>(i % brisko::archiver_rows);
        brisko::LineFault fault = brisko::parse_archiver_line(parsed, lines[i], row);
        check_against_the_rules(parsed, row, lines[i], fault);
        if (fault == brisko::LineFault::none) check_row(parsed, row, lines[i]);
    }

    // The whole file through the loader.
    {
        std::ofstream ini(ini_path, std::ios::binary | std::ios::trunc);
        ini.write(input.data(), static_cast<std::streamsize>(input.size()));
        check(static_cast<bool>(ini), "brisko.ini can be written");
    }
    brisko::RunState state;
    using brisko::TableLoad;
    TableLoad result = brisko::load_archiver_table(state);
    check(result == TableLoad::loaded || result == TableLoad::not_read ||
              result == TableLoad::program_not_found || result == TableLoad::over_limit,
          "the loader answers one of its four results");
    const std::size_t rows = model_rows(lines);
    if (rows > static_cast<std::size_t>(brisko::archiver_rows))
        check(result == TableLoad::over_limit, "a seventeenth row breaks the table's limit");
    if (result != TableLoad::loaded) return 0;

    // A line whose archiver is missing is left out, so the rows are the
    // other lines in their order; a file of rows keeps one row at least.
    check(state.archivers.rows <= static_cast<std::int32_t>(rows), "at most one row per line");
    check(rows == 0 || state.archivers.rows >= 1, "a table of rows keeps a row");
    brisko::RunState single;
    std::size_t next_line = 0;
    for (std::int32_t row = 0; row < state.archivers.rows; ++row) {
        const std::string& program = state.archivers.program[row];
        check(!program.empty() && program.front() == '/',
              "a loaded row's program is an absolute path");
        auto is_the_rows_line = [&](std::string_view line) {
            if (brisko::parse_archiver_line(single, line, 0) != brisko::LineFault::none)
                return false;
            const std::string& name = single.archivers.program[0];
            return (program == name || program.ends_with("/" + name)) &&
                   single.archivers.extension[0] == state.archivers.extension[row] &&
                   single.archivers.switch1[0] == state.archivers.switch1[row] &&
                   single.archivers.switch2[0] == state.archivers.switch2[row] &&
                   single.archivers.switch3[0] == state.archivers.switch3[row];
        };
        while (next_line < lines.size() && !is_the_rows_line(lines[next_line]))
            ++next_line;
        check(next_line < lines.size(), "the loader's rows are lines' rows, in their order");
        ++next_line;
    }
    for (std::int32_t row = state.archivers.rows; row < brisko::archiver_rows; ++row)
        check(state.archivers.program[row].empty() && state.archivers.extension[row].empty(),
              "rows after the last stay empty");
    return 0;
}
