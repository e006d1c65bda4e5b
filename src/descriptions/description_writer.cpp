// The description file writer. The new descript.ion is written in full to a
// temporary file of the same directory, flushed, synced and closed, and only
// then renamed over the old one: whatever fails on the way, the old file stays
// as it was, so a full disk or a killed run never loses a description. A
// description file that another program changed while the run was busy is
// read again first, so its new lines are kept, and one that vanished since
// is written anew from the lines this run holds; one that would come out
// byte for byte the same is not touched at all. Every write that fails says
// on standard error which file and why, beside the message of the run.
#include <algorithm>
#include <cstring>
#include <new>

#include "descriptions/descriptions.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "state/console.h"
#include "text/terminal_text.h"
#include "text/text_stream.h"
#include "text/utf8.h"

namespace brisko {

namespace {

/// How often the description files are read again because another program
/// changed them during the write, before the write gives up and the old
/// files stay as they are.
constexpr int write_attempts = 5;

// A blank or a comma would end an unquoted name. A name that begins with the
// bytes of the byte-order mark would, on the first line, make the file read
// as UTF-8 and lose those bytes.
bool needs_quotes(std::string_view name) {
    return name.find_first_of(" ,") != std::string_view::npos ||
           name.substr(0, text::byte_order_mark.size()) == text::byte_order_mark;
}

// The same file with the same contents, as far as its size and its last
// write can tell: a rename (which changes only the change time) leaves a
// file what it was.
bool same_contents(const platform::FileIdentity& now, const platform::FileIdentity& read) {
    return now.same_file(read) && now.size == read.size && now.modified_ns == read.modified_ns;
}

// Every description file this run has read, as it was when it was read.
void note_read_files(const RunState& state, std::vector<platform::FileIdentity>& read) {
    for (const auto& source : state.desc.sources)
        if (source.identity) read.push_back(*source.identity);
}

// The description files now hold lines that this run has not read: another
// program wrote to one, replaced one or made one while this run was busy. A
// file that is gone since is no change: its lines are held, and the new file
// keeps them, so a file that another user renames out and back in again
// never stops the write.
bool old_files_changed(const RunState& state, const std::vector<platform::FileIdentity>& read) {
    if (state.ignore_existing) return false;
    for (const auto& name : find_description_files()) {
        auto now = platform::entry_identity(name);
        if (!now) continue;
        bool seen = std::any_of(read.begin(), read.end(), [&](const platform::FileIdentity& file) {
            return same_contents(*now, file);
        });
        if (!seen) return true;
    }
    return false;
}

void read_old_files_again(RunState& state) {
    state.desc.release();
    open_old_descriptions(state);
    read_description_files(state);
}

// A run killed while it wrote leaves its temporary file behind. No other run
// writes here while this one holds the directory's lock, so every such file
// the scan saw is a leftover; one that is not this user's regular file is
// someone else's and stays.
void remove_leftover_temporaries(RunState& state) {
    for (const auto& name : state.leftover_temporaries)
        platform::delete_own_file(name);
    state.leftover_temporaries.clear();
}

void allocate_buffer(RunState& state) {
    try {
        state.desc.buffer.assign(desc_buffer_size, 0);
    } catch (const std::bad_alloc&) {
        print("Couldn't allocate memory for file-buffer!\n");
        end_process(255);
    }
}

bool write_lines(const RunState& state, text::TextWriter& writer) {
    if (state.utf8_file && !writer.write(text::byte_order_mark)) return false;
    for (const FileRecord& record : state.records) {
        if (!record.has_description()) continue;
        if (!writer.write(description_line(record, state.utf8_file))) return false;
    }
    return writer.flush();
}

// True when the new file would be byte for byte the old descript.ion, the
// only description file: it is then left as it is, so that a copy on
// read-only media runs clean and a mirror or a watcher sees no change.
bool same_as_old_file(RunState& state) {
    if (state.desc.sources.size() != 1 || state.desc.sources[0].name != description_file_name)
        return false;
    auto old = platform::open_for_reading(std::string(description_file_name));
    if (!old) return false;
    std::vector<char> held(desc_buffer_size);
    auto compare = [&](const char* data, std::size_t size) {
        while (size > 0) {
            long count = old->read(held.data(), std::min(size, held.size()));
            if (count <= 0) return false;
            auto taken = static_cast<std::size_t>(count);
            if (std::memcmp(held.data(), data, taken) != 0) return false;
            data += taken;
            size -= taken;
        }
        return true;
    };
    text::TextWriter writer(compare, state.desc.buffer);
    if (!write_lines(state, writer)) return false;
    char more = 0;
    return old->read(&more, 1) == 0;
}

/// Why the new file was not put in place: what could not be done, and the
/// system's error number for it (none when the system reported no error).
struct WriteFault {
    std::string_view what;
    std::optional<int> error;
};

// The fault of the call that has just failed, in the system's words.
WriteFault system_fault(std::string_view what) {
    return {what, platform::last_error()};
}

// One line on standard error: the path of descript.ion, what failed and the
// system's reason; the run's own message on standard output stays as it is.
std::int16_t report(const WriteFault& fault) {
    std::string path = platform::current_directory_path();
    path += platform::path_separators.front();
    path += description_file_name;
    std::string line = text::terminal_text(path, platform::locale_is_utf8());
    line += ": ";
    line += fault.what;
    if (fault.error) line += ": " + platform::error_text(*fault.error);
    line += '\n';
    print_error(line);
    return 1;
}

// Writes the new file under a temporary name; nullopt once it is written and
// closed.
std::optional<WriteFault> write_temporary(RunState& state) {
    // The new file keeps the owner and the permissions of the file it
    // replaces, but for the set-id and sticky bits; a new one gets those of
    // any newly created file, and the directory's owner when root makes it.
    if (!platform::carry_attributes_over(state.desc.name, *state.desc.file))
        return system_fault("the permissions of the new file could not be set");
    text::TextWriter writer(*state.desc.file, state.desc.buffer);
    if (!write_lines(state, writer)) return system_fault("the new file could not be written");
    if (!state.desc.file->sync()) return system_fault("the new file could not be written");
    if (!state.desc.file->close()) return system_fault("the new file could not be written");
    return std::nullopt;
}

// Once the new file is in place, the other spellings of its name go, so that
// every reader finds the one file; each only if it is still the file that
// was read, and not, where case is ignored, the new file itself.
void remove_other_spellings(const RunState& state,
                            const std::optional<platform::FileIdentity>& written) {
    for (const auto& source : state.desc.sources) {
        if (source.name == description_file_name || !source.identity) continue;
        auto now = platform::entry_identity(source.name);
        if (!now || !same_contents(*now, *source.identity)) continue;
        if (written && now->same_file(*written)) continue;
        // Only a file of descriptions goes; a directory, link or FIFO under
        // such a name was never one.
        if (!platform::is_regular_file(source.name)) continue;
        platform::delete_file(source.name);
    }
}

} // namespace

std::string description_line(const FileRecord& record, bool utf8_file) {
    auto respelled = respelled_name(record.name, utf8_file);
    const std::string& name = respelled ? *respelled : record.name;
    std::string line;
    line.reserve(name.size() + record.description.size() + 3);
    if (needs_quotes(name)) {
        line += '"';
        line += name;
        line += '"';
    } else {
        line += name;
    }
    line += ' ';
    line += record.description;
    return line;
}

std::int16_t write_descriptions(RunState& state) {
    state.desc.file.reset();
    remove_leftover_temporaries(state);

    const std::string target(description_file_name);
    std::vector<platform::FileIdentity> read;
    note_read_files(state, read);
    for (int attempt = 0; attempt < write_attempts; ++attempt) {
        if (old_files_changed(state, read)) {
            read_old_files_again(state);
            note_read_files(state, read);
            continue;
        }
        allocate_buffer(state);
        if (same_as_old_file(state)) {
            state.desc.release();
            return 0;
        }
        auto temporary = platform::create_temporary_file(std::string(temporary_name_prefix));
        if (!temporary) return report(system_fault("the new file could not be created"));
        state.desc.file = std::move(temporary->file);
        auto written = state.desc.file->identity();
        auto fault = write_temporary(state);
        state.desc.file.reset();
        if (fault) {
            platform::delete_file(temporary->name);
            return report(*fault);
        }
        // The last look before the replace: a line another program added
        // meanwhile is read in and the file written again.
        if (old_files_changed(state, read)) {
            platform::delete_file(temporary->name);
            read_old_files_again(state);
            note_read_files(state, read);
            continue;
        }
        if (!platform::rename_file(temporary->name, target)) {
            auto fault = system_fault("the new file could not take its place");
            platform::delete_file(temporary->name);
            return report(fault);
        }
        remove_other_spellings(state, written);
        state.desc.release();
        return 0;
    }
    return report(
        {"another program kept changing the description files; they are left to it", std::nullopt});
}

} // namespace brisko
