// Archivers that misbehave, and members that are not what they claim: one
// that crashes, one that waits for standard input, one that writes a huge
// member, a file_id.diz that is a directory (empty, or a tree with links out
// of it), a FIFO, or a symbolic link of either case to a file, a directory or
// the descript.ion itself. Each run must end, give the archive the text of a
// real member or the placeholder (or no line, for an archiver killed by a
// signal, whose archive is tried again next run), touch nothing outside the work directory
// (the targets are watched: not even opened), and leave the next archive
// unharmed.
//
// On Windows an archiver cannot be a shell script and the stand-in makes no
// links or FIFOs, and there is no inotify: the cases built there are the
// crash, standard input, the huge member and the directories, and what lies
// outside is checked by its bytes and times, not watched.
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "archiver_faults.h"

namespace brisko::test::failure::faults {
namespace {

TEST_P(FailureArchiver, RunEndsAndNothingOutsideIsTouched) {
    const FaultCase& c = GetParam();
    Brisko b;
    put_fault_archivers(b);
    write_file(b.root() / "secret.txt", secret);
    fs::create_directory(b.root() / "outside");
    write_file(b.root() / "outside" / "kept.txt", secret);
    b.put(c.archive, replace_root(b, c.content));
    b.put("README.TXT", "read me");
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));
    b.put("descript.ion", old_file);

    OutsideWatch watch;
    ASSERT_TRUE(watch.add(b.root() / "secret.txt"));
    ASSERT_TRUE(watch.add(b.root() / "outside"));
    ASSERT_TRUE(watch.add(b.root() / "outside" / "kept.txt"));

    // Standard input is a pipe that stays open: an archiver that inherited it
    // would wait for ever.
    RunResult result;
    bool ended;
    {
        Background run(b, {}, "fault", {}, Input::open_pipe);
        ended = run.wait_for(std::chrono::seconds(30), result);
    }
    ASSERT_TRUE(ended) << "the run did not end";

    EXPECT_TRUE(ran_normally(result, 4, 2));
    // An archiver killed by a signal may have been cut short: its archive
    // gets no line and is tried again next run.
    std::vector<std::string> lines{"README.TXT Read me", "ZULU.ZIP " + cell("The next archive")};
    if (!c.description.empty()) lines.insert(lines.begin(), c.archive + " " + c.description);
    EXPECT_EQ(b.get("descript.ion"), crlf_lines(lines));
    EXPECT_EQ(watch.touched(), std::vector<std::string>{}) << "something outside was touched";
    EXPECT_EQ(read_file(b.root() / "secret.txt"), secret);
    EXPECT_EQ(read_file(b.root() / "outside" / "kept.txt"), secret);
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{}) << "the work directory was left";
}

} // namespace
} // namespace brisko::test::failure::faults
