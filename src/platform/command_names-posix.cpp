// The POSIX side of command_names.h: arguments are bytes, and no file system
// keeps a second name.
#include "platform/command_names.h"

namespace brisko::platform {

bool survives_command_line(std::string_view) {
    return true;
}

std::optional<std::string> short_name(std::string_view) {
    return std::nullopt;
}

std::string program_name_as_typed(std::string_view first_argument) {
    return std::string(first_argument);
}

} // namespace brisko::platform
