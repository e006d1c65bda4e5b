// Standard output (see console.h).
#include "state/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brisko {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_error(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void print_number(std::int64_t number) { print(std::to_string(number)); }

void flush_output() { std::fflush(stdout); }

void end_process(int status) {
    flush_output();
    std::exit(status);
}

} // namespace brisko
