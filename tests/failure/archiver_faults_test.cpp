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
#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

#ifndef _WIN32
// Watches files for any access through inotify: an open, a read, a write, a
// change of attributes, an entry created, deleted or moved.
class AccessWatch {
  public:
    AccessWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~AccessWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    AccessWatch(const AccessWatch&) = delete;
    AccessWatch& operator=(const AccessWatch&) = delete;

    bool add(const fs::path& path) {
        int watch = ::inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW);
        if (watch < 0) return false;
        paths_[watch] = path.filename().string();
        return true;
    }
    /// What happened since the watches were set, one line per event.
    std::vector<std::string> events() const {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t count = ::read(fd_, buffer, sizeof buffer);
            if (count <= 0) break;
            for (char* at = buffer; at < buffer + count;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                std::string name = paths_.count(event->wd) ? paths_.at(event->wd) : "?";
                if (event->len > 0) name += "/" + std::string(event->name);
                seen.push_back(name + " mask " + std::to_string(event->mask));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

  private:
    int fd_;
    std::map<int, std::string> paths_;
};
#endif

struct FaultCase : Labelled<FaultCase> {
    std::string archive;     // file name in the archive directory
    std::string content;     // ROOT stands for the scratch root
    std::string description; // expected, without the line feed; "" for none
};

const std::string secret = "SECRET: must never reach a description\n";
const std::string old_file = "README.TXT Read me\r\n";

class FailureArchiver : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailureArchiver, RunEndsAndNothingOutsideIsTouched) {
    const FaultCase& c = GetParam();
    Brisko b;
#ifndef _WIN32
    // An archiver for the cases no real archive can carry: it runs the
    // archive as a shell script in the work directory.
    write_file(b.bin() / "shellarc", "#!/bin/sh\n. \"$1\"\n");
    fs::permissions(b.bin() / "shellarc", fs::perms::owner_all);
    b.write_ini("standin ZIP\nshellarc SH\n");
#else
    b.write_ini("standin ZIP\n");
#endif
    write_file(b.root() / "secret.txt", secret);
    fs::create_directory(b.root() / "outside");
    write_file(b.root() / "outside" / "kept.txt", secret);
    b.put(c.archive, replace_root(b, c.content));
    b.put("README.TXT", "read me");
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));
    b.put("descript.ion", old_file);

#ifndef _WIN32
    AccessWatch watch;
    ASSERT_TRUE(watch.add(b.root() / "secret.txt"));
    ASSERT_TRUE(watch.add(b.root() / "outside"));
    ASSERT_TRUE(watch.add(b.root() / "outside" / "kept.txt"));
#else
    const std::time_t long_ago = utc(2001, 1, 1, 0, 0, 0);
    set_modification_time(b.root() / "secret.txt", long_ago);
    set_modification_time(b.root() / "outside" / "kept.txt", long_ago);
#endif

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
#ifndef _WIN32
    EXPECT_EQ(watch.events(), std::vector<std::string>{}) << "something outside was touched";
#else
    EXPECT_EQ(modification_time(b.root() / "secret.txt"), long_ago);
    EXPECT_EQ(modification_time(b.root() / "outside" / "kept.txt"), long_ago);
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(b.root() / "outside"))
        outside.push_back(name_of(entry.path()));
    EXPECT_EQ(outside, std::vector<std::string>{"kept.txt"});
#endif
    EXPECT_EQ(read_file(b.root() / "secret.txt"), secret);
    EXPECT_EQ(read_file(b.root() / "outside" / "kept.txt"), secret);
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{}) << "the work directory was left";
}

std::string cells_of_x(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += cell(std::string(39, 'x'));
    return text;
}

const FaultCase crash_after_the_member{"crash_after_the_member", "CASE.ZIP",
                                       standin_archive("Written before the crash\r\n", {"crash"}),
                                       ""};
const FaultCase reads_standard_input{"reads_standard_input", "CASE.ZIP",
                                     standin_archive("Asked a question first\r\n", {"readstdin"}),
                                     cell("Asked a question first")};
const FaultCase huge_member{"huge_member", "CASE.ZIP", standin_archive("Huge one\r\n", {"huge 32"}),
                            (cell("Huge one") + cells_of_x(12)).substr(0, 509)};
const FaultCase directory{"directory", "CASE.ZIP", standin_archive("", {"dir"}), placeholder};
const FaultCase upper_case_directory{"upper_case_directory", "CASE.ZIP",
                                     standin_archive("", {"name FILE_ID.DIZ", "dir"}), placeholder};

#ifdef _WIN32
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
#else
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
#endif

} // namespace
} // namespace brisko::test::failure
