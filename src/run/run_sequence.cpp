// The run sequence (see run_sequence.h).
#include "run/run_sequence.h"

#include <new>

#include "catalogue/catalogue.h"
#include "descriptions/descriptions.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/shutdown.h"
#include "series/series.h"
#include "state/console.h"

namespace brisko {

namespace {

// The initialisation: the old descript.ion first, so that a hidden one is an
// ordinary file, counted and recorded, by the time the directory is scanned.
std::int16_t initialise(RunState& state) {
    open_old_descriptions(state);
    return initialise_records(state);
}

int fail(RunState& state, std::string_view message) {
    print(message);
    shut_down(state, false);
    return exit_failed;
}

// The phases in their order; each failure prints its closing message.
int run_phases(std::vector<std::string>& arguments) {
    RunState state;
    switch (parse_command_line(state, arguments)) {
    case command_line_run: break;
    case command_line_shown: shut_down(state, false); return exit_normal;
    case command_line_misused: shut_down(state, false); return exit_misused;
    }
    // A second run in the same directory waits for this one to finish, so
    // the two never share a work directory or a descript.ion.
    platform::DirectoryLock lock;

    if (initialise(state) != 0) return fail(state, "Failed to initialize! Program terminated.\n");
    read_existing_descriptions(state);
    sort_and_mark_series(state);
    if (extract_descriptions(state) != 0)
        return fail(state,
                    "Error occurred extracting file_id.diz files into temporary directory!\n");
    stamp_archives(state);
    if (write_descriptions(state) != 0) return fail(state, "Couldn't write new descript.ion!\n");
    shut_down(state, true);
    return exit_normal;
}

} // namespace

int run(std::vector<std::string> arguments) {
    // Memory that runs out where no phase has its own message for it ends the
    // run like a failed allocation of the records; the old descript.ion is
    // only ever replaced by a complete new one, so nothing is lost.
    try {
        return run_phases(arguments);
    } catch (const std::bad_alloc&) {
        print("Couldn't allocate enough memory!\n");
        flush_output();
        return exit_failed;
    }
}

} // namespace brisko
