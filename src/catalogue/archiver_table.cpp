// The archiver table: every line of brisko.ini that is no comment becomes
// one row, and every row's program is resolved to the full path it will be
// run by. Whatever stops the load or leaves a line out is told on standard
// error too, with where and why: the path, the line, the search.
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
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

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
    std::string why;
    if (platform::configuration_is_trusted(file, path, &why)) return true;
    print("Refusing ");
    print(path);
    print(": as root, brisko.ini and its directory must belong to root and be writable by no one "
          "else!\n");
    print_error("brisko.ini: " + why + "\n");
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
// of visible characters. A row that names a program some other way (a
// wildcard, a path written out) is a fault of the table itself and still
// stops the run.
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

// brisko's own directory, where a program is looked for after PATH.
std::string home_directory() {
    std::string home = ini_path();
    return home.substr(0, home.empty() ? 0 : home.find_last_of(platform::path_separators));
}

// Why a program of a row was not found, as the search saw it: the path it
// looked at and why that is no program, or where a bare name was looked for.
std::string not_found_reason(const std::string& program) {
    std::string home = home_directory();
    platform::ProgramSearch search;
    platform::find_program(program, home, &search);
    if (!search.refusal.empty())
        return (search.path.empty() ? program : search.path) + ": " + search.refusal;
    auto path = platform::environment_value("PATH");
    if (!path) return program + " is not found: PATH is not set";
    std::string text = program + " is not on PATH=" + *path + " nor in " + home;
    // A copy without its execute permission, say.
    for (const auto& file : search.passed_over)
        text += "; " + file;
    if (search.skipped.empty()) return text;
    // "." among them: a sysop who relied on it learns that it never counts.
    text += "; relative entries of PATH are never searched:";
    for (const auto& entry : search.skipped)
        text += " " + entry;
    return text;
}

// A line of brisko.ini as a message names it: its number, and its text
// without the line feed.
struct IniLine {
    std::int32_t number = 0;
    std::string text;
};

IniLine ini_line(std::int32_t number, std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return {number, std::string(line)};
}

std::string where(const IniLine& line) {
    return "line " + std::to_string(line.number) + " \"" + line.text + "\"";
}

// A line left out of the table, and why; program is the name as written for
// a row whose program is not installed (empty for a line that gives no row).
struct LeftOut {
    IniLine line;
    std::string why;
    std::string program;
};

} // namespace

ArchiverLine split_archiver_line(std::string_view line) {
    ArchiverLine fields;
    std::size_t cursor = 0;
    fields.program = take_field(line, cursor, " ");
    fields.extension = take_field(line, cursor, " \r\n");
    for (auto& field : fields.switches)
        field = take_switch(line, cursor);

    // A token too long for its field is refused whole, so nothing is cut and
    // nothing reaches a neighbouring field. A line that begins with a blank
    // names no program and is reported for that, however its other fields
    // came out: a field that does not fit then simply stays empty.
    if (fields.program.size() >= program_width) {
        fields.fault = LineFault::program_too_long;
        return fields;
    }
    if (fields.program.empty()) return fields;
    if (fields.extension.size() >= extension_width)
        fields.fault = LineFault::extension_too_long;
    else if (std::any_of(fields.switches.begin(), fields.switches.end(),
                         [](std::string_view field) { return field.size() >= switch_width; }))
        fields.fault = LineFault::switch_too_long;
    return fields;
}

LineFault parse_archiver_line(RunState& state, std::string_view line, std::int32_t row) {
    ArchiverTable& table = state.archivers;
    table.switch1[row].clear();
    table.switch2[row].clear();
    table.switch3[row].clear();
    ArchiverLine fields = split_archiver_line(line);
    if (fields.fault != LineFault::none) return fields.fault;

    auto store = [](std::string& target, std::string_view field, std::size_t width) {
        if (field.size() < width) target = field;
    };
    table.program[row] = fields.program;
    table.extension[row].clear();
    store(table.extension[row], fields.extension, extension_width);
    store(table.switch1[row], fields.switches[0], switch_width);
    store(table.switch2[row], fields.switches[1], switch_width);
    store(table.switch3[row], fields.switches[2], switch_width);
    return LineFault::none;
}

IniLines::IniLines(text::TextReader& reader) : reader_(reader) {
    // Notepad and its like begin a UTF-8 file with the mark.
    reader_.skip_prefix(byte_order_mark);
}

std::optional<IniPiece> IniLines::next() {
    while (auto line = reader_.read_line(ini_line_buffer_size)) {
        // The pieces of a line too long for the buffer share its number, and
        // a comment's pieces are passed over with it.
        if (at_line_start_) {
            ++number_;
            skipping_ = is_comment_or_blank(*line);
        }
        at_line_start_ = line->ends_with('\n');
        if (!skipping_) return IniPiece{std::move(*line), number_};
    }
    return std::nullopt;
}

bool is_comment_or_blank(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t\n");
    return first == std::string_view::npos || line[first] == '#' || line[first] == ';';
}

std::string_view unusable_line(std::string_view line, const ArchiverLine& fields) {
    if (line.starts_with(' ') || line.starts_with('\t'))
        return "it begins with a blank or a tab, so it names no program";
    bool ends_at_blank = fields.program.size() < line.size() && line[fields.program.size()] == ' ';
    if (!ends_at_blank) {
        if (fields.program.find('\t') != std::string_view::npos)
            return "no blank after the program (a tab does not end it), so no extension";
        return "no blank after the program, so no extension";
    }
    if (!fields.extension.empty()) return {};
    // The program's blank, and another one at once: the sysop meant one.
    if (line.substr(fields.program.size() + 1).starts_with(' '))
        return "two blanks after the program leave the extension empty";
    return "nothing after the program names an extension";
}

Resolution resolve_archivers(RunState& state, std::int32_t& count) {
    // A companion installed beside brisko (brisko-diz) is found even where
    // PATH does not lead there, as under cron: brisko's own directory holds
    // brisko.ini and is the administrator's as much as the table is. PATH
    // comes first, so a table finds what it found before.
    std::string home = home_directory();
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
    std::string why = "the system does not tell where brisko itself lies";
    auto file = path.empty() ? nullptr : platform::open_for_reading_through_links(path, &why);
    if (!file) {
        print("Could not open brisko.ini!\n");
        print_error("brisko.ini: cannot open " + (path.empty() ? std::string("it") : path) + ": " +
                    why + "\n");
        return TableLoad::not_read;
    }
    if (!trusted_for_superuser(*file, path)) return TableLoad::not_read;
    std::array<char, ini_stream_buffer_size> buffer{};
    text::TextReader reader(*file, buffer);

    std::int32_t count = 0;
    std::vector<IniLine> lines;
    std::vector<LeftOut> left_out;
    IniLines pieces(reader);
    while (auto piece = pieces.next()) {
        std::string_view line = piece->text;
        std::int32_t number = piece->number;
        ArchiverLine fields = split_archiver_line(line);
        if (fields.fault != LineFault::none) {
            print_fault(fields.fault, number);
            return TableLoad::over_limit;
        }
        // A line that can give no row is a slip of the pen: the other rows
        // still describe their archives, and the line is named.
        if (auto unusable = unusable_line(line, fields); !unusable.empty()) {
            left_out.push_back({ini_line(number, line), std::string(unusable), {}});
            continue;
        }
        if (count == archiver_rows) {
            print("Too many lines in brisko.ini! Line ");
            print_number(number);
            print(" is over the limit of ");
            print_number(archiver_rows);
            print(".\n");
            return TableLoad::over_limit;
        }
        parse_archiver_line(state, line, count);
        lines.push_back(ini_line(number, line));
        ++count;
    }
    // The messages name the program as written, so keep that before the
    // resolution replaces it.
    std::vector<std::string> written(state.archivers.program.begin(),
                                     state.archivers.program.begin() + count);

    // A row whose archiver is not installed (a package's recommendation left
    // out, say) is left out of the table, and its files stay undescribed,
    // rather than stopping the run for every other format. A table none of
    // whose rows is left would describe nothing: that still stops the run,
    // as a missing program always did, so that it cannot pass unnoticed.
    std::int32_t failed = count;
    Resolution resolved = resolve_archivers(state, failed);
    while (resolved == Resolution::not_found && names_an_uninstalled_program(written[failed])) {
        auto at = static_cast<std::size_t>(failed);
        left_out.push_back({lines[at], not_found_reason(written[at]), written[at]});
        drop_row(state.archivers, failed, count);
        written.erase(written.begin() + failed);
        lines.erase(lines.begin() + failed);
        --count;
        failed = count;
        resolved = resolve_archivers(state, failed);
    }
    // The rows are searched from the first on, so the first left out for its
    // program is the earliest.
    auto first_missing = std::find_if(left_out.begin(), left_out.end(),
                                      [](const LeftOut& line) { return !line.program.empty(); });
    state.archivers.rows = count;

    if (resolved == Resolution::found && count == 0 && first_missing != left_out.end()) {
        print("Cannot find " + first_missing->program + " from brisko.ini!\n");
        print_error("brisko.ini: " + where(first_missing->line) + ": " + first_missing->why + "\n");
        return TableLoad::program_not_found;
    }
    auto row = static_cast<std::size_t>(failed);
    switch (resolved) {
    case Resolution::not_found:
        print("Cannot find " + written[row] + " from brisko.ini!\n");
        print_error("brisko.ini: " + where(lines[row]) + ": " + not_found_reason(written[row]) +
                    "\n");
        return TableLoad::program_not_found;
    case Resolution::path_too_long:
        print("Too long a path for the program in line ");
        print_number(lines[row].number);
        print(" of brisko.ini! At most ");
        print_number(static_cast<std::int64_t>(program_path_width - 1));
        print(" characters.\n");
        return TableLoad::over_limit;
    case Resolution::found:
        break;
    }
    // One line on standard error per line left out, in the file's order, so
    // that a cron mail shows which archiver to install or which line to mend.
    std::stable_sort(left_out.begin(), left_out.end(), [](const LeftOut& a, const LeftOut& b) {
        return a.line.number < b.line.number;
    });
    for (const auto& line : left_out)
        print_error("brisko.ini: left out " + where(line.line) + ": " + line.why + "\n");
    return TableLoad::loaded;
}

} // namespace brisko
