// The shutdown phase (see shutdown.h).
#include "run/shutdown.h"

#include "platform/platform.h"
#include "state/console.h"

namespace brisko {

namespace {

void print_statistics(const RunState& state) {
    print("\n");
    print("There are still ");
    print_number(platform::free_memory());
    print(" Bytes of memory not allocated for brisko.\n");
    print_number(state.file_count);
    print(" files in current directory.\n");
    print_number(state.processed_count);
    print(state.processed_count == 1 ? " archive-file processed by brisko.\n"
                                     : " archive-files processed by brisko.\n");
}

} // namespace

std::int16_t shut_down(RunState& state, bool with_statistics) {
    if (with_statistics) print_statistics(state);
    // The stream goes before its buffer.
    state.desc_file.reset();
    std::vector<char>().swap(state.desc_buffer);
    std::vector<FileRecord>().swap(state.records);
    flush_output();
    return 0;
}

} // namespace brisko
