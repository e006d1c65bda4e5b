// Odd names on Windows, whose names hold no quote, backslash or control
// character, and whose hidden and system files are marked by attributes,
// not by a leading dot.
#include <string>
#include <vector>

#include "odd_names.h"

namespace brisko::test::failure::names {

OddNames odd_names() {
    const std::vector<std::string> describable{"semi;colon&amp$HOME%PATH%.zip", "percent%%.zip"};
    const std::vector<std::string> skipped{"hidden.zip", "system.zip"};
    return {describable, skipped};
}

void mark_skipped(const Brisko& b) {
    set_attributes(b.entry("hidden.zip"), "HA");
    set_attributes(b.entry("system.zip"), "SA");
}

} // namespace brisko::test::failure::names
