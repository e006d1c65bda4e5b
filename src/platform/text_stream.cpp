// Text streams over binary files (see text_stream.h).
#include "platform/text_stream.h"

namespace brisko::platform {

// Hands out one byte at a time from buffer_, refilling it from file_ once position_ reaches
// filled_. Carriage returns are dropped wherever they stand, and ctrl_z, end of file or a failed
// read sets ended_, after which each call gives -1 without reading again.
int TextReader::next_byte() {
    while (!ended_) {
        if (position_ == filled_) {
            long count = file_.read(buffer_.data(), buffer_.size());
            if (count <= 0) {
                ended_ = true;
                break;
            }
            position_ = 0;
            filled_ = static_cast<std::size_t>(count);
        }
        char byte = buffer_[position_++];
        if (byte == '\r') continue;
        if (byte == ctrl_z) {
            ended_ = true;
            break;
        }
        // Without this cast, byte 0xFF would come out as -1 where char is signed, and read_line
        // would take it for the end.
        return static_cast<unsigned char>(byte);
    }
    return -1;
}

std::optional<std::string> TextReader::read_line(std::size_t size) {
    std::string line;
    bool read_any = false;
    bool cut = false;
    // As with fgets, size counts a terminator: size 5 takes at most four bytes, newline included,
    // and the rest waits for the next call.
    for (std::size_t taken = 0; taken + 1 < size; ++taken) {
        int byte = next_byte();
        if (byte < 0) break;
        read_any = true;
        // Bytes after a zero byte are consumed but not kept, so "ab", zero, "cd" and a newline
        // give just "ab".
        if (byte == 0) cut = true;
        if (!cut) line.push_back(static_cast<char>(byte));
        if (byte == '\n') break;
    }
    if (!read_any) return std::nullopt;
    return line;
}

bool TextWriter::put(char byte) {
    if (filled_ == buffer_.size() && !flush()) return false;
    buffer_[filled_++] = byte;
    return true;
}

bool TextWriter::write(std::string_view text) {
    if (failed_) return false;
    for (char byte : text) {
        if (byte == '\n' && !put('\r')) return false;
        if (!put(byte)) return false;
    }
    return true;
}

bool TextWriter::flush() {
    if (failed_) return false;
    // After one failed write failed_ stays set, and later calls to write and flush return false at
    // once.
    if (filled_ > 0 && !file_.write(buffer_.data(), filled_)) failed_ = true;
    filled_ = 0;
    return !failed_;
}

} // namespace brisko::platform
