// The shutdown phase (see shutdown.h).
#include "run/shutdown.h"

#include "extract/extract.h"
#include "platform/programs.h"
#include "platform/signals.h"
#include "state/console.h"
#include "text/terminal_text.h"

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

// After the statistics, on standard error and only when there is something
// to say: every archive that got the placeholder in this run (with what
// its archiver did where that is why), and every one left for the next run
// with the reason, one line each.
void print_summary(const RunState& state) {
    bool utf8 = platform::locale_is_utf8();
    std::string summary;
    for (const FileRecord& record : state.records) {
        if (record.state != RecordState::extracted) continue;
        std::string name = text::terminal_text(record.name, utf8);
        if (record.retry != RetryCause::none)
            summary += name +
                       ": left undescribed, tried again next run: " + retry_cause_text(record) +
                       "\n";
        else if (!is_placeholder_description(record.description))
            continue;
        else if (record.placeholder_cause != PlaceholderCause::none)
            summary += name + ": given the placeholder: " +
                       placeholder_cause_text(record, state.archivers) + "\n";
        else
            summary += name + ": no file_id.diz found, given the placeholder\n";
    }
    if (summary.empty()) return;
    flush_output();
    platform::write_error(summary);
}

} // namespace

void shut_down(RunState& state, bool with_statistics) {
    if (with_statistics) {
        print_statistics(state);
        print_summary(state);
    }
    state.desc.release();
    std::vector<FileRecord>().swap(state.records);
    flush_output();
}

} // namespace brisko
