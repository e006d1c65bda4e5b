// The description file: the old descript.ion read into the records, the new
// one written from them, and archives stamped with their file_id.diz's date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/run_state.h"
#include "text/text_stream.h"

namespace brisko {

/// The name of a new description file.
inline constexpr std::string_view description_file_name = "descript.ion";
/// Line buffer of descript.ion: a line read holds at most one character less.
inline constexpr std::size_t desc_line_buffer_size = 1024;
/// Stream buffer of descript.ion, for reading and for writing.
inline constexpr std::size_t desc_buffer_size = 16384;

/// The records by ASCII-folded name, each folded name leading to the first
/// record that has it: the record a walk over the array would find first.
/// Where names differ in case only, a name spelt exactly leads to its own
/// record.
class NameIndex {
public:
    explicit NameIndex(const std::vector<FileRecord>& records);
    /// The first record whose name equals name without regard to ASCII case.
    std::optional<std::int32_t> find(std::string_view name) const;

private:
    /// The slot a folded name's probe starts at.
    std::size_t home_slot(std::string_view name) const;

    const std::vector<FileRecord>& records_;
    /// Open addressing over record indices, -1 for an empty slot: four bytes
    /// a slot, so the index of a large directory stays small.
    std::vector<std::int32_t> slots_;
    /// Only names that another name equals but for case.
    std::unordered_map<std::string, std::int32_t> exact_;
};

/// The description files of the directory: every entry that spells
/// descript.ion in some case, in the order they are read (the exact name,
/// or failing that the first other spelling, last). An entry that is the
/// exact file under another name is left out.
std::vector<std::string> find_description_files();
/// Finds the old description files among the directory's entries, makes
/// them ordinary files and, unless -i, opens the one the new file replaces
/// (desc_name) for reading.
void open_old_descriptions(RunState& state);
/// Reads every line of the old files into the records: 0 = read, 1 = -i was
/// given, 2 = no old file is open. Settles whether the new file is UTF-8.
std::int16_t read_existing_descriptions(RunState& state);
/// Reads every description file of desc_sources (desc_file for desc_name,
/// when it is open) into the records, noting the state each was in.
void read_description_files(RunState& state);
/// Reads one description file: UTF-8 when it begins with the byte-order
/// mark, code page 437 otherwise.
void read_description_file(RunState& state, const NameIndex& index, platform::File& file);
/// Makes the new file UTF-8: every description held so far is code page 437
/// and becomes the same characters in UTF-8.
void convert_descriptions_to_utf8(RunState& state);
/// Reads and applies one line; 0 after a line, 1 at the end of the file.
std::int16_t read_description_line(RunState& state, const NameIndex& index,
                                   text::TextReader& stream);
/// Gives the line's description to the first record its name matches;
/// from_cp437 converts the description to UTF-8 on the way.
void apply_description_line(RunState& state, const NameIndex& index, std::string_view line,
                            bool from_cp437 = false);
/// The line with the name token and the one character after it removed.
std::string_view remove_name(std::size_t token_length, std::string_view line);

/// Writes the new description file: 0 = written, 1 = failed, in which case
/// the old file is left as it was.
std::int16_t write_descriptions(RunState& state);
/// The line a record gets: its name (in double quotes when it holds a blank
/// or a comma), a blank and the description.
std::string description_line(const FileRecord& record);

/// With -t, sets every archive described from a real file_id.diz in this run
/// to that file's date and time. Always 0.
std::int16_t stamp_archives(RunState& state);
/// Stamps one archive; every failure is silent.
void stamp_archive(RunState& state, std::int32_t index);

} // namespace brisko
