// The catalogue: the archiver table read from brisko.ini, and the scan of the
// archive directory into one FileRecord per plain file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/run_state.h"
#include "text/text_stream.h"

namespace brisko {

/// Line buffer of brisko.ini: a line read holds at most one character less.
inline constexpr std::size_t ini_line_buffer_size = 1024;

/// What parse_archiver_line found wrong with a line: a token longer than the
/// field that holds it.
enum class LineFault { none, program_too_long, extension_too_long, switch_too_long };

/// One line of brisko.ini split into its fields, before they are stored in a
/// row; fault tells whether one of them is too long for the row.
struct ArchiverLine {
    std::string_view program, extension;
    std::array<std::string_view, 3> switches;
    LineFault fault = LineFault::none;
};

/// What load_archiver_table made of brisko.ini; every result but loaded has
/// printed its reason and fails the initialisation.
enum class TableLoad {
    loaded,            ///< every row loaded, every program found
    not_read,          ///< brisko.ini failed to open, or is not to be trusted
    program_not_found, ///< a row's program is nowhere to be found
    over_limit,        ///< the file breaks a limit of the table
};

/// What resolve_archivers found.
enum class Resolution {
    found,         ///< every row's program, by its full path
    not_found,     ///< a row's program is nowhere to be found
    path_too_long, ///< a row's full path is longer than a path can be
};

/// The catalogue's part of the initialisation, once the old descript.ion is
/// open: files counted, records allocated, archiver table loaded, records
/// filled. 0 = ready, 1 = failed (the reason has been printed).
std::int16_t initialise_records(RunState& state);
/// The number of plain files the directory search yields.
std::int32_t count_files();
/// Fills the records from a second directory search; should the directory
/// yield fewer files than were counted, the records shrink to those it did.
void scan_directory(RunState& state);
/// Sets a record's archiver row and, on a match, makes it to_unpack.
void classify_file(RunState& state, std::int32_t index);
/// True when a directory entry's name can stand on a line of descript.ion:
/// not hidden, no control byte, no double quote.
bool is_describable_name(std::string_view name);
/// True when name is a temporary name made with the prefix: the prefix
/// followed by exactly the six letters or digits that mkstemp and mkdtemp
/// put in place of their XXXXXX.
bool is_temporary_name(std::string_view name, std::string_view prefix);

/// Loads brisko.ini from beside the executable. Comments and blank lines
/// are no rows; a line that gives no row to use, and a row whose archiver is
/// not installed, are left out, each with a line on standard error.
TableLoad load_archiver_table(RunState& state);
/// Splits one line of brisko.ini into the fields of a row.
LineFault parse_archiver_line(RunState& state, std::string_view line, std::int32_t row);
/// Splits one line of brisko.ini into its fields, as parse_archiver_line
/// does, without storing them.
ArchiverLine split_archiver_line(std::string_view line);
/// True for a line that is no row at all: blank (blanks and tabs only), or a
/// comment, whose first character other than a blank or tab is # or ;.
bool is_comment_or_blank(std::string_view line);
/// Why a line, split into fields, gives no row that could be used: it names
/// no program, or no extension. Empty for a line that gives one.
std::string_view unusable_line(std::string_view line, const ArchiverLine& fields);

/// One piece of brisko.ini that is to be a row, and the number of the line
/// it belongs to, counted as an editor counts them.
struct IniPiece {
    std::string text;
    std::int32_t number = 0;
};

/// brisko.ini as the table reads it: a UTF-8 byte-order mark before the first
/// line is dropped, comments and blank lines are passed over (they keep their
/// numbers), and a line too long for the line buffer comes in pieces of at
/// most ini_line_buffer_size - 1 characters, each one a row of its own.
class IniLines {
  public:
    explicit IniLines(text::TextReader& reader);
    /// The next piece that is to be a row; nullopt at the end of the file.
    std::optional<IniPiece> next();
    /// The lines read so far, comments and blank lines among them.
    std::int32_t lines_read() const { return number_; }

  private:
    text::TextReader& reader_;
    std::int32_t number_ = 0;
    bool at_line_start_ = true;
    bool skipping_ = false;
};
/// Resolves rows 0 to count - 1 to full paths; short of found, count is on
/// return the row that failed.
Resolution resolve_archivers(RunState& state, std::int32_t& count);

} // namespace brisko
