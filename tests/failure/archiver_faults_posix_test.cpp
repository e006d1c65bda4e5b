// Archiver faults on POSIX: archives that are shell scripts, which crash
// before any member, leave a FIFO or links out of the work directory.
#include <string>

#include "archiver_faults.h"

namespace brisko::test::failure::faults {

void put_fault_archivers(const Brisko& b) {
    // An archiver for the cases no real archive can carry: it runs the
    // archive as a shell script in the work directory.
    write_file(b.bin() / "shellarc", "#!/bin/sh\n. \"$1\"\n");
    fs::permissions(b.bin() / "shellarc", fs::perms::owner_all);
    b.write_ini("standin ZIP\nshellarc SH\n");
}

namespace {

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureArchiver,
    ::testing::Values(
        crash_after_the_member,
        FaultCase{"crash_before_any_member", "CASE.SH", "kill -SEGV $$\n", ""},
        reads_standard_input, huge_member, directory, upper_case_directory,
        FaultCase{"directory_tree_with_links_out", "CASE.SH",
                  "mkdir -p File_Id.Diz/inner\n"
                  "echo inside > File_Id.Diz/inner/file\n"
                  "ln -s 'ROOT/outside' File_Id.Diz/dirlink\n"
                  "ln -s 'ROOT/outside/kept.txt' File_Id.Diz/inner/filelink\n",
                  placeholder},
        FaultCase{"fifo", "CASE.SH", "mkfifo file_id.diz\n", placeholder},
        FaultCase{"link_to_a_file_outside", "CASE.ZIP",
                  standin_archive("", {"symlink ROOT/secret.txt"}), placeholder},
        FaultCase{"upper_case_link_to_a_file_outside", "CASE.ZIP",
                  standin_archive("", {"name FILE_ID.DIZ", "symlink ROOT/secret.txt"}),
                  placeholder},
        FaultCase{"link_to_a_directory_outside", "CASE.ZIP",
                  standin_archive("", {"name FILE_ID.DIZ", "symlink ROOT/outside"}), placeholder},
        FaultCase{"link_to_the_descript_ion", "CASE.ZIP",
                  standin_archive("", {"symlink ../descript.ion"}), placeholder},
        FaultCase{"dangling_link", "CASE.ZIP", standin_archive("", {"symlink ROOT/nowhere"}),
                  placeholder},
        FaultCase{"link_beside_a_real_member", "CASE.SH",
                  "ln -s 'ROOT/secret.txt' FILE_ID.DIZ\necho 'The real one' > file_id.diz\n",
                  cell("The real one")}),
    by_label);

} // namespace
} // namespace brisko::test::failure::faults
