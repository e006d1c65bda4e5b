// brisko-ini-check: reads a brisko.ini as brisko reads it, with brisko's own
// line reader and line parser, and holds it to the table's limits. The build
// runs it on config/brisko.ini before it writes the build's brisko.ini
// (cmake/brisko_ini.cmake), so a table that brisko would refuse, or read
// otherwise than it looks, fails the build rather than every run.
//
//   brisko-ini-check FILE
//
// On success it prints one line for every line of the file: the program of
// its row as written, or nothing for a comment or a blank line, which give
// no row. It ends with status 0. A line that breaks a limit, or that brisko
// would leave out as giving no row, is named on standard error, "FILE: line
// N: ...", and the status is 1; a file that cannot be read, or a bad command
// line, gives status 2.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "state/run_state.h"
#include "text/text_stream.h"

namespace {

using namespace brisko;

constexpr int exit_valid = 0;
constexpr int exit_refused = 1;
constexpr int exit_unreadable = 2;

constexpr std::size_t program_max = program_width - 1;
constexpr std::size_t extension_max = extension_width - 1;
constexpr std::size_t switch_max = switch_width - 1;
constexpr std::size_t switch_count = 3;
// Program, extension and the switches.
constexpr std::size_t field_count_max = 2 + switch_count;

// The blank-separated fields of a line, for naming the one that breaks a
// limit and for counting the switches, which brisko itself stops taking
// after the third.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        std::size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank - start));
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

std::string_view first_too_long(const std::vector<std::string_view>& fields, std::size_t from,
                                std::size_t most) {
    for (std::size_t index = from; index < fields.size(); ++index)
        if (fields[index].size() > most) return fields[index];
    return {};
}

// What is wrong with line `number`, which is to be row `row`; empty when
// nothing is. text is the line without its line feed.
std::string fault_of(std::string_view line, std::string_view text, std::int32_t number,
                     std::int32_t row) {
    const std::string at = "line " + std::to_string(number);
    const std::vector<std::string_view> fields = fields_of(text);
    ArchiverLine split = split_archiver_line(line);
    switch (split.fault) {
    case LineFault::program_too_long:
        return at + ": the program name must have 1 to " + std::to_string(program_max) +
               " characters.";
    case LineFault::extension_too_long:
        return at + ": the extension \"" + std::string(fields[1]) + "\" has more than " +
               std::to_string(extension_max) + " characters.";
    case LineFault::switch_too_long:
        return at + ": the switch \"" + std::string(first_too_long(fields, 2, switch_max)) +
               "\" has more than " + std::to_string(switch_max) + " characters.";
    case LineFault::none:
        break;
    }
    if (auto unusable = unusable_line(line, split); !unusable.empty())
        return at + ": " + std::string(unusable) + "; brisko would leave the line out.";
    if (row >= archiver_rows)
        return at + " is over brisko's limit of " + std::to_string(archiver_rows) + " rows.";
    if (fields.size() > field_count_max)
        return at + ": more than " + std::to_string(switch_count) +
               " switches; brisko would ignore the rest.";
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brisko-ini-check FILE\n";
        return exit_unreadable;
    }
    const std::string path = argv[1];
    auto file = platform::open_for_reading_through_links(path);
    if (!file) {
        std::cerr << path << ": cannot be read.\n";
        return exit_unreadable;
    }
    std::array<char, ini_line_buffer_size> buffer{};
    text::TextReader reader(*file, buffer);
    RunState state;
    std::string programs;
    std::int32_t row = 0;
    std::int32_t shown = 0; // the lines that programs accounts for
    // An empty line for each comment or blank line up to line number.
    auto pass_over_up_to = [&](std::int32_t number) {
        if (number > shown) programs.append(static_cast<std::size_t>(number - shown), '\n');
        shown = std::max(shown, number);
    };
    IniLines pieces(reader);
    while (auto piece = pieces.next()) {
        pass_over_up_to(piece->number - 1);
        shown = piece->number;
        std::string_view text = piece->text;
        if (text.ends_with('\n')) text.remove_suffix(1);
        std::string fault = fault_of(piece->text, text, piece->number, row);
        if (!fault.empty()) {
            std::cerr << path << ": " << fault << '\n';
            return exit_refused;
        }
        parse_archiver_line(state, piece->text, row);
        programs += state.archivers.program[row] + '\n';
        ++row;
    }
    pass_over_up_to(pieces.lines_read());
    std::cout << programs;
    return exit_valid;
}
