// Archivers that misbehave, and members that are not what they claim: one
// that crashes, one that waits for standard input, one that writes a huge
// member, a file_id.diz that is a directory (empty, or a tree with links out
// of it), a FIFO, or a symbolic link of either case to a file, a directory or
// the descript.ion itself. Each run must end, give the archive the text of a
// real member or the placeholder (or no line, for an archiver killed by a
// signal, whose archive is tried again next run), touch nothing outside the work directory
// (the targets are watched: not even opened), and leave the next archive
// unharmed.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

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

struct FaultCase {
    std::string label;
    std::string archive;     // file name in the archive directory
    std::string content;     // ROOT stands for the scratch root
    std::string description; // expected, without the line feed; "" for none
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.label;
}

const std::string secret = "SECRET: must never reach a description\n";
const std::string old_file = "README.TXT Read me\r\n";

class FailureArchiver : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailureArchiver, RunEndsAndNothingOutsideIsTouched) {
    const FaultCase& c = GetParam();
    Brisko b;
    // An archiver for the cases no real archive can carry: it runs the
    // archive as a shell script in the work directory.
    write_file(b.bin() / "shellarc", "#!/bin/sh\n. \"$1\"\n");
    fs::permissions(b.bin() / "shellarc", fs::perms::owner_all);
    b.write_ini("standin ZIP\nshellarc SH\n");
    write_file(b.root() / "secret.txt", secret);
    fs::create_directory(b.root() / "outside");
    write_file(b.root() / "outside" / "kept.txt", secret);
    b.put(c.archive, replace_root(b, c.content));
    b.put("README.TXT", "read me");
    b.put("ZULU.ZIP", standin_archive("The next archive\r\n"));
    b.put("descript.ion", old_file);

    AccessWatch watch;
    ASSERT_TRUE(watch.add(b.root() / "secret.txt"));
    ASSERT_TRUE(watch.add(b.root() / "outside"));
    ASSERT_TRUE(watch.add(b.root() / "outside" / "kept.txt"));

    // Standard input is a pipe that stays open: an archiver that inherited it
    // would wait for ever.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    RunResult result;
    bool ended;
    {
        Background run(b, {}, "fault", pipe_ends[0]);
        ended = run.wait_for(std::chrono::seconds(30), result);
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ASSERT_TRUE(ended) << "the run did not end";

    EXPECT_TRUE(ran_normally(result, 4, 2));
    // An archiver killed by a signal may have been cut short: its archive
    // gets no line and is tried again next run.
    std::vector<std::string> lines{"README.TXT Read me", "ZULU.ZIP " + cell("The next archive")};
    if (!c.description.empty()) lines.insert(lines.begin(), c.archive + " " + c.description);
    EXPECT_EQ(b.get("descript.ion"), crlf_lines(lines));
    EXPECT_EQ(watch.events(), std::vector<std::string>{}) << "something outside was touched";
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

INSTANTIATE_TEST_SUITE_P(
    Failure, FailureArchiver,
    ::testing::Values(
        FaultCase{"crash_after_the_member", "CASE.ZIP",
                  standin_archive("Written before the crash\r\n", {"crash"}), ""},
        FaultCase{"crash_before_any_member", "CASE.SH", "kill -SEGV $$\n", ""},
        FaultCase{"reads_standard_input", "CASE.ZIP",
                  standin_archive("Asked a question first\r\n", {"readstdin"}),
                  cell("Asked a question first")},
        FaultCase{"huge_member", "CASE.ZIP", standin_archive("Huge one\r\n", {"huge 32"}),
                  (cell("Huge one") + cells_of_x(12)).substr(0, 509)},
        FaultCase{"directory", "CASE.ZIP", standin_archive("", {"dir"}), placeholder},
        FaultCase{"upper_case_directory", "CASE.ZIP",
                  standin_archive("", {"name FILE_ID.DIZ", "dir"}), placeholder},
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
    [](const auto& info) { return info.param.label; });

} // namespace
} // namespace brisko::test::failure
