// The directory scan: one record per plain file of the archive directory,
// each archive marked with the table row that unpacks it.
#include <new>

#include "catalogue/catalogue.h"
#include "platform/directories.h"
#include "state/console.h"
#include "text/ascii.h"

namespace brisko {

namespace {

// The next entry of the search that a line of descript.ion can name. The
// temporary files of the description writer seen on the way are noted in
// leftovers, when given: only a killed run leaves one behind.
std::optional<std::string> next_describable(platform::DirectorySearch& search,
                                            std::vector<std::string>* leftovers = nullptr) {
    while (auto name = search.next()) {
        if (is_describable_name(*name)) return name;
        if (leftovers && is_temporary_name(*name, temporary_name_prefix))
            leftovers->push_back(std::move(*name));
    }
    return std::nullopt;
}

} // namespace

bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + temporary_suffix_length || !name.starts_with(prefix))
        return false;
    for (char c : name.substr(prefix.size()))
        if (!is_ascii_alnum(c)) return false;
    return true;
}

bool is_describable_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name)
        if (is_ascii_control(c) || c == '"') return false;
    return true;
}

std::int32_t count_files() {
    platform::DirectorySearch search;
    std::int32_t count = 0;
    while (next_describable(search))
        ++count;
    return count;
}

void scan_directory(RunState& state) {
    platform::DirectorySearch search;
    std::vector<std::string> work_directories;
    search.note_directories(std::string(work_directory_prefix), work_directories);
    state.short_names.clear();
    std::size_t index = 0;
    for (; index < state.records.size(); ++index) {
        auto name = next_describable(search, &state.leftover_temporaries);
        if (!name) break;
        FileRecord& record = state.records[index];
        record.name = std::move(*name);
        if (!search.last_short_name().empty())
            state.short_names[record.name] = search.last_short_name();
        record.description.clear();
        record.state = RecordState::listed;
        classify_file(state, static_cast<std::int32_t>(index));
        // A link that must not be followed keeps its record, so that its old
        // line stays, but no archiver ever reads through it.
        if (search.last_is_guarded_link()) record.state = RecordState::guarded_link;
    }
    // The rest of the directory may still hold leftovers; files that came
    // since the count get no record.
    while (next_describable(search, &state.leftover_temporaries)) {
    }
    for (auto& name : work_directories)
        if (is_temporary_name(name, work_directory_prefix))
            state.leftover_work_directories.push_back(std::move(name));
    // The directory lost files since they were counted: only what this pass
    // saw gets a record.
    state.records.resize(index);
}

void classify_file(RunState& state, std::int32_t index) {
    FileRecord& record = state.records[index];
    record.archiver = 0;
    std::string_view name = record.name;
    std::size_t dot = name.rfind('.');
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    for (std::int32_t row = 0; row < state.archivers.rows; ++row) {
        if (!equal_ignoring_ascii_case(extension, state.archivers.extension[row])) continue;
        record.archiver = row;
        record.state = RecordState::to_unpack;
    }
}

std::int16_t initialise_records(RunState& state) {
    std::int32_t count = count_files();
    if (count == 0) {
        print("There are no files in current directory!\n");
        return 1;
    }
    try {
        state.records.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        print("Couldn't allocate enough memory!\n");
        return 1;
    }
    if (load_archiver_table(state) != TableLoad::loaded) return 1;
    scan_directory(state);
    return 0;
}

} // namespace brisko
