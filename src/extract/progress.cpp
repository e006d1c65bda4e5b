// The progress line (see progress.h).
#include "extract/progress.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace brisko {

namespace {

// Carriage return, then erase to the end of the line.
constexpr const char* erase_line = "\r\x1b[K";
// Names are cut so the line stays on one row of a narrow terminal.
constexpr std::size_t shown_name_max = 60;

} // namespace

Progress::Progress(std::int32_t total) : total_(total), enabled_(platform::error_is_terminal()) {}

Progress::~Progress() {
    if (!shown_) return;
    std::fputs(erase_line, stderr);
    std::fflush(stderr);
}

void Progress::show(std::string_view name) {
    ++done_;
    if (!enabled_) return;
    int width = static_cast<int>(std::to_string(total_).size());
    std::string shown(name.substr(0, shown_name_max));
    // Control bytes never reach the terminal: names that hold them are not
    // scanned, but keep the line safe whatever it is given.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // The cursor goes back to the start of the line: what an archiver says
    // then overwrites the line instead of running on behind the name.
    std::fprintf(stderr, "%s[%*d/%d] %s\r", erase_line, width, done_, total_, shown.c_str());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace brisko
