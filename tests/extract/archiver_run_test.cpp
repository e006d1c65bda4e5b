// What the end of an archiver run means for the summary: the cause its exit
// status gives, by the archivers whose statuses are documented and by the
// rule for all others, and what the relay keeps of the run.
#include <gtest/gtest.h>

#include <string>

#include "extract/archiver_run.h"

namespace brisko {
namespace {

struct StatusCase {
    const char* program;
    int code;
    bool empty_member;
    PlaceholderCause cause;
};

TEST(PlaceholderCause, FollowsTheStatusesTheArchiversDocument) {
    const std::string suffix(platform::executable_suffix);
    const StatusCase cases[] = {
        {"brisko-diz", 0, false, PlaceholderCause::none},
        {"brisko-diz", 1, false, PlaceholderCause::none},
        {"brisko-diz", 3, false, PlaceholderCause::damaged},
        {"brisko-diz", 4, false, PlaceholderCause::none},
        {"brisko-diz", 5, false, PlaceholderCause::damaged},
        {"brisko-diz", 7, false, PlaceholderCause::own_reader_bound},
        {"brisko-diz", 8, false, PlaceholderCause::encrypted},
        {"unzip", 11, false, PlaceholderCause::none},
        {"unzip", 82, false, PlaceholderCause::encrypted},
        {"unzip", 9, false, PlaceholderCause::damaged},
        {"unzip", 2, false, PlaceholderCause::damaged},
        // An empty member says more than the status.
        {"7zz", 2, true, PlaceholderCause::empty_after_failure},
        {"7zz", 2, false, PlaceholderCause::damaged},
        // The same numbers mean nothing of the kind from another program.
        {"other", 11, false, PlaceholderCause::damaged},
        {"other", 8, false, PlaceholderCause::damaged},
        {"other", 7, false, PlaceholderCause::damaged},
        {"other", 1, false, PlaceholderCause::damaged},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.code));
        std::string program = std::string("/usr/bin/") + c.program + suffix;
        platform::ProgramResult exited{platform::ProgramEnd::exited, c.code};
        EXPECT_EQ(placeholder_cause(exited, program, c.empty_member), c.cause);
    }
    // A run that did not end by itself tells nothing of the archive.
    for (auto end : {platform::ProgramEnd::timed_out, platform::ProgramEnd::signalled,
                     platform::ProgramEnd::not_started})
        EXPECT_EQ(placeholder_cause({end, 9}, "/usr/bin/unzip" + suffix, false),
                  PlaceholderCause::none);
}

// The relay holds every line until the archive's end, and drops them when
// the archive was described by a clean last run.
TEST(OutputRelay, HoldsLinesUntilTheOutcomeIsKnown) {
    FileRecord described;
    described.name = "GAME.ZIP";
    FileRecord left = described;
    left.retry = RetryCause::timed_out;
    for (bool clean : {true, false}) {
        for (const FileRecord* record : {&described, &left}) {
            OutputRelay relay("GAME.ZIP");
            relay.take("first\n\tsecond");
            relay.end_of_run();
            EXPECT_EQ(relay.last_run_first_line(), "first");
            relay.note_run(clean);
            std::string shown = relay.end_of_archive(*record);
            if (clean && record == &described)
                EXPECT_EQ(shown, "");
            else
                EXPECT_EQ(shown, "GAME.ZIP: first\nGAME.ZIP:  second\n");
        }
    }
}

} // namespace
} // namespace brisko
