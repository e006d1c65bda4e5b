// Extraction: the lane scheduler that runs the archivers (lane_scheduler),
// the work directory and the members left in it (work_directory_members),
// and the turning of each extracted file_id.diz into a one-line description
// (description_builder).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/archiver_run.h"
#include "extract/progress.h"
#include "platform/platform.h"
#include "state/run_state.h"
#include "text/text_stream.h"

namespace brisko {

/// The member every archiver is asked for; it is found in any case.
inline constexpr std::string_view member_name = "file_id.diz";
/// What leads from the work directory back to the archives.
inline constexpr std::string_view parent_prefix = platform::parent_prefix;
/// Archivers read wildcards in the archive's name ("Game [1995].zip" would
/// open "Game 1.zip"), so such an archive is handed over through a link of
/// this name, with the archive's extension, in the work directory.
inline constexpr std::string_view archive_alias_stem = "$qwirp$";
/// Stream buffer shared by every file_id.diz read in one phase.
inline constexpr std::size_t diz_buffer_size = 1024;
/// Line buffer of file_id.diz: a line read holds at most 511 characters.
inline constexpr std::size_t diz_line_buffer_size = 512;
/// A kept line adds its first 39 characters and a blank.
inline constexpr std::size_t cell_width = 39;
/// A description holds at most 509 characters before its line feed.
inline constexpr std::size_t description_limit = 509;
/// A line's first blank becomes this byte, so that the cell keeps its place.
inline constexpr char leading_blank_mark = '\xFF';
/// In a UTF-8 description file a member is read up to this many bytes: far
/// more than 13 lines of 511 characters can take, and all that is looked at
/// to tell whether the member is UTF-8 already.
inline constexpr std::size_t utf8_member_limit = 65536;

/// The most archivers -p runs at once unless the environment says otherwise.
inline constexpr unsigned parallel_runs_default_max = 8;
/// The environment variable that sets how many archivers -p runs at once.
inline constexpr std::string_view parallel_runs_variable = "BRISKO_PARALLEL";
/// The most the variable may ask for.
inline constexpr unsigned parallel_runs_max = 64;

/// The extraction phase: 0 = done, 1 = failed.
std::int16_t extract_descriptions(RunState& state);
/// How many archivers run at once: 1 without -p; with it the variable's
/// value (a whole number from 1 to parallel_runs_max), or else as many as
/// there are processors, at most parallel_runs_default_max.
unsigned parallel_runs(const RunState& state);
/// Runs the archivers of every record to unpack, as many at once as given,
/// each in a work directory of its own, and builds the descriptions: 0 =
/// done, 1 = failed (the work directories are then removed).
std::int16_t run_extractions(RunState& state, unsigned at_once);
/// True when an archiver could read the name as a pattern.
bool needs_archive_alias(std::string_view name);
/// The name of the link that stands for such an archive.
std::string archive_alias(std::string_view name);
/// What follows the switches on the archivers' command lines for an archive
/// of the current directory: "../NAME" where every archiver receives the
/// name as written (survives) and reads it as no pattern; else "../" and the
/// 8.3 short name the file system keeps for it (short_name), where that one
/// serves so; empty where neither does and a link in the work directory
/// must stand for the archive.
std::string
archive_argument(std::string_view name, const std::function<bool(std::string_view)>& survives,
                 const std::function<std::optional<std::string>(std::string_view)>& short_name);
/// The table rows that may describe a record, in the order they are tried:
/// the last row that names its extension first, then every earlier one that
/// names it too, each only when the rows before it left no member.
std::vector<std::int32_t> archiver_chain(const RunState& state, std::int32_t index);
/// The argument lists a row's archiver is run with for an archive given as
/// archive_arg, one per run.
std::vector<std::vector<std::string>> archiver_runs(const RunState& state, std::int32_t row,
                                                    const std::string& archive_arg);
/// Before and after each archiver run: 0 while the work directory is still in
/// the archive directory, 1 (the reason printed) once it was moved away.
std::int16_t check_work_directory(const platform::WorkDirectory& work);
/// A work directory that could not be made: 1, with the archive directory's
/// path and the system's words for why noted for standard error.
std::int16_t work_directory_failure(RunState& state, const platform::WorkDirectory& work);
/// Right before its archiver runs: false (and the record a guarded_link)
/// when the archive has become a link that this process must not follow.
bool may_be_read(RunState& state, std::int32_t index);

/// Looks for the extracted file_id.diz in the work directory and makes the
/// record's description and stamp from it (or the placeholder), reading it
/// through the given stream buffer: 0 = done, 1 = out of memory. A record
/// with a retry cause gets neither; whatever its archiver left is removed.
std::int16_t collect_description(RunState& state, std::int32_t index,
                                 const platform::WorkDirectory& work, std::span<char> buffer);
/// What a reader lane gave for an archive: the member's bytes, and its time
/// in seconds since the epoch when the archive stores one.
struct ReadMember {
    std::string bytes;
    std::optional<std::int64_t> mtime;
};
/// collect_description for an archive that no archiver ran on in the work
/// directory: the member a reader lane gave (or none: the placeholder) is
/// read as that file would be, and its stamp is its time, or now where the
/// archive stores none, as a file written now would have.
std::int16_t collect_read_member(RunState& state, std::int32_t index, const ReadMember* member,
                                 std::span<char> buffer);
/// True when the work directory holds a member that a description can be
/// made of: the entry collect_description reads is a regular file.
bool has_extracted_member(const platform::WorkDirectory& work);
/// True when the member collect_description would read is a regular file
/// of no bytes at all.
bool has_empty_extracted_member(const platform::WorkDirectory& work);
/// Empties the work directory but for the entry keep (the archive's alias,
/// if any): every file, folder and link an archiver left, removed by handle,
/// links never followed, so that nothing of one run is left for the next.
void remove_extracted_members(const platform::WorkDirectory& work, std::string_view keep = {});
/// Builds the record's description from an open file_id.diz stream.
std::int16_t build_description(RunState& state, std::int32_t index, text::TextReader& stream);
/// The text of a file_id.diz for a UTF-8 description file: read as text
/// (carriage returns dropped, ended by Ctrl-Z) up to utf8_member_limit, and
/// converted from code page 437 unless it is valid UTF-8 that holds at least
/// one character of more than one byte.
std::string read_member_as_utf8(text::TextReader& stream);
/// build_description_text over UTF-8 text, every width, limit and cut
/// counted in characters; the leading-blank mark is U+00A0.
std::string build_description_text_utf8(std::string_view text, bool brief, bool filter,
                                        std::int16_t min_chars);
/// The one-line description of a file_id.diz stream: each line read (at
/// most 511 characters) has a leading blank turned into leading_blank_mark,
/// is cut at its line feed and padded or cut to cell_width, and, unless
/// filter drops it for fewer than min_chars letters and digits, adds that
/// cell and a blank; brief stops after the first line, and the text is cut
/// to description_limit and ended by a line feed.
std::string build_description_text(text::TextReader& stream, bool brief, bool filter,
                                   std::int16_t min_chars);
/// The number of ASCII letters and digits in text.
std::int16_t count_alnum(std::string_view text);

} // namespace brisko
