// Date stamping: with -t, each archive described from a real file_id.diz in
// this run takes that file's date and time as its own.
#include "descriptions/descriptions.h"
#include "platform/files.h"

namespace brisko {

void stamp_archives(RunState& state) {
    if (!state.touch) return;
    for (std::size_t index = 0; index < state.records.size(); ++index) {
        const FileRecord& record = state.records[index];
        // An archive left undescribed for the next run has no stamp to give.
        if (record.state == RecordState::extracted && record.has_description() &&
            !is_placeholder_description(record.description))
            stamp_archive(state, static_cast<std::int32_t>(index));
    }
}

void stamp_archive(RunState& state, std::int32_t index) {
    const FileRecord& record = state.records[index];
    // Opened for reading: setting the time needs no write access for the
    // owner or the superuser, and upload watchers see no write.
    auto archive = platform::open_for_reading(record.name);
    if (!archive) return;
    // Read-only is the owner's write bit, whoever runs brisko: root could
    // write the archive, but its owner said it should not change.
    if (archive->is_writable_regular_file()) archive->set_modification_time(record.stamp);
    archive->close();
}

} // namespace brisko
