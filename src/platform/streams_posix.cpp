// Standard output and the command line on POSIX: bytes and argv as they are.
#include <cstdio>

#include "platform/platform.h"

namespace brisko::platform {

void write_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void flush_output() {
    std::fflush(stdout);
}

void write_error(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace brisko::platform
