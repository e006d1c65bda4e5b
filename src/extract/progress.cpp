// The progress line (see progress.h).
#include "extract/progress.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "text/shown_name.h"

namespace brisko {

namespace {

// Carriage return, then erase to the end of the line.
constexpr std::string_view erase_line = "\r\x1b[K";
// Names are cut so the line stays on one row of a narrow terminal.
constexpr std::size_t shown_name_max = 60;

// One write, so that nothing else lands in the middle of it; a standard error
// that is gone (a closed pipe) costs nothing but the lost text.
void write_error(std::string_view text) {
    platform::write_error(text);
}

} // namespace

Progress::Progress(std::int32_t total) : total_(total), enabled_(platform::error_is_terminal()) {}

Progress::~Progress() {
    if (shown_) write_error(erase_line);
}

void Progress::show(std::string_view name) {
    ++done_;
    if (!enabled_) return;
    std::string total = std::to_string(total_);
    std::string count = std::to_string(done_);
    if (count.size() < total.size()) count.insert(0, total.size() - count.size(), ' ');
    line_ = "[" + count + "/" + total + "] ";
    // Names reach the terminal as the relay and the summary show them, cut
    // where no character is split.
    std::size_t cut = std::min(name.size(), shown_name_max);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    line_ += text::shown_name(name.substr(0, cut));
    draw();
    shown_ = true;
}

// The cursor goes back to the start of the line: whatever else writes to the
// terminal then overwrites the line instead of running on behind the name.
void Progress::draw() {
    std::string text(erase_line);
    text += line_;
    text += '\r';
    write_error(text);
}

void Progress::relay(std::string_view lines) {
    if (lines.empty()) return;
    if (!shown_) {
        write_error(lines);
        return;
    }
    std::string text(erase_line);
    text += lines;
    text += erase_line;
    text += line_;
    text += '\r';
    write_error(text);
}

} // namespace brisko
