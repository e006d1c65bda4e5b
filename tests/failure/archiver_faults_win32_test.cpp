// Archiver faults on Windows, where an archiver cannot be a shell script and
// the stand-in makes no links or FIFOs: the crash, standard input, the huge
// member, the directories, and an archiver that fails without a member.
#include <string>

#include "archiver_faults.h"

namespace brisko::test::failure::faults {

void put_fault_archivers(const Brisko& b) {
    b.write_ini("standin ZIP\n");
}

namespace {

// An exit status is not examined: the stand-in, asked for a signal, which
// Windows has not got, ends with status 5 and no member.
const FaultCase fails_without_a_member{"fails_without_a_member", "CASE.ZIP",
                                       standin_archive("Never written\r\n", {"signal 9"}),
                                       placeholder};

INSTANTIATE_TEST_SUITE_P(Failure, FailureArchiver,
                         ::testing::Values(crash_after_the_member, reads_standard_input,
                                           huge_member, directory, upper_case_directory,
                                           fails_without_a_member),
                         by_label);

} // namespace
} // namespace brisko::test::failure::faults
