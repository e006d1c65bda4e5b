// Fuzzes the reading of an old descript.ion over a set of records: the real
// reader (read_existing_descriptions, or read_description_line through a
// stream with a small buffer) against a model of the rules worked out here,
// then the line each described record is written as, read back again.
//
// Input: one byte of flags; the record names, each ended by a line feed, up
// to an empty one; then the bytes of the descript.ion. Flag bit 0 picks the
// line-by-line reader, bits 1 to 3 its buffer size; the other bits, and the
// names that the file's own first lines name (their letters flipped in case
// by the flag bits), add records that the lines can match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "descriptions/descriptions.h"
#include "fuzz_support.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace {

using brisko::fuzz::check;

constexpr std::size_t borrowed_names_max = 8;
constexpr std::size_t records_max = 64;

struct Line {
    bool named = false;
    std::string name;
    std::string rest;
};

// The name and description of one line, by the rules: a line that begins
// with a quote names what the quotes hold and its description starts after
// the one blank behind the closing quote; any other line's name runs to the
// first blank, and the description is everything after that blank.
Line split_line(const std::string& line) {
    Line split;
    if (!line.empty() && line.front() == '"') {
        std::size_t closing = line.find('"', 1);
        if (closing == std::string::npos) return split;
        split.named = true;
        split.name = line.substr(1, closing - 1);
        split.rest = line.substr(closing + 1);
        if (!split.rest.empty() && split.rest.front() == ' ') split.rest.erase(0, 1);
        return split;
    }
    std::size_t blank = line.find(' ');
    split.named = true;
    split.name = line.substr(0, blank);
    split.rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    return split;
}

// The record a name finds: the first spelt exactly like it, else the first
// equal to it without regard to ASCII case.
std::optional<std::size_t> find_record(const std::vector<brisko::FileRecord>& records,
                                       std::string_view name) {
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].name == name) return i;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (brisko::equal_ignoring_ascii_case(records[i].name, name)) return i;
    return std::nullopt;
}

void apply_model(std::vector<brisko::FileRecord>& records, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        Line split = split_line(line);
        if (!split.named || split.name.size() > brisko::name_max) continue;
        auto found = find_record(records, split.name);
        if (!found) continue;
        if (split.rest.empty() || split.rest.back() != '\n') split.rest.push_back('\n');
        records[*found].description = split.rest;
        records[*found].state = brisko::RecordState::described;
    }
}

std::vector<brisko::FileRecord> fresh_records(const std::vector<std::string>& names) {
    std::vector<brisko::FileRecord> records(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        records[i].name = names[i];
        records[i].state = brisko::RecordState::to_unpack;
    }
    return records;
}

// Reads content into the records with the real code: the whole reading phase,
// or the line reader over a stream of the given buffer size.
std::vector<brisko::FileRecord> read_for_real(const std::vector<std::string>& names,
                                              std::string_view content, bool line_by_line,
                                              std::size_t buffer_size) {
    brisko::RunState state;
    state.records = fresh_records(names);
    state.desc.file = brisko::fuzz::memory_file(content);
    state.desc.old_opened = true;
    if (!line_by_line) {
        check(brisko::read_existing_descriptions(state) == brisko::ExistingDescriptions::read,
              "an open old file is read");
        check(!state.desc.file && state.desc.buffer.empty(), "the reading phase lets go");
        return std::move(state.records);
    }
    std::vector<char> buffer(buffer_size);
    brisko::NameIndex index(state.records);
    brisko::text::TextReader stream(*state.desc.file, buffer);
    while (brisko::read_description_line(state, index, stream)) {
    }
    return std::move(state.records);
}

void compare(const std::vector<brisko::FileRecord>& real,
             const std::vector<brisko::FileRecord>& model) {
    check(real.size() == model.size(), "the records stay");
    for (std::size_t i = 0; i < real.size(); ++i) {
        check(real[i].name == model[i].name, "names stay");
        check(real[i].description == model[i].description, "each line reaches its record");
        check(real[i].state == model[i].state, "a described archive is not unpacked");
    }
}

// A file a directory could hold: every name one that a line can stand for,
// no two spelt the same.
bool is_real_directory(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!brisko::is_describable_name(names[i]) || names[i].size() > brisko::name_max)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (names[i] == names[j]) return false;
    }
    return true;
}

// What the writer makes of the descriptions must read back into the same
// descriptions, for every line short enough to be read in one piece.
void check_round_trip(const std::vector<std::string>& names,
                      const std::vector<brisko::FileRecord>& described) {
    if (!is_real_directory(names)) return;
    std::string written;
    for (const auto& record : described) {
        if (!record.has_description()) continue;
        std::string line = brisko::description_line(record);
        if (line.size() >= brisko::desc_line_buffer_size) return;
        written += line;
    }
    auto again = read_for_real(names, written, false, 0);
    for (std::size_t i = 0; i < again.size(); ++i)
        check(again[i].description == described[i].description,
              "a written description reads back as it was");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char flags = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < input.size() && names.size() < records_max) {
        std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        std::string_view name = input.substr(at, end - at);
        at = end + 1;
        if (name.empty()) break;
        names.emplace_back(name);
    }
    std::string_view content = at < input.size() ? input.substr(at) : std::string_view();
    // The reading phase takes a file that begins with the byte-order mark as
    // UTF-8 and cuts its long lines by characters; the model cuts by bytes,
    // so such a file is compared only where no line needs a cut.
    bool line_by_line = flags & 1;
    bool utf8 = !line_by_line && content.substr(0, brisko::text::byte_order_mark.size()) ==
                                     brisko::text::byte_order_mark;
    std::string_view model_content =
        utf8 ? content.substr(brisko::text::byte_order_mark.size()) : content;
    auto lines = brisko::fuzz::reference_lines(model_content, brisko::desc_line_buffer_size);
    bool comparable = true;
    if (utf8) {
        // Measured before a zero byte cuts a line's text: the raw line, its
        // carriage returns dropped, up to the Ctrl-Z that ends the file.
        std::size_t length = 0;
        for (char c : model_content) {
            if (c == '\x1A') break;
            if (c == '\r') continue;
            if (++length + 1 >= brisko::desc_line_buffer_size) comparable = false;
            if (c == '\n') length = 0;
        }
    }

    // Names the lines themselves spell, some in another case.
    for (std::size_t i = 0; i < lines.size() && i < borrowed_names_max; ++i) {
        if (!((flags >> 4) & 1) && i % 2 == 0) continue;
        Line split = split_line(lines[i]);
        if (!split.named || split.name.empty()) continue;
        std::string name = split.name;
        for (std::size_t c = 0; c < name.size(); ++c)
            if (((flags >> (c % 8)) & 1) && ((name[c] | 0x20) >= 'a' && (name[c] | 0x20) <= 'z'))
                name[c] = static_cast<char>(name[c] ^ 0x20);
        names.push_back(name);
    }

    std::size_t buffer_size = brisko::fuzz::pick_buffer_size(static_cast<unsigned char>(flags >> 1),
                                                             brisko::desc_buffer_size);
    auto real = read_for_real(names, content, line_by_line, buffer_size);
    auto model = fresh_records(names);
    apply_model(model, lines);
    if (comparable) compare(real, model);
    check_round_trip(names, real);
    return 0;
}
