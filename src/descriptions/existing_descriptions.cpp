// The existing descriptions: each line of the old descript.ion whose name
// matches a file of the directory becomes that file's description, and an
// archive described that way is not unpacked again.
#include <algorithm>
#include <array>
#include <new>

#include "descriptions/descriptions.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "state/console.h"
#include "text/ascii.h"
#include "text/code_page_437.h"
#include "text/utf8.h"

namespace brisko {

namespace {

constexpr char quote = '"';
constexpr std::int32_t empty_slot = -1;
constexpr std::size_t least_index_slots = 16;
constexpr std::uint64_t fnv_offset_basis = 14695981039346656037ull;
constexpr std::uint64_t fnv_prime = 1099511628211ull;

[[noreturn]] void out_of_memory_for_description(RunState& state) {
    print("Ran out of memory while allocating buffer for description!\n");
    state.desc.file.reset();
    end_process(255);
}

// The slot a folded name's probe starts at: FNV-1a over the folded bytes.
std::size_t home_slot(std::string_view name, std::size_t slots) {
    std::uint64_t hash = fnv_offset_basis;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(fold_ascii(c));
        hash *= fnv_prime;
    }
    return static_cast<std::size_t>(hash) & (slots - 1);
}

} // namespace

std::optional<std::string> respelled_name(std::string_view name, bool utf8_file) {
    if (!platform::names_are_characters || utf8_file || !text::has_non_ascii(name))
        return std::nullopt;
    return text::utf8_to_cp437(name);
}

NameIndex::NameIndex(const std::vector<FileRecord>& records, bool utf8_file,
                     const ShortNames* short_names)
    : records_(records) {
    fill(names_, utf8_file, nullptr);
    fill(short_names_, utf8_file, short_names);
}

void NameIndex::fill(Keys& keys, bool utf8_file, const ShortNames* short_names) {
    if (!keys.field) {
        if (!short_names || short_names->empty()) return;
        keys.spelled.assign(records_.size(), std::string());
        for (std::size_t i = 0; i < records_.size(); ++i) {
            auto found = short_names->find(records_[i].name);
            if (found != short_names->end()) keys.spelled[i] = found->second;
        }
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const std::string& own = keys.spelled.empty() ? records_[i].*keys.field : keys.spelled[i];
        if (own.empty()) continue;
        ++count;
        auto other = respelled_name(own, utf8_file);
        if (!other) continue;
        if (keys.spelled.empty()) {
            keys.spelled.reserve(records_.size());
            for (const FileRecord& record : records_)
                keys.spelled.push_back(record.*keys.field);
        }
        keys.spelled[i] = std::move(*other);
    }
    if (count == 0) return;
    // At most half full, so that probes stay short.
    std::size_t size = least_index_slots;
    while (size < 2 * count)
        size *= 2;
    keys.slots.assign(size, empty_slot);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        auto index = static_cast<std::int32_t>(i);
        std::string_view name = key(keys, i);
        if (name.empty()) continue;
        std::size_t slot = home_slot(name, size);
        while (keys.slots[slot] != empty_slot &&
               !equal_ignoring_ascii_case(key(keys, keys.slots[slot]), name))
            slot = (slot + 1) & (size - 1);
        if (keys.slots[slot] == empty_slot) {
            keys.slots[slot] = index;
            continue;
        }
        // Names that differ in case only: each keeps the lines spelt exactly
        // as it is, so that neither loses its description to the other.
        std::int32_t first = keys.slots[slot];
        keys.exact.try_emplace(std::string(key(keys, first)), first);
        keys.exact.try_emplace(std::string(name), index);
    }
}

std::string_view NameIndex::key(const Keys& keys, std::size_t record) const {
    if (!keys.spelled.empty()) return keys.spelled[record];
    return records_[record].*keys.field;
}

std::optional<std::int32_t> NameIndex::find(std::string_view name) const {
    if (auto found = find(names_, name)) return found;
    return find(short_names_, name);
}

std::optional<std::int32_t> NameIndex::find(const Keys& keys, std::string_view name) const {
    if (keys.slots.empty()) return std::nullopt;
    if (!keys.exact.empty()) {
        auto exact = keys.exact.find(std::string(name));
        if (exact != keys.exact.end()) return exact->second;
    }
    std::size_t mask = keys.slots.size() - 1;
    for (std::size_t slot = home_slot(name, keys.slots.size()); keys.slots[slot] != empty_slot;
         slot = (slot + 1) & mask) {
        if (equal_ignoring_ascii_case(key(keys, keys.slots[slot]), name)) return keys.slots[slot];
    }
    return std::nullopt;
}

NameIndexes::NameIndexes(const std::vector<FileRecord>& records, const ShortNames& short_names)
    : utf8_(records, true, &short_names) {
    if (platform::names_are_characters) cp437_.emplace(records, false, &short_names);
}

std::vector<std::string> find_description_files() {
    std::string exact(description_file_name);
    auto exact_identity =
        platform::is_regular_file(exact) ? platform::entry_identity(exact) : std::nullopt;
    std::vector<std::string> names;
    auto other_spelling = [&](std::string_view name) {
        return name != exact && equal_ignoring_ascii_case(name, description_file_name);
    };
    for (auto& name : platform::list_entries(other_spelling)) {
        if (!platform::is_regular_file(name)) continue;
        // Where the file system ignores case, the other spelling is the exact
        // file itself: reading it twice is harmless, removing it is not.
        auto identity = platform::entry_identity(name);
        if (exact_identity && identity && identity->same_file(*exact_identity)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    if (exact_identity) {
        names.push_back(std::move(exact));
    } else if (!names.empty()) {
        // No exact name: the first other spelling is the file, read last so
        // that it wins like the exact one would.
        std::rotate(names.begin(), names.begin() + 1, names.end());
    }
    return names;
}

void open_old_descriptions(RunState& state) {
    state.desc.sources.clear();
    for (auto& name : find_description_files()) {
        platform::clear_attributes(name);
        auto identity = platform::entry_identity(name);
        state.desc.sources.push_back({std::move(name), identity});
    }
    state.desc.name = state.desc.sources.empty() ? std::string(description_file_name)
                                                 : state.desc.sources.back().name;
    if (state.ignore_existing) return;
    state.desc.file = platform::open_for_reading(state.desc.name);
    state.desc.old_opened = state.desc.file != nullptr;
}

void convert_descriptions_to_utf8(RunState& state) {
    state.utf8_file = true;
    for (FileRecord& record : state.records)
        if (record.has_description()) record.description = text::cp437_to_utf8(record.description);
}

void read_description_file(RunState& state, const NameIndexes& indexes, platform::File& file) {
    text::TextReader stream(file, state.desc.buffer);
    bool utf8 = stream.skip_prefix(text::byte_order_mark);
    // One file is written for all: once any of them is UTF-8, so is it.
    if (utf8 && !state.utf8_file) convert_descriptions_to_utf8(state);
    // The names are matched as this file spells them, whatever form the
    // new file takes.
    const NameIndex& index = indexes.of_form(utf8);
    if (utf8) {
        while (auto line = stream.read_utf8_line(desc_line_buffer_size))
            apply_description_line(state, index, *line);
        return;
    }
    bool convert = state.utf8_file;
    while (auto line = stream.read_line(desc_line_buffer_size))
        apply_description_line(state, index, *line, convert);
}

bool starts_with_byte_order_mark(const std::string& name) {
    auto file = platform::open_for_reading(name);
    if (!file) return false;
    std::array<char, text::byte_order_mark.size()> buffer{};
    text::TextReader stream(*file, buffer);
    return stream.skip_prefix(text::byte_order_mark);
}

ExistingDescriptions read_existing_descriptions(RunState& state) {
    if (state.make_utf8) state.utf8_file = true;
    if (state.ignore_existing) {
        // The old lines go, but the form of the file stays what its readers
        // expect.
        if (!state.desc.sources.empty() && starts_with_byte_order_mark(state.desc.name))
            state.utf8_file = true;
        return ExistingDescriptions::ignored;
    }
    if (!state.desc.file && state.desc.sources.empty()) return ExistingDescriptions::none;
    read_description_files(state);
    return ExistingDescriptions::read;
}

void read_description_files(RunState& state) {
    try {
        state.desc.buffer.assign(desc_buffer_size, 0);
    } catch (const std::bad_alloc&) {
        print("Couldn't allocate memory for file-buffer!\n");
        end_process(255);
    }
    {
        NameIndexes index(state.records, state.short_names);
        for (auto& source : state.desc.sources) {
            if (source.name == state.desc.name) continue;
            auto file = platform::open_for_reading(source.name);
            if (!file) continue;
            source.identity = file->identity();
            read_description_file(state, index, *file);
        }
        // The primary file last: where two files describe one name, its line wins.
        if (state.desc.file) {
            auto identity = state.desc.file->identity();
            for (auto& source : state.desc.sources)
                if (source.name == state.desc.name && identity) source.identity = identity;
            read_description_file(state, index, *state.desc.file);
        }
    }
    // The streams are done with; old_opened still tells the writer that an
    // old file was read.
    state.desc.release();
}

bool read_description_line(RunState& state, const NameIndex& index, text::TextReader& stream) {
    auto line = stream.read_line(desc_line_buffer_size);
    if (!line) return false;
    apply_description_line(state, index, *line);
    return true;
}

std::string_view remove_name(std::size_t token_length, std::string_view line) {
    if (token_length >= line.size()) return {};
    return line.substr(token_length + 1);
}

void apply_description_line(RunState& state, const NameIndex& index, std::string_view line,
                            bool from_cp437) {
    std::string_view name;
    std::string_view rest;
    if (!line.empty() && line.front() == quote) {
        // "Long name.zip" description: the name is what the quotes hold, and
        // the description starts after the blank behind the closing quote.
        std::size_t closing = line.find(quote, 1);
        if (closing == std::string_view::npos) return;
        name = line.substr(1, closing - 1);
        rest = line.substr(closing + 1);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    } else {
        std::size_t blank = line.find(' ');
        name = blank == std::string_view::npos ? line : line.substr(0, blank);
        rest = remove_name(name.size(), line);
    }
    if (name.size() > name_max) return;
    auto match = index.find(name);
    if (!match) return;

    FileRecord& record = state.records[*match];
    try {
        std::string description = from_cp437 ? text::cp437_to_utf8(rest) : std::string(rest);
        if (description.empty() || description.back() != '\n') description.push_back('\n');
        record.description = std::move(description);
    } catch (const std::bad_alloc&) {
        out_of_memory_for_description(state);
    }
    record.state = RecordState::described;
}

} // namespace brisko
