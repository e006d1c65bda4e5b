// The description builder: a file_id.diz becomes one line of 40-character
// cells, one per kept line, ended by a line feed.
#include <new>

#include "extract/extract.h"
#include "platform/platform.h"
#include "state/console.h"
#include "text/ascii.h"

namespace brisko {

namespace {

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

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

void remove_members(const platform::WorkDirectory& work, const std::vector<std::string>& members) {
    for (const auto& name : members) work.remove_entry(name);
}

std::int16_t give_placeholder(FileRecord& record) {
    try {
        record.description = placeholder_description;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

} // namespace

void remove_extracted_members(const platform::WorkDirectory& work) {
    remove_members(work, member_entries(work));
}

bool has_extracted_member(const platform::WorkDirectory& work) {
    std::vector<std::string> members = member_entries(work);
    return !members.empty() && work.holds_regular_file(members.front());
}

std::int16_t count_alnum(std::string_view text) {
    std::int16_t count = 0;
    for (char c : text)
        if (is_alnum(static_cast<unsigned char>(c))) ++count;
    return count;
}

std::string build_description_text(text::TextReader& stream, bool brief, bool filter,
                                   std::int16_t min_chars) {
    std::string text;
    text.reserve(description_limit + cell_width + 2);
    // An empty file still makes one (empty) line.
    std::string line = stream.read_line(diz_line_buffer_size).value_or(std::string());
    for (;;) {
        if (!line.empty() && line.front() == ' ') line.front() = leading_blank_mark;
        std::size_t line_feed = line.find('\n');
        if (line_feed != std::string::npos) line.resize(line_feed);
        if (line.size() < cell_width) line.resize(cell_width, ' ');
        if (!filter || count_alnum(line) >= min_chars) {
            text.append(line, 0, cell_width);
            text.push_back(' ');
        }
        if (brief || text.size() >= description_limit) break;
        auto next = stream.read_line(diz_line_buffer_size);
        if (!next) break;
        line = std::move(*next);
    }
    if (text.size() > description_limit) text.resize(description_limit);
    text.push_back('\n');
    return text;
}

std::int16_t build_description(RunState& state, std::int32_t index, text::TextReader& stream) {
    try {
        state.records[index].description =
            build_description_text(stream, state.records[index].brief, state.filter, state.min_chars);
    } catch (const std::bad_alloc&) {
        print("Out of memory!\n");
        return 1;
    }
    return 0;
}

std::int16_t collect_description(RunState& state, std::int32_t index,
                                 const platform::WorkDirectory& work) {
    ++state.processed_count;
    FileRecord& record = state.records[index];
    std::vector<std::string> members = member_entries(work);
    if (record.retry != RetryCause::none) {
        remove_members(work, members);
        return 0;
    }
    std::unique_ptr<platform::File> member;
    if (!members.empty()) {
        work.clear_attributes(members.front());
        member = work.open_for_reading(members.front());
    }
    if (!member) {
        remove_members(work, members);
        return give_placeholder(record);
    }
    text::TextReader stream(*member, diz_buffer());
    if (build_description(state, index, stream) != 0) return 1;
    if (auto stamp = member->modification_time()) record.stamp = *stamp;
    member->close();
    remove_members(work, members);
    return 0;
}

} // namespace brisko
