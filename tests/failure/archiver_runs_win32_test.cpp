// Archiver runs where Windows differs: no archiver can be a script, a crash
// is an access violation, and there is no kill(2) and no process group.
#include <windows.h>

#include <string>

#include "archiver_runs.h"
#include "platform/platform.h"

namespace brisko::test::failure::runs {

void put_archivers(const Brisko& b) {
    // No archiver can be a script here: the stand-in plays every archive.
    write_file(b.bin() / "notaprogram.exe", "this is no program\n");
    b.write_ini("standin ZIP\nnotaprogram BAD\n");
}

HangingArchive hanging_archive() {
    return {"HANG.ZIP", standin_archive("Too late\r\n", {"background 300", "sleep 300"})};
}

namespace {

// A crash is an access violation; there is no kill(2) and no process group.
// The words for a file that is no program are the system's own (Wine's
// differ from Windows').
INSTANTIATE_TEST_SUITE_P(
    Failure, RetryNextRun,
    ::testing::Values(crash_after_the_member,
                      RetryCase{"cannot_be_started", "NOSTART.BAD", "anything",
                                "the archiver could not be started (" +
                                    platform::error_text(ERROR_BAD_EXE_FORMAT) + ")"}),
    by_label);

} // namespace
} // namespace brisko::test::failure::runs
