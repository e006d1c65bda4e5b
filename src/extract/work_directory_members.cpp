// The work directory as the extraction phase uses it: still in the archive
// directory, and still there, before and after every archiver run, and the members an
// archiver left in it, found in any case, read into the record's description
// and removed, so that nothing of one archive is left for the next.
#include <new>

#include "extract/extract.h"
#include "platform/platform.h"
#include "state/console.h"
#include "text/ascii.h"
#include "text/shown_name.h"

namespace brisko {

namespace {

// Every entry of the work directory that spells file_id.diz in any case, the
// exact name first.
std::vector<std::string> member_entries(const platform::WorkDirectory& work) {
    std::vector<std::string> members;
    for (auto& name : work.entries()) {
        if (!equal_ignoring_ascii_case(name, member_name)) continue;
        if (name == member_name)
            members.insert(members.begin(), std::move(name));
        else
            members.push_back(std::move(name));
    }
    return members;
}

std::int16_t give_placeholder(FileRecord& record, bool utf8) {
    try {
        record.description = utf8 ? placeholder_description_utf8 : placeholder_description;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

} // namespace

std::int16_t check_work_directory(const platform::WorkDirectory& work) {
    if (work.in_place()) return 0;
    // Moved elsewhere, "../" would lead into another directory, whose files
    // and links the archiver would then read. Removed, or put aside for
    // another directory of its name, it can hold no member: every archive
    // after it would get the placeholder for good.
    print("The work directory ");
    print(work.name());
    print(" was moved out of the archive directory!\n");
    return 1;
}

std::int16_t work_directory_failure(RunState& state, const platform::WorkDirectory& work) {
    std::string why = work.error() != 0 ? platform::error_text(work.error())
                                        : "it was not this user's private directory once made";
    state.failure_note = "brisko: cannot make a work directory in " +
                         text::shown_name(platform::current_directory_path()) + ": " + why + "\n";
    return 1;
}

void remove_extracted_members(const platform::WorkDirectory& work, std::string_view keep) {
    // Not only the members: what a stopped archiver left (files, folders
    // of files) would otherwise count against the next run's bounds.
    platform::empty_work_directory(work, keep);
}

bool has_extracted_member(const platform::WorkDirectory& work) {
    std::vector<std::string> members = member_entries(work);
    return !members.empty() && work.holds_regular_file(members.front());
}

bool has_empty_extracted_member(const platform::WorkDirectory& work) {
    std::vector<std::string> members = member_entries(work);
    if (members.empty()) return false;
    std::unique_ptr<platform::File> member = work.open_for_reading(members.front());
    char first = 0;
    return member && member->read(&first, 1) == 0;
}

std::int16_t collect_description(RunState& state, std::int32_t index,
                                 const platform::WorkDirectory& work, std::span<char> buffer) {
    ++state.processed_count;
    FileRecord& record = state.records[index];
    std::vector<std::string> members = member_entries(work);
    if (record.retry != RetryCause::none) {
        remove_extracted_members(work);
        return 0;
    }
    std::unique_ptr<platform::File> member;
    if (!members.empty()) {
        work.clear_attributes(members.front());
        member = work.open_for_reading(members.front());
    }
    if (!member) {
        remove_extracted_members(work);
        return give_placeholder(record, state.utf8_file);
    }
    text::TextReader stream(*member, buffer);
    if (build_description(state, index, stream) != 0) return 1;
    if (auto stamp = member->modification_time()) record.stamp = *stamp;
    member->close();
    remove_extracted_members(work);
    return 0;
}

std::int16_t collect_read_member(RunState& state, std::int32_t index, const ReadMember* member,
                                 std::span<char> buffer) {
    ++state.processed_count;
    FileRecord& record = state.records[index];
    if (record.retry != RetryCause::none) return 0;
    if (!member) return give_placeholder(record, state.utf8_file);
    text::TextReader stream(member->bytes, buffer);
    if (build_description(state, index, stream) != 0) return 1;
    record.stamp = platform::packed_local_time(member->mtime.value_or(platform::seconds_now()));
    return 0;
}

} // namespace brisko
