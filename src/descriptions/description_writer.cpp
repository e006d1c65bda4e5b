// The description file writer. The new descript.ion is written in full to a
// temporary file of the same directory, flushed, synced and closed, and only
// then renamed over the old one: whatever fails on the way, the old file stays
// as it was, so a full disk or a killed run never loses a description.
#include <new>

#include "descriptions/descriptions.h"
#include "platform/platform.h"
#include "state/console.h"
#include "text/text_stream.h"

namespace brisko {

namespace {

bool needs_quotes(std::string_view name) { return name.find_first_of(" ,") != std::string_view::npos; }

// The old file must still be there: one that vanished since the run began
// fails the write instead of being recreated from what this run holds.
bool old_file_vanished(const RunState& state) {
    return state.desc_file_set && !platform::entry_exists(state.desc_name);
}

// The new file keeps the permission bits of the file it replaces; a new one
// gets those of any newly created file.
unsigned new_file_permissions(const RunState& state) {
    if (auto bits = platform::permission_bits(state.desc_name)) return *bits;
    return platform::default_file_permissions();
}

// A run killed while it wrote leaves its temporary file behind. No other run
// writes here while this one holds the directory's lock, so every such file
// the scan saw is a leftover; one that is not this user's regular file is
// someone else's and stays.
void remove_leftover_temporaries(RunState& state) {
    for (const auto& name : state.leftover_temporaries) platform::delete_own_file(name);
    state.leftover_temporaries.clear();
}

std::int16_t write_description_lines(RunState& state) {
    text::TextWriter writer(*state.desc_file, state.desc_buffer);
    for (const FileRecord& record : state.records) {
        if (!record.has_description()) continue;
        if (!writer.write(description_line(record))) return 1;
    }
    if (!writer.flush()) return 1;
    if (!state.desc_file->sync()) return 1;
    return state.desc_file->close() ? 0 : 1;
}

} // namespace

std::string description_line(const FileRecord& record) {
    std::string line;
    line.reserve(record.name.size() + record.description.size() + 3);
    if (needs_quotes(record.name)) {
        line += '"';
        line += record.name;
        line += '"';
    } else {
        line += record.name;
    }
    line += ' ';
    line += record.description;
    return line;
}

std::int16_t write_descriptions(RunState& state) {
    state.desc_file.reset();
    if (old_file_vanished(state)) return 1;
    remove_leftover_temporaries(state);

    auto temporary = platform::create_temporary_file(std::string(temporary_name_prefix));
    if (!temporary) return 1;
    state.desc_file = std::move(temporary->file);
    try {
        state.desc_buffer.assign(desc_buffer_size, 0);
    } catch (const std::bad_alloc&) {
        platform::delete_file(temporary->name);
        print("Couldn't allocate memory for file-buffer!\n");
        end_process(255);
    }

    // A file that root rewrites in a user's directory stays that user's; a
    // process that may not give it away keeps it, which costs nothing. The
    // owner goes first: changing it clears set-id bits.
    if (auto owner = platform::file_owner(state.desc_name))
        platform::set_file_owner(*state.desc_file, *owner);
    bool written = platform::set_permission_bits(*state.desc_file, new_file_permissions(state)) &&
                   write_description_lines(state) == 0 &&
                   !old_file_vanished(state) &&
                   platform::rename_file(temporary->name, state.desc_name);
    if (!written) {
        state.desc_file.reset();
        platform::delete_file(temporary->name);
        return 1;
    }
    state.desc_file.reset();
    std::vector<char>().swap(state.desc_buffer);
    return 0;
}

} // namespace brisko
