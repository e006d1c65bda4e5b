// Text streams over binary files (see text_stream.h). Both directions work on
// runs of ordinary bytes between the few that text mode treats specially, so
// a long descript.ion costs little more than its copy.
#include "text/text_stream.h"

#include <algorithm>
#include <cstring>

#include "text/utf8.h"

namespace brisko::text {

namespace {

// The end of the run of ordinary bytes at the start of data[0, size): the
// first line feed, carriage return, Ctrl-Z or zero byte, or data + size.
const char* ordinary_run_end(const char* data, std::size_t size) {
    std::size_t run = size;
    for (char special : {'\n', '\r', ctrl_z, '\0'}) {
        if (const void* found = std::memchr(data, special, run))
            run = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    }
    return data + run;
}

} // namespace

long TextReader::read_into(char* data, std::size_t size) {
    if (file_) return file_->read(data, size);
    std::size_t count = std::min(size, bytes_.size());
    if (count == 0) return 0;
    std::memcpy(data, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return static_cast<long>(count);
}

bool TextReader::refill() {
    long count = read_into(buffer_.data(), buffer_.size());
    if (count <= 0) {
        ended_ = true;
        return false;
    }
    position_ = 0;
    filled_ = static_cast<std::size_t>(count);
    return true;
}

std::optional<std::string> TextReader::read_line(std::size_t size) {
    std::string line;
    const std::size_t limit = size - 1;
    std::size_t taken = 0;
    bool read_any = false;
    bool cut = false;
    line_ended_ = false;
    while (taken < limit && !ended_) {
        if (position_ == filled_ && !refill()) break;
        const char* start = buffer_.data() + position_;
        const char* run = ordinary_run_end(start, std::min(filled_ - position_, limit - taken));
        taken += static_cast<std::size_t>(run - start);
        if (run != start) {
            read_any = true;
            if (!cut) line.append(start, run);
            position_ += static_cast<std::size_t>(run - start);
            continue;
        }
        char byte = *run;
        ++position_;
        if (byte == '\r') continue;
        if (byte == ctrl_z) {
            ended_ = true;
            break;
        }
        read_any = true;
        ++taken;
        // A zero byte ends the line's text; the rest of the line is read and lost.
        if (byte == '\0') {
            cut = true;
            continue;
        }
        if (!cut) line.push_back('\n');
        line_ended_ = true;
        return line;
    }
    if (!read_any) return std::nullopt;
    return line;
}

bool TextReader::skip_prefix(std::string_view prefix) {
    // Gather as many bytes as the prefix has, unless the file is shorter.
    while (filled_ - position_ < prefix.size() && !ended_) {
        if (position_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + position_, filled_ - position_);
            filled_ -= position_;
            position_ = 0;
        }
        long count = read_into(buffer_.data() + filled_, buffer_.size() - filled_);
        if (count <= 0) break;
        filled_ += static_cast<std::size_t>(count);
    }
    std::string_view held(buffer_.data() + position_, filled_ - position_);
    if (held.substr(0, prefix.size()) != prefix) return false;
    position_ += prefix.size();
    return true;
}

std::optional<std::string> TextReader::read_utf8_line(std::size_t size) {
    const std::size_t limit = size - 1;
    // A line of limit characters takes at most this many bytes.
    const std::size_t byte_size = limit * utf8_max_bytes + 1;
    // Gather until the line's end or more than limit characters are held.
    // Each piece is counted once as it comes: a line of bytes that start no
    // character (continuation bytes only) is gathered in one pass.
    std::size_t characters = utf8_length(pending_);
    while (!pending_ended_ && characters <= limit) {
        auto piece = read_line(byte_size);
        if (!piece) break;
        pending_held_ = true;
        characters += utf8_length(*piece);
        pending_ += *piece;
        pending_ended_ = line_ended_;
    }
    if (!pending_held_) return std::nullopt;
    std::size_t end = utf8_prefix_size(pending_, limit);
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end);
    if (pending_.empty()) pending_held_ = pending_ended_ = false;
    return line;
}

bool TextWriter::put(const char* data, std::size_t size) {
    while (size > 0) {
        if (filled_ == buffer_.size() && !flush()) return false;
        std::size_t room = std::min(size, buffer_.size() - filled_);
        std::memcpy(buffer_.data() + filled_, data, room);
        filled_ += room;
        data += room;
        size -= room;
    }
    return true;
}

bool TextWriter::write(std::string_view text) {
    if (failed_) return false;
    static constexpr char line_end[] = {'\r', '\n'};
    while (!text.empty()) {
        std::size_t line_feed = text.find('\n');
        if (line_feed == std::string_view::npos) return put(text.data(), text.size());
        if (!put(text.data(), line_feed) || !put(line_end, sizeof line_end)) return false;
        text.remove_prefix(line_feed + 1);
    }
    return true;
}

bool TextWriter::flush() {
    if (failed_) return false;
    if (filled_ > 0 && !sink_(buffer_.data(), filled_)) failed_ = true;
    filled_ = 0;
    return !failed_;
}

} // namespace brisko::text
