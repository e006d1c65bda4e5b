// The run sequence (see run_sequence.h).
#include "run/run_sequence.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "catalogue/catalogue.h"
#include "descriptions/descriptions.h"
#include "extract/extract.h"
#include "platform/directories.h"
#include "platform/signals.h"
#include "run/command_line.h"
#include "run/shutdown.h"
#include "series/series.h"
#include "state/console.h"
#include "text/ascii.h"
#include "text/terminal_text.h"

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

constexpr unsigned default_lock_wait_seconds = 300;
constexpr unsigned longest_lock_wait_seconds = 86400;
constexpr const char* lock_wait_variable = "BRISKO_LOCK_WAIT";

// How long a run waits for another one's lock: BRISKO_LOCK_WAIT seconds when
// that is a plain number, otherwise the default.
unsigned lock_wait_seconds() {
    const char* value = std::getenv(lock_wait_variable);
    auto seconds = decimal_value(value ? value : "");
    if (!seconds) return default_lock_wait_seconds;
    return static_cast<unsigned>(std::min<std::uint64_t>(*seconds, longest_lock_wait_seconds));
}

// The lock is this user's own, but a run of theirs may hang, and where no
// lock of its own can be had any user who can read the directory can take
// its lock: a busy lock is waited for only so long, and never silently: 0 =
// held (or the system has no locks), 1 = still taken when the wait ran out
// (the reason printed). The directory's path is shown like any other name,
// its control characters replaced.
std::int16_t wait_for_lock(platform::DirectoryLock& lock) {
    if (!lock.busy()) return 0;
    std::string directory =
        text::terminal_text(platform::current_directory_path(), platform::locale_is_utf8());
    unsigned seconds = lock_wait_seconds();
    print_error("Waiting up to " + std::to_string(seconds) +
                (seconds == 1 ? " second" : " seconds") + " for the lock on " + directory +
                ", which another process holds.\n");
    if (lock.wait(seconds)) return 0;
    print("The lock on " + directory + " is still held by another process!\n");
    return 1;
}

int stopped(RunState& state, int signal) {
    shut_down(state, false);
    return exit_stopped_base + signal;
}

// The phases in their order; each failure prints its closing message.
int run_phases(std::vector<std::string>& arguments) {
    RunState state;
    switch (parse_command_line(state, arguments)) {
    case CommandLineResult::run:
        break;
    case CommandLineResult::shown:
        shut_down(state, false);
        return exit_normal;
    case CommandLineResult::misused:
        shut_down(state, false);
        return exit_misused;
    }
    // A second run in the same directory waits for this one to finish, so
    // the two never share a work directory or a descript.ion.
    platform::DirectoryLock lock;
    if (wait_for_lock(lock) != 0) return fail(state, "Failed to initialize! Program terminated.\n");

    if (initialise(state) != 0) return fail(state, "Failed to initialize! Program terminated.\n");
    read_existing_descriptions(state);
    sort_and_mark_series(state);
    std::int16_t extracted;
    {
        // A stop signal during the archiver runs is taken once they are
        // cleaned up: the archiver's group killed, the members and the work
        // directory removed, descript.ion not touched.
        platform::StopSignalsDeferred deferred;
        extracted = extract_descriptions(state);
        if (int signal = platform::stop_signal()) return stopped(state, signal);
    }
    if (extracted != 0)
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
    platform::prepare_signals();
    try {
        return run_phases(arguments);
    } catch (const std::bad_alloc&) {
        print("Couldn't allocate enough memory!\n");
        flush_output();
        return exit_failed;
    }
}

} // namespace brisko
