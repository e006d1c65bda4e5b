// The shutdown phase (see shutdown.h).
#include "run/shutdown.h"

#include <algorithm>

#include "extract/extract.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/signals.h"
#include "state/console.h"
#include "text/code_page_437.h"
#include "text/shown_name.h"

namespace brisko {

namespace {

void print_statistics(const RunState& state) {
    print("\n");
    print("There are still ");
    print_number(platform::free_memory());
    print(" Bytes of memory not allocated for brisko.\n");
    print_number(static_cast<std::int64_t>(state.records.size()));
    print(" files in current directory.\n");
    print_number(state.processed_count);
    print(state.processed_count == 1 ? " archive-file processed by brisko.\n"
                                     : " archive-files processed by brisko.\n");
}

// True when a name holds a byte outside ASCII.
bool has_non_ascii(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// True when this run processed several archives and left every one for the
// next run: no archiver run told anything of any of them (of one archive its
// own line says as much).
bool none_described(const RunState& state) {
    int left = 0;
    for (const FileRecord& record : state.records) {
        if (record.state != RecordState::extracted) continue;
        if (record.retry == RetryCause::none) return false;
        ++left;
    }
    return left > 1;
}

// True for a name that a code page 437 descript.ion cannot spell so that a
// reader of code page 437 matches it with the file: any name outside ASCII
// where names are bytes (they are written as they are), and where names are
// characters one with a character that code page 437 lacks (it is written
// in UTF-8 then).
bool unmatched_in_437(const std::string& name) {
    if (!has_non_ascii(name)) return false;
    return !platform::names_are_characters || !text::utf8_to_cp437(name);
}

// True when this run wrote a line for such a name into a code page 437
// descript.ion, where one of the UTF-8 form (-u) would have matched it.
bool wrote_unmatched_name_as_437(const RunState& state) {
    if (state.utf8_file) return false;
    return std::any_of(state.records.begin(), state.records.end(), [](const FileRecord& record) {
        return record.state == RecordState::extracted && record.has_description() &&
               unmatched_in_437(record.name);
    });
}

// After the statistics, on standard error and only when there is something
// to say: every archive that got the placeholder in this run, with why
// (no member in a readable archive, a damaged or unreadable one, an
// encrypted member, what its archiver did), and every one left for the
// next run with the reason, one line each; then a line when none of the
// archives was described, and the hint at -u.
void print_summary(const RunState& state) {
    std::string summary;
    for (const FileRecord& record : state.records) {
        if (record.state != RecordState::extracted) continue;
        std::string name = text::shown_name(record.name);
        if (record.retry != RetryCause::none)
            summary += name +
                       ": left undescribed, tried again next run: " + retry_cause_text(record) +
                       "\n";
        else if (is_placeholder_description(record.description))
            summary += name + ": " + placeholder_summary_text(record, state.archivers) + "\n";
    }
    if (none_described(state))
        summary += "brisko: none of the " + std::to_string(state.processed_count) +
                   " archives processed was described: all are left for the next run\n";
    if (wrote_unmatched_name_as_437(state))
        summary += "brisko: descript.ion is in code page 437 and now names files that readers of "
                   "code page 437 cannot match: -u writes it in UTF-8\n";
    if (summary.empty()) return;
    flush_output();
    platform::write_error(summary);
}

// After a failed run's closing message: where and why, when the phase that
// failed noted it.
void print_failure_note(const RunState& state) {
    if (state.failure_note.empty()) return;
    flush_output();
    platform::write_error(state.failure_note);
}

} // namespace

void shut_down(RunState& state, bool with_statistics) {
    if (with_statistics) {
        print_statistics(state);
        print_summary(state);
    } else {
        print_failure_note(state);
    }
    state.desc.release();
    std::vector<FileRecord>().swap(state.records);
    flush_output();
}

} // namespace brisko
