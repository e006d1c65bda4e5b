// Fuzzes the description builder: build_description_text over a file_id.diz
// of arbitrary bytes, read through the real text stream, against the cells
// that the rules make of the same bytes.
//
// Input: one byte of options, one byte that picks the stream buffer size,
// then the bytes of the file_id.diz. Option bit 0 is brief, bit 1 the filter,
// and the bits above give min_chars, 1 to 9.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extract.h"
#include "fuzz_support.h"
#include "text/utf8.h"

namespace {

using brisko::fuzz::check;

constexpr int min_chars_choices = 9;

bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The description by the rules: each line (the first blank marked, cut at its
// line feed, padded to a cell) that passes the filter adds its first 39
// characters and a blank; a brief record looks at its first line only, no
// line is read once 509 characters are there, and the text is cut to 509.
std::string model_description(std::string_view diz, bool brief, bool filter, int min_chars) {
    auto lines = brisko::fuzz::reference_lines(diz, brisko::diz_line_buffer_size);
    if (lines.empty()) lines.emplace_back();
    std::string text;
    for (auto line : lines) {
        if (!line.empty() && line.front() == ' ') line.front() = brisko::leading_blank_mark;
        line = line.substr(0, line.find('\n'));
        if (line.size() < brisko::cell_width) line.resize(brisko::cell_width, ' ');
        int alnum = 0;
        for (char c : line)
            alnum += is_alnum(c);
        if (!filter || alnum >= min_chars) text += line.substr(0, brisko::cell_width) + ' ';
        if (brief || text.size() >= brisko::description_limit) break;
    }
    return text.substr(0, brisko::description_limit) + '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool brief = data[0] & 1;
    const bool filter = data[0] & 2;
    const auto min_chars = static_cast<std::int16_t>(1 + (data[0] >> 2) % min_chars_choices);
    std::size_t buffer_size = brisko::fuzz::pick_buffer_size(data[1], brisko::diz_buffer_size);
    std::string_view diz(reinterpret_cast<const char*>(data) + 2, size - 2);

    auto file = brisko::fuzz::memory_file(diz);
    std::vector<char> buffer(buffer_size);
    brisko::text::TextReader stream(*file, buffer);
    std::string text = brisko::build_description_text(stream, brief, filter, min_chars);

    check(!text.empty() && text.back() == '\n', "a description ends in a line feed");
    check(text.size() <= brisko::description_limit + 1, "at most 509 characters and the feed");
    check(text.find_first_of(std::string_view("\r\n\0\x1A", 4)) == text.size() - 1,
          "no line end, zero or Ctrl-Z inside a description");
    check(text == model_description(diz, brief, filter, min_chars),
          "the description is the one the rules make");

    // The same member for a UTF-8 description file: always well-formed
    // UTF-8, since a member is either taken as valid UTF-8 or converted, and
    // no cut splits a character; the limit counts characters.
    auto utf8_file = brisko::fuzz::memory_file(diz);
    brisko::text::TextReader utf8_stream(*utf8_file, buffer);
    std::string utf8 = brisko::build_description_text_utf8(brisko::read_member_as_utf8(utf8_stream),
                                                           brief, filter, min_chars);
    check(!utf8.empty() && utf8.back() == '\n', "a UTF-8 description ends in a line feed");
    check(brisko::text::is_valid_utf8(utf8), "a UTF-8 description is well-formed");
    check(brisko::text::utf8_length(utf8) <= brisko::description_limit + 1,
          "at most 509 characters and the feed in UTF-8");
    check(utf8.find_first_of(std::string_view("\r\n\0\x1A", 4)) == utf8.size() - 1,
          "no line end, zero or Ctrl-Z inside a UTF-8 description");
    return 0;
}
