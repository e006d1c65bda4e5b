// A new descript.ion that cannot be written, on POSIX systems: a directory
// in its place, a directory the user may not write, a file size limit and a
// file system that is full. Each run keeps the old file byte for byte and
// says on standard error which file failed and the system's reason, beside
// the run's own message on standard output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../failure/failure.h"
#include "descriptions.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using test::Brisko;
using test::RunResult;

// A line for a text file of the directory, long enough that the new file
// outgrows a file size limit of one block, and a line for a file gone since,
// so that the new file differs from the old one and must be written.
const std::string old_file = "NOTES.TXT " + std::string(1500, 'n') +
                             "\r\n"
                             "GONE.ZIP Described once, deleted since\r\n";

// What a case needs around a run that it cannot leave to the run itself.
struct Place {
    Brisko b;
    std::function<RunResult()> run = [this] { return b.run({}); };
    fs::path mounted; // a file system to unmount when the case is done
    ~Place() {
        if (!mounted.empty()) test::run_command({"umount", mounted.string()});
        std::error_code ignored;
        fs::permissions(b.archives(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
};

// descript.ion as it stands: its bytes, or what it is instead.
std::string description_file(const Brisko& b) {
    fs::path path = b.archives() / "descript.ion";
    if (fs::is_directory(fs::symlink_status(path))) return "<dir>";
    return b.get("descript.ion");
}

// Makes the fault; the reason the case cannot be made here, or "".
using Fault = std::function<std::string(Place&)>;

std::string directory_in_its_place(Place& p) {
    p.b.put("NOTES.TXT", "notes");
    fs::create_directory(p.b.archives() / "descript.ion");
    return "";
}

std::string described_directory(Place& p) {
    p.b.put("NOTES.TXT", "notes");
    p.b.put("descript.ion", old_file);
    return "";
}

// Root may write anywhere, so root runs brisko as nobody there.
std::string unwritable_directory(Place& p) {
    described_directory(p);
    fs::permissions(p.b.archives(), static_cast<fs::perms>(0555));
    if (::geteuid() != 0) return "";
    if (!test::have_program("setpriv")) return "setpriv is not installed";
    fs::permissions(p.b.root(), static_cast<fs::perms>(0755));
    std::vector<std::string> as_nobody{"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", (p.b.bin() / "brisko").string()};
    if (p.b.run_program({as_nobody[0], as_nobody[1], as_nobody[2], as_nobody[3], "/bin/sh", "-c",
                         "test -x \"$1\" && test -r \"$2\"", "_", as_nobody[4],
                         (p.b.bin() / "brisko.ini").string()})
            .status != 0)
        return "the scratch tree cannot be reached by an unprivileged user";
    p.run = [&p, as_nobody] { return p.b.run_program(as_nobody); };
    return "";
}

std::string file_size_limit(Place& p) {
    described_directory(p);
    p.run = [&p] { return test::failure::run_with_file_size_limit(p.b, 1); };
    return "";
}

// A small ext4 file system over the archive directory, filled until it
// takes no more, with room for an inode but for no block.
std::string full_file_system(Place& p) {
    if (::geteuid() != 0) return "needs root, to mount a file system";
    for (const char* program : {"mkfs.ext4", "mount", "umount"})
        if (!test::have_program(program)) return std::string(program) + " is not installed";
    fs::path image = p.b.root() / "small.ext4";
    test::write_file(image, "");
    fs::resize_file(image, 8 << 20);
    if (test::run_command({"mkfs.ext4", "-q", "-m", "0", image.string()}).status != 0)
        return "mkfs.ext4 failed";
    if (test::run_command({"mount", "-o", "loop", image.string(), p.b.archives().string()})
            .status != 0)
        return "no loop device could be mounted here";
    p.mounted = p.b.archives();
    fs::remove_all(p.b.archives() / "lost+found");
    described_directory(p);
    test::run_command({"sh", "-c",
                       "mkdir filler; cat /dev/zero > filler/all; i=0; "
                       "while head -c 1024 /dev/zero > filler/$i; do i=$((i+1)); done; sync"},
                      p.b.archives());
    return "";
}

struct WriteCase : test::Labelled<WriteCase> {
    Fault fault;
    std::string what; // what the line on standard error says failed
    int error;        // and the system's reason for it
};

class DescriptionsWriteFailure : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DescriptionsWriteFailure, SaysWhichFileAndWhy) {
    const WriteCase& c = GetParam();
    Place p;
    p.b.write_ini("standin ZIP\n");
    std::string skip = c.fault(p);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string before = description_file(p.b);

    RunResult result = p.run();
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, test::failure::write_failed);
    EXPECT_EQ(result.err, fs::canonical(p.b.archives()).string() + "/descript.ion: " + c.what +
                              ": " + std::strerror(c.error) + "\n");
    EXPECT_EQ(description_file(p.b), before);
    EXPECT_EQ(test::failure::entries_starting(p.b.archives(), test::failure::temporary_prefix),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionsWriteFailure,
    ::testing::Values(
        WriteCase{{"directory_in_its_place"},
                  directory_in_its_place,
                  "the new file could not take its place",
                  EISDIR},
        WriteCase{{"unwritable_directory"},
                  unwritable_directory,
                  "the new file could not be created",
                  EACCES},
        WriteCase{{"file_size_limit"}, file_size_limit, "the new file could not be written", EFBIG},
        WriteCase{
            {"full_file_system"}, full_file_system, "the new file could not be written", ENOSPC}),
    test::by_label);

} // namespace
} // namespace brisko
