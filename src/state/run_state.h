// The shared state of one run: the options, the counters, the archiver table and
// the file records. Only types live here; the phases that work on them live in
// their own subsystems and take the one RunState of the run by reference.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace brisko {

/// Rows of the archiver table.
inline constexpr int archiver_rows = 16;
/// Field widths of a table row, terminating zero included: a field holds one
/// character less. They bound what brisko.ini may say, so a table written for
/// one build reads the same in every other.
inline constexpr std::size_t program_width = 80;
inline constexpr std::size_t extension_width = 5;
inline constexpr std::size_t switch_width = 10;
/// The resolved program path may be longer than the name written in
/// brisko.ini: it depends on where PATH leads, not on the file.
inline constexpr std::size_t program_path_width = platform::path_max;

/// The longest file name a record holds: whatever the directory can yield.
inline constexpr std::size_t name_max = platform::name_max;

/// The new descript.ion is written under a hidden name first, which no scan
/// takes for an archive, and renamed over the old one once it is complete;
/// the scan notes what a killed run left under that prefix.
inline constexpr std::string_view temporary_name_prefix = ".descript.ion.";

/// Each run unpacks in a fresh hidden directory of its own, named by this
/// prefix and six random characters; the scan notes what a killed run left.
inline constexpr std::string_view work_directory_prefix = ".$qwirp$.";
/// The random part of both of those names.
inline constexpr std::size_t temporary_suffix_length = 6;

/// The description of an archive without a file_id.diz: "─═No File_id.diz found═─"
/// in code page 437, with its line feed.
inline constexpr std::string_view placeholder_description =
    "\xC4\xCDNo File_id.diz found\xCD\xC4\n";
/// The same in a UTF-8 description file.
inline constexpr std::string_view placeholder_description_utf8 =
    "\xE2\x94\x80\xE2\x95\x90No File_id.diz found\xE2\x95\x90\xE2\x94\x80\n";

/// True for the description of an archive without a file_id.diz, in either
/// form of the description file.
inline bool is_placeholder_description(std::string_view description) {
    return description == placeholder_description || description == placeholder_description_utf8;
}

/// The archiver table: five parallel columns of 16 fields. Rows 0 to
/// rows - 1 are valid, the others stay empty and are never looked at.
struct ArchiverTable {
    std::array<std::string, archiver_rows> program;
    std::array<std::string, archiver_rows> extension;
    std::array<std::string, archiver_rows> switch1;
    std::array<std::string, archiver_rows> switch2;
    std::array<std::string, archiver_rows> switch3;
    std::int32_t rows = 0; ///< one per line of brisko.ini
};

/// Why an archive was left without a description: nothing was learnt of it
/// in this run, so the next run tries it again. `none` for every archive that
/// got its description (the placeholder included) or was not tried.
enum class RetryCause : std::uint8_t {
    none,
    not_regular,     ///< no longer a regular file when its archiver was to run
    not_started,     ///< the archiver could not be started; detail: the error number
    signalled,       ///< the archiver was killed by a signal; detail: its number
    timed_out,       ///< the archiver ran out of time; detail: the limit in seconds
    disk_full,       ///< the work directory's disk was full after the run
    name_not_passed, ///< no name of it could be given to its archivers
    unreadable,      ///< the archiver, in its box, may not read it; detail: the error number
};

/// Why an archive got the placeholder although a row's archiver ran: what
/// that archiver would meet again in the next run, so the placeholder is
/// given for good and the summary tells why. `none` for an archive that
/// simply yields no member.
enum class PlaceholderCause : std::uint8_t {
    none,
    empty_after_failure, ///< the archiver exited non-zero and left an empty member; detail: status
    too_many_bytes,      ///< stopped: it wrote too much into its work directory
    too_many_entries,    ///< stopped: it made too many entries in its work directory
    too_deep,            ///< stopped: its folders went too deep in its work directory
    own_reader_bound,    ///< brisko-diz stopped at its bound of decoded data
    damaged,             ///< it exited non-zero without a member; detail: status
    encrypted,           ///< its status says the member is encrypted; detail: status
};

/// The 8.3 names that the file system keeps beside long names, as lines
/// written by DOS programs name those files, by the long name. Only names
/// that have one are held: on POSIX systems, none.
using ShortNames = std::unordered_map<std::string, std::string>;

/// Where a record stands in the run. The scan makes the archives; the later
/// phases only ever move one of them on, never back.
enum class RecordState : std::uint8_t {
    listed,       ///< a plain file: no table row names its extension
    to_unpack,    ///< an archive whose file_id.diz is to be extracted
    described,    ///< a line of an old descript.ion gave it its description
    guarded_link, ///< a link this process must not follow: no archiver reads it
    extracted,    ///< its archivers had their turn in this run
};

/// One plain file of the archive directory.
struct FileRecord {
    std::string name;          ///< as the directory search yielded it
    std::int32_t archiver = 0; ///< matching table row; 0 when none matched
    RecordState state = RecordState::listed;
    bool brief = false;         ///< a later series member: first line only
    platform::PackedTime stamp; ///< date and time of the extracted file_id.diz
    /// The description, always ending in a line feed; empty means the file has
    /// none (a real description is never empty).
    std::string description;
    /// Set when the archiver's run leaves the archive for the next run; the
    /// description then stays empty.
    RetryCause retry = RetryCause::none;
    std::int32_t retry_detail = 0; ///< see RetryCause
    /// Set by the first row that could not read the archive for a reason
    /// the next run would meet again; kept only with the placeholder.
    PlaceholderCause placeholder_cause = PlaceholderCause::none;
    std::int32_t placeholder_row = -1;   ///< the table row whose archiver it was
    std::int32_t placeholder_detail = 0; ///< see PlaceholderCause
    std::string placeholder_message;     ///< the first line that archiver said

    bool has_description() const { return !description.empty(); }
};

/// The description file as the run reads and writes it: the old one (and its
/// other spellings) while it is read, the new one while it is written.
struct DescriptionFile {
    /// The open stream while the old file is read, then the new file's while
    /// it is written.
    std::unique_ptr<platform::File> file;
    /// Stream buffer of file; empty when no block is held.
    std::vector<char> buffer;
    /// Set once an old descript.ion was opened for reading: the writer then
    /// replaces that file.
    bool old_opened = false;
    /// The name the description file has in the directory: the existing one,
    /// found whatever its case, or "descript.ion" for a new one. The new file
    /// takes this one's owner and permission bits.
    std::string name;
    /// Every description file of the directory, each name that spells
    /// descript.ion in some case, with the state it was in when it was read;
    /// the exact name last, since the last file read wins.
    struct Source {
        std::string name;
        std::optional<platform::FileIdentity> identity; ///< as it was read (or first seen)
    };
    std::vector<Source> sources;

    /// Closes the stream, then lets its buffer go: the stream goes first, as
    /// it may still use the buffer.
    void release() {
        file.reset();
        std::vector<char>().swap(buffer);
    }
};

/// Everything one run shares. Exactly one exists per run; it starts all zero.
struct RunState {
    bool process_all = false;     ///< -a: no ordering by name, no series check
    bool include_last = false;    ///< -l: the last series member keeps its full text
    bool ignore_existing = false; ///< -i: the old descript.ion is neither opened nor read
    bool touch = false;           ///< -t: archives take the date of their file_id.diz
    bool parallel = false;        ///< -p: several archivers at once
    /// Archives whose archivers had their turn in this run.
    std::int32_t processed_count = 0;
    std::int16_t min_chars = 0; ///< letters or digits a line needs to pass the filter
    bool filter = false;        ///< -f: lines with too few letters or digits are dropped
    bool make_utf8 = false;     ///< -u: the new descript.ion is UTF-8 whatever the old one was
    /// The new descript.ion is UTF-8 and begins with the byte-order mark; every
    /// description a record holds is UTF-8 then, and new ones are made so.
    bool utf8_file = false;

    ArchiverTable archivers;
    DescriptionFile desc; ///< the old descript.ion as it is read, the new one as it is written

    std::vector<FileRecord> records;
    ShortNames short_names; ///< of the records, as the scan found them
    /// Temporary description files that a killed run left, as the scan saw
    /// them; the writer removes them.
    std::vector<std::string> leftover_temporaries;
    /// Directories of the work directory's name pattern, as the scan saw
    /// them; the extraction removes those private to this user.
    std::vector<std::string> leftover_work_directories;
    /// Where and why a phase failed, said on standard error after the
    /// failed run's closing message; empty when there is nothing to add.
    std::string failure_note;
};

} // namespace brisko
