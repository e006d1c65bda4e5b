// Text streams over binary files, as DOS text mode had them: reading drops
// every carriage return and ends the file at the first Ctrl-Z; writing turns
// each line feed into CR LF. The buffer is the caller's, so that its size
// stays what the caller specifies.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace brisko::text {

inline constexpr char ctrl_z = '\x1A';

class TextReader {
  public:
    TextReader(platform::File& file, std::span<char> buffer) : file_(&file), buffer_(buffer) {}
    /// The same over bytes held in memory, read through the buffer as a
    /// file of those bytes would be.
    TextReader(std::string_view bytes, std::span<char> buffer) : bytes_(bytes), buffer_(buffer) {}

    /// Reads one line: the characters up to and including the next line feed,
    /// but never more than size - 1 of them (counted after the carriage returns
    /// are dropped), as a line read into a buffer of that size does. The text
    /// is cut at a zero byte, as the buffer's string would be. nullopt at the
    /// end of the file or on a read error, when nothing was read.
    std::optional<std::string> read_line(std::size_t size);
    /// The same for UTF-8 text: at most size - 1 characters, and a line cut
    /// for length is cut between two characters.
    std::optional<std::string> read_utf8_line(std::size_t size);
    /// At the start of the file: skips prefix and returns true when the file
    /// begins with it; otherwise nothing is taken.
    bool skip_prefix(std::string_view prefix);

  private:
    /// Reads the next block; false at the end of the file or on an error.
    bool refill();

    /// Reads into the buffer from the file or the bytes, as File::read.
    long read_into(char* data, std::size_t size);

    platform::File* file_ = nullptr;
    std::string_view bytes_;
    std::span<char> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
    /// Whether the last read_line ended at a line feed.
    bool line_ended_ = false;
    /// UTF-8 text read but not yet handed out: held (it may be an empty
    /// line), and whether it reaches its line's end.
    std::string pending_;
    bool pending_held_ = false;
    bool pending_ended_ = false;
};

class TextWriter {
  public:
    /// Where the bytes go: false when they could not be taken.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    TextWriter(platform::File& file, std::span<char> buffer)
        : sink_([&file](const char* data, std::size_t size) { return file.write(data, size); }),
          buffer_(buffer) {}
    TextWriter(Sink sink, std::span<char> buffer) : sink_(std::move(sink)), buffer_(buffer) {}

    /// Buffers text, each line feed as CR LF; false once any write has failed.
    bool write(std::string_view text);
    /// Writes out what is buffered; false once any write has failed.
    bool flush();

  private:
    bool put(const char* data, std::size_t size);

    Sink sink_;
    std::span<char> buffer_;
    std::size_t filled_ = 0;
    bool failed_ = false;
};

} // namespace brisko::text
