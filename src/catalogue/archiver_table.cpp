// The archiver table: every line of brisko.ini becomes one row, and every
// row's program is resolved to the full path it will be run by.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "state/console.h"
#include "text/text_stream.h"

namespace brisko {

namespace {

constexpr std::string_view ini_name = "brisko.ini";
constexpr std::size_t ini_stream_buffer_size = 1024;
constexpr std::size_t least_switch_remainder = 2;

// The path of brisko.ini: beside the executable itself, whatever link or PATH
// entry it was started through. A program that cannot tell where it lies
// reads no brisko.ini at all rather than one from the archive directory.
std::string ini_path() {
    std::string executable = platform::executable_path();
    std::size_t slash = executable.find_last_of(platform::path_separators);
    if (slash == std::string::npos) return {};
    return executable.substr(0, slash + 1) + std::string(ini_name);
}

// The table names the programs the superuser runs: as the superuser, only a
// brisko.ini (the file itself, checked on its open handle) that no one but
// the superuser owns or may write, on a way of directories that no one else
// owns or may write either, is taken.
bool trusted_for_superuser(platform::File& file, const std::string& path) {
    if (platform::configuration_is_trusted(file, path)) return true;
    print("Refusing ");
    print(path);
    print(": as root, brisko.ini and its directory must belong to root and be writable by no one "
          "else!\n");
    return false;
}

// Takes the text from the cursor up to the first separator and moves the
// cursor past that one separator; a field that runs to the end of the line
// leaves nothing for the fields after it.
std::string_view take_field(std::string_view line, std::size_t& cursor,
                            std::string_view separators) {
    std::size_t end = line.find_first_of(separators, cursor);
    if (end == std::string_view::npos) {
        std::string_view field = line.substr(cursor);
        cursor = line.size();
        return field;
    }
    std::string_view field = line.substr(cursor, end - cursor);
    cursor = end + 1;
    return field;
}

std::string_view take_switch(std::string_view line, std::size_t& cursor) {
    if (line.size() - cursor < least_switch_remainder) return {};
    return take_field(line, cursor, " \r\n");
}

void print_limit(std::string_view what, std::int32_t line, std::size_t most) {
    print("Too long ");
    print(what);
    print(" in line ");
    print_number(line);
    print(" of brisko.ini! At most ");
    print_number(static_cast<std::int64_t>(most));
    print(" characters.\n");
}

void print_fault(LineFault fault, std::int32_t line) {
    switch (fault) {
    case LineFault::program_too_long:
        print_limit("a program name", line, program_width - 1);
        break;
    case LineFault::extension_too_long:
        print_limit("an extension", line, extension_width - 1);
        break;
    case LineFault::switch_too_long:
        print_limit("a switch", line, switch_width - 1);
        break;
    case LineFault::none:
        break;
    }
}

// A name that can only be an archiver that this machine lacks: a bare name
// of visible characters. A row that names a program some other way (an empty
// or broken line, a wildcard, a path written out) is a fault of the table
// itself and still stops the run.
bool names_an_uninstalled_program(std::string_view program) {
    if (program.empty() ||
        program.find_first_of(platform::path_separators) != std::string_view::npos ||
        program.find_first_of("*?[") != std::string_view::npos)
        return false;
    for (unsigned char c : program)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

void drop_row(ArchiverTable& table, std::int32_t row, std::int32_t count) {
    for (auto* field :
         {&table.program, &table.extension, &table.switch1, &table.switch2, &table.switch3}) {
        std::move(field->begin() + row + 1, field->begin() + count, field->begin() + row);
        (*field)[static_cast<std::size_t>(count - 1)].clear();
    }
}

// One line on standard error per row left out, so that a cron mail shows
// which archiver to install or which line to take out.
void say_left_out(std::int32_t number, std::string_view line, std::string_view program,
                  const std::string& home) {
    std::string text = "brisko.ini: left out line " + std::to_string(number) + " \"";
    text += line.substr(0, line.find_last_not_of('\n') + 1);
    text += "\": ";
    text += program;
    auto path = platform::environment_value("PATH");
    if (path)
        text += " is not on PATH=" + *path + " nor in " + home + "\n";
    else
        text += " is not found: PATH is not set\n";
    print_error(text);
}

} // namespace

LineFault parse_archiver_line(RunState& state, std::string_view line, std::int32_t row) {
    ArchiverTable& table = state.archivers;
    table.switch1[row].clear();
    table.switch2[row].clear();
    table.switch3[row].clear();

    std::size_t cursor = 0;
    std::string_view program = take_field(line, cursor, " ");
    std::string_view extension = take_field(line, cursor, " \r\n");
    std::array<std::string_view, 3> switches;
    for (auto& field : switches)
        field = take_switch(line, cursor);

    // A token too long for its field is refused whole, so nothing is cut and
    // nothing reaches a neighbouring field. A line that begins with a blank
    // names no program and is reported for that, however its other fields
    // came out: a field that does not fit then simply stays empty.
    if (program.size() >= program_width) return LineFault::program_too_long;
    if (!program.empty()) {
        if (extension.size() >= extension_width) return LineFault::extension_too_long;
        for (auto field : switches)
            if (field.size() >= switch_width) return LineFault::switch_too_long;
    }

    auto store = [](std::string& target, std::string_view field, std::size_t width) {
        if (field.size() < width) target = field;
    };
    table.program[row] = program;
    table.extension[row].clear();
    store(table.extension[row], extension, extension_width);
    store(table.switch1[row], switches[0], switch_width);
    store(table.switch2[row], switches[1], switch_width);
    store(table.switch3[row], switches[2], switch_width);
    return LineFault::none;
}

Resolution resolve_archivers(RunState& state, std::int32_t& count) {
    // A companion installed beside brisko (brisko-diz) is found even where
    // PATH does not lead there, as under cron: brisko's own directory holds
    // brisko.ini and is the administrator's as much as the table is. PATH
    // comes first, so a table finds what it found before.
    std::string home = ini_path();
    home = home.substr(0, home.empty() ? 0 : home.find_last_of(platform::path_separators));
    for (std::int32_t row = 0; row < count; ++row) {
        auto found = platform::find_program(state.archivers.program[row], home);
        if (!found) {
            count = row;
            return Resolution::not_found;
        }
        if (found->size() >= program_path_width) {
            count = row;
            return Resolution::path_too_long;
        }
        state.archivers.program[row] = *found;
    }
    return Resolution::found;
}

TableLoad load_archiver_table(RunState& state) {
    std::string path = ini_path();
    // A link is followed: the program's directory is the administrator's.
    auto file = path.empty() ? nullptr : platform::open_for_reading_through_links(path);
    if (!file) {
        print("Could not open brisko.ini!\n");
        return TableLoad::not_read;
    }
    if (!trusted_for_superuser(*file, path)) return TableLoad::not_read;
    std::array<char, ini_stream_buffer_size> buffer{};
    text::TextReader reader(*file, buffer);

    std::int32_t count = 0;
    std::vector<std::string> lines;
    while (auto line = reader.read_line(ini_line_buffer_size)) {
        if (count == archiver_rows) {
            print("Too many lines in brisko.ini! Line ");
            print_number(count + 1);
            print(" is over the limit of ");
            print_number(archiver_rows);
            print(".\n");
            return TableLoad::over_limit;
        }
        LineFault fault = parse_archiver_line(state, *line, count);
        if (fault != LineFault::none) {
            print_fault(fault, count + 1);
            return TableLoad::over_limit;
        }
        lines.emplace_back(*line);
        ++count;
    }
    // The messages name the program as written, so keep that before the
    // resolution replaces it.
    std::vector<std::string> written(state.archivers.program.begin(),
                                     state.archivers.program.begin() + count);
    std::vector<std::int32_t> numbers;
    for (std::int32_t row = 0; row < count; ++row)
        numbers.push_back(row + 1);

    // A row whose archiver is not installed (a package's recommendation left
    // out, say) is left out of the table, and its files stay undescribed,
    // rather than stopping the run for every other format. A table none of
    // whose rows is left would describe nothing: that still stops the run,
    // as a missing program always did, so that it cannot pass unnoticed.
    std::vector<std::pair<std::int32_t, std::string>> left_out;
    std::int32_t failed = count;
    Resolution resolved = resolve_archivers(state, failed);
    while (resolved == Resolution::not_found && names_an_uninstalled_program(written[failed])) {
        left_out.emplace_back(numbers[failed], written[failed]);
        drop_row(state.archivers, failed, count);
        written.erase(written.begin() + failed);
        numbers.erase(numbers.begin() + failed);
        --count;
        failed = count;
        resolved = resolve_archivers(state, failed);
    }
    if (resolved == Resolution::found && count == 0 && !left_out.empty()) {
        resolved = Resolution::not_found;
        written.assign(1, left_out.front().second);
        failed = 0;
    }
    state.archivers.rows = count;

    switch (resolved) {
    case Resolution::not_found:
        print("Cannot find ");
        print(written[failed]);
        print(" from brisko.ini!\n");
        return TableLoad::program_not_found;
    case Resolution::path_too_long:
        print("Too long a path for the program in line ");
        print_number(numbers[failed]);
        print(" of brisko.ini! At most ");
        print_number(static_cast<std::int64_t>(program_path_width - 1));
        print(" characters.\n");
        return TableLoad::over_limit;
    case Resolution::found:
        break;
    }
    std::string home = ini_path();
    home = home.substr(0, home.find_last_of(platform::path_separators));
    for (const auto& [number, program] : left_out)
        say_left_out(number, lines[static_cast<std::size_t>(number - 1)], program, home);
    return TableLoad::loaded;
}

} // namespace brisko
