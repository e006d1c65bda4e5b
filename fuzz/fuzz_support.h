// What the fuzz targets share: an open platform::File over bytes held in
// memory, so that the real text streams read a fuzzer's input as they read a
// file on disk, and a check that ends the run loudly when a rule is broken.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace brisko::fuzz {

/// Stops the fuzzer with a message: libFuzzer keeps the input as a crasher.
[[noreturn]] inline void broken(const char* rule) {
    std::fprintf(stderr, "rule broken: %s\n", rule);
    std::abort();
}

inline void check(bool holds, const char* rule) {
    if (!holds) broken(rule);
}

/// An open file, positioned at its start, that holds exactly bytes. It lives
/// in memory (memfd), so a run of millions of inputs touches no disk.
inline std::unique_ptr<platform::File> memory_file(std::string_view bytes) {
    static int backing = memfd_create("brisko-fuzz", MFD_CLOEXEC);
    check(backing >= 0, "memfd_create works");
    check(ftruncate(backing, 0) == 0, "the memory file can be emptied");
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = pwrite(backing, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(written));
        check(count > 0, "the memory file takes the input");
        written += static_cast<std::size_t>(count);
    }
    // Each File owns its handle and closes it; the backing file stays open.
    int handle = dup(backing);
    check(handle >= 0, "the memory file can be opened again");
    check(lseek(handle, 0, SEEK_SET) == 0, "the memory file rewinds");
    return std::make_unique<platform::File>(handle);
}

/// The stream buffer sizes a target reads with: the size brisko uses, and a
/// few small ones that put every buffer boundary inside a short input.
inline std::size_t pick_buffer_size(unsigned char choice, std::size_t real_size) {
    constexpr std::size_t small_sizes[] = {1, 2, 3, 7, 64};
    constexpr std::size_t choices = sizeof small_sizes / sizeof small_sizes[0] + 1;
    std::size_t pick = choice % choices;
    return pick == 0 ? real_size : small_sizes[pick - 1];
}

/// The lines a text stream yields, worked out here on its own from the rules
/// of text mode: every carriage return dropped, the text ended by the first
/// Ctrl-Z, each line the bytes up to and including the next line feed but at
/// most size - 1 of them (counted after the carriage returns are gone), and a
/// line's text cut at a zero byte, the rest of that line still consumed.
inline std::vector<std::string> reference_lines(std::string_view bytes, std::size_t size) {
    std::string text;
    for (char c : bytes) {
        if (c == '\x1A') break;
        if (c != '\r') text.push_back(c);
    }
    std::vector<std::string> lines;
    if (size < 2) return lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        while (at + length < text.size() && length + 1 < size) {
            ++length;
            if (text[at + length - 1] == '\n') break;
        }
        std::string line = text.substr(at, length);
        std::size_t zero = line.find('\0');
        if (zero != std::string::npos) line.resize(zero);
        lines.push_back(line);
        at += length;
    }
    return lines;
}

} // namespace brisko::fuzz
