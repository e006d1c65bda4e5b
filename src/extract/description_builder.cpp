// The description builder: the text of a file_id.diz becomes one line of
// 40-character cells, one per kept line, ended by a line feed.
#include <new>

#include "extract/extract.h"
#include "state/console.h"
#include "text/ascii.h"
#include "text/code_page_437.h"
#include "text/utf8.h"

namespace brisko {

std::int16_t count_alnum(std::string_view text) {
    std::int16_t count = 0;
    for (char c : text)
        if (is_ascii_alnum(c)) ++count;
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
    // The record keeps this text for the rest of the run: a first run over a
    // large directory would otherwise hold what was reserved for the longest
    // description once per archive.
    text.shrink_to_fit();
    return text;
}

std::string read_member_as_utf8(text::TextReader& stream) {
    std::string member;
    while (member.size() < utf8_member_limit) {
        auto piece = stream.read_line(diz_line_buffer_size);
        if (!piece) break;
        member += *piece;
    }
    // The limit may fall inside a character; a cut one tells nothing.
    std::string_view judged = member;
    if (member.size() >= utf8_member_limit) {
        std::size_t characters = text::utf8_length(member);
        judged =
            judged.substr(0, characters == 0 ? 0 : text::utf8_prefix_size(member, characters - 1));
    }
    bool utf8 = text::has_non_ascii(judged) && text::is_valid_utf8(judged);
    return utf8 ? member : text::cp437_to_utf8(member);
}

std::string build_description_text_utf8(std::string_view member, bool brief, bool filter,
                                        std::int16_t min_chars) {
    const std::size_t piece_limit = diz_line_buffer_size - 1;
    std::string text;
    std::size_t characters = 0;
    // Each piece: up to and including the next line feed, at most 511
    // characters; an empty member still makes one (empty) line.
    auto next_piece = [&]() {
        std::size_t line_feed = member.find('\n');
        std::size_t end = line_feed == std::string_view::npos ? member.size() : line_feed + 1;
        end = std::min(end, text::utf8_prefix_size(member, piece_limit));
        std::string piece(member.substr(0, end));
        member.remove_prefix(end);
        return piece;
    };
    std::string line = next_piece();
    for (;;) {
        if (!line.empty() && line.front() == ' ') line.replace(0, 1, text::utf8_no_break_space);
        std::size_t line_feed = line.find('\n');
        if (line_feed != std::string::npos) line.resize(line_feed);
        std::size_t length = text::utf8_length(line);
        if (length < cell_width) line.append(cell_width - length, ' ');
        if (!filter || count_alnum(line) >= min_chars) {
            text.append(line, 0, text::utf8_prefix_size(line, cell_width));
            text.push_back(' ');
            characters += cell_width + 1;
        }
        if (brief || characters >= description_limit || member.empty()) break;
        line = next_piece();
    }
    if (characters > description_limit)
        text.resize(text::utf8_prefix_size(text, description_limit));
    text.push_back('\n');
    text.shrink_to_fit();
    return text;
}

std::int16_t build_description(RunState& state, std::int32_t index, text::TextReader& stream) {
    const FileRecord& record = state.records[index];
    try {
        state.records[index].description =
            state.utf8_file
                ? build_description_text_utf8(read_member_as_utf8(stream), record.brief,
                                              state.filter, state.min_chars)
                : build_description_text(stream, record.brief, state.filter, state.min_chars);
    } catch (const std::bad_alloc&) {
        print("Out of memory!\n");
        return 1;
    }
    return 0;
}

} // namespace brisko
