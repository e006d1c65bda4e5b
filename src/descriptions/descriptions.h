// The description file: the old descript.ion read into the records, the new
// one written from them, and archives stamped with their file_id.diz's date.
#pragma once

#include <cstdint>
#include <optional>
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

/// How a description file of the given form spells a name where that is
/// not the name as the directory has it: in a code page 437 file, where
/// names are characters (Windows), a name with a character outside ASCII is
/// spelt in code page 437 when every character of it has a place there.
/// nullopt when the name is spelt as it is.
std::optional<std::string> respelled_name(std::string_view name, bool utf8_file);

/// The records by ASCII-folded name as a description file of one form
/// spells it, each folded name leading to the first record that has it:
/// the record a walk over the array would find first. Where names differ in
/// case only, a name spelt exactly leads to its own record. The short names
/// that the file system keeps beside long ones are looked up the same way,
/// after the names.
class NameIndex {
  public:
    explicit NameIndex(const std::vector<FileRecord>& records, bool utf8_file = false,
                       const ShortNames* short_names = nullptr);
    /// The first record whose name equals name without regard to ASCII
    /// case; failing that, the first whose short name does, so that a line
    /// from a DOS program finds the long-named file it meant, and a file's
    /// own name is never taken from it by another's short name.
    std::optional<std::int32_t> find(std::string_view name) const;

  private:
    /// One kind of name (the names, the short names) of the records.
    struct Keys {
        /// The record's own key; none for the short names, which are held
        /// beside the records.
        std::string FileRecord::*field;
        /// Each record's key, only when one of them is spelt otherwise
        /// than the record holds it (and always for the short names, when
        /// there are any); empty means the records' own.
        std::vector<std::string> spelled;
        /// Open addressing over record indices, -1 for an empty slot: four
        /// bytes a slot, so the index of a large directory stays small.
        std::vector<std::int32_t> slots;
        /// Only keys that another key equals but for case.
        std::unordered_map<std::string, std::int32_t> exact;
    };
    void fill(Keys& keys, bool utf8_file, const ShortNames* short_names);
    std::string_view key(const Keys& keys, std::size_t record) const;
    std::optional<std::int32_t> find(const Keys& keys, std::string_view name) const;

    const std::vector<FileRecord>& records_;
    Keys names_{&FileRecord::name, {}, {}, {}};
    Keys short_names_{nullptr, {}, {}, {}};
};

/// The index each form of description file is matched through: one for
/// both where both spell every name alike (names are bytes).
class NameIndexes {
  public:
    NameIndexes(const std::vector<FileRecord>& records, const ShortNames& short_names);
    const NameIndex& of_form(bool utf8_file) const {
        return utf8_file || !cp437_ ? utf8_ : *cp437_;
    }

  private:
    NameIndex utf8_;
    std::optional<NameIndex> cp437_;
};

/// The description files of the directory: every regular file (never a
/// link) that spells descript.ion in some case, in the order they are read
/// (the exact name, or failing that the first other spelling, last). An
/// entry that is the exact file under another name is left out, and so is
/// anything that is not a regular file: a directory, a link or a FIFO of
/// such a name was never a file of descriptions.
std::vector<std::string> find_description_files();
/// Finds the old description files among the directory's entries, makes
/// them ordinary files and, unless -i, opens the one the new file replaces
/// (desc.name) for reading.
void open_old_descriptions(RunState& state);
/// What read_existing_descriptions did; none of it is a failure.
enum class ExistingDescriptions {
    read,    ///< the old files were read into the records
    ignored, ///< -i was given: nothing was read
    none,    ///< there is no old file
};
/// Reads every line of the old files into the records. Settles whether the
/// new file is UTF-8.
ExistingDescriptions read_existing_descriptions(RunState& state);
/// Reads every description file of desc.sources (desc.file for desc.name,
/// when it is open) into the records, noting the state each was in.
void read_description_files(RunState& state);
/// Reads one description file: UTF-8 when it begins with the byte-order
/// mark, code page 437 otherwise.
void read_description_file(RunState& state, const NameIndexes& indexes, platform::File& file);
/// Makes the new file UTF-8: every description held so far is code page 437
/// and becomes the same characters in UTF-8.
void convert_descriptions_to_utf8(RunState& state);
/// Reads and applies one line; false at the end of the file.
bool read_description_line(RunState& state, const NameIndex& index, text::TextReader& stream);
/// Gives the line's description to the first record its name matches, which
/// is then described; from_cp437 converts the description to UTF-8 on the
/// way.
void apply_description_line(RunState& state, const NameIndex& index, std::string_view line,
                            bool from_cp437 = false);
/// The line with the name token and the one character after it removed.
std::string_view remove_name(std::size_t token_length, std::string_view line);

/// Writes the new description file: 0 = written, 1 = failed, in which case
/// the old file is left as it was.
std::int16_t write_descriptions(RunState& state);
/// The line a record gets in a description file of the given form: its name
/// as that form spells it (in double quotes when it holds a blank or a
/// comma), a blank and the description.
std::string description_line(const FileRecord& record, bool utf8_file = false);

/// With -t, sets every archive described from a real file_id.diz in this run
/// to that file's date and time.
void stamp_archives(RunState& state);
/// Stamps one archive; every failure is silent.
void stamp_archive(RunState& state, std::int32_t index);

} // namespace brisko
