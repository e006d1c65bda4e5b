// Standard output (see console.h).
#include "state/console.h"

#include <cstdlib>
#include <string>

#include "platform/signals.h"

namespace brisko {

// Hands text straight to the platform layer; numbers become decimal text and go through print,
// while error text and the end of the process first flush standard output.
void print(std::string_view text) {
    platform::write_output(text);
}

void print_error(std::string_view text) {
    flush_output();
    platform::write_error(text);
}

void print_number(std::int64_t number) {
    print(std::to_string(number));
}

void flush_output() {
    platform::flush_output();
}

void end_process(int status) {
    flush_output();
    std::exit(status);
}

} // namespace brisko
