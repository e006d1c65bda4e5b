// The disk fills while the new descript.ion is written: a file size limit
// (RLIMIT_FSIZE) cuts the writing off at a chosen size, before the first
// buffer is out, between buffers, in the middle of one and one block short of
// the end. Every run must leave the old file byte for byte, with nothing of
// the new one beside it, or the complete new file. And a file system that is
// full for everyone, root too, though it counts blocks as free that no one
// can have, leaves each archive for a run with room instead of giving it the
// description of a member cut short.
//
// Not built for Windows: the file size limit (RLIMIT_FSIZE) has no Windows
// counterpart, and Wine offers no tiny volume of a test's own to fill.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr int block = 1024; // the unit of bash's ulimit -f
constexpr int text_files = 480;
constexpr int gone_files = 30;

std::string numbered(int number, int width) {
    std::string digits = std::to_string(number);
    return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

// file_id.diz text of thirteen lines: a description of 510 characters.
std::string long_diz(const std::string& title) {
    std::string text;
    for (int line = 1; line <= 13; ++line)
        text += title + ", line " + numbered(line, 2) + " of the release notes\r\n";
    return text;
}

// Archives of names that make no series, so each keeps its whole text.
void put_archives(const Brisko& b, std::size_t count) {
    const std::vector<std::string> words{"ALPHA", "BRAVO", "CHARLIE", "DELTA",  "ECHO", "FOXTROT",
                                         "GOLF",  "HOTEL", "INDIA",   "JULIET", "KILO", "LIMA"};
    for (std::size_t i = 0; i < count && i < words.size(); ++i)
        b.put(words[i] + ".ZIP", standin_archive(long_diz("Release " + words[i])));
}

// 480 text files described in the old file, 30 lines for files long gone, and
// two padding files whose lines make the new file a whole number of blocks.
void put_described_directory(const Brisko& b, std::size_t pad) {
    std::string old_file;
    for (int i = 0; i < text_files; ++i) {
        std::string name = "NOTE" + numbered(i, 3) + ".TXT";
        b.put(name, "notes\r\n");
        old_file += name + " Notes number " + numbered(i, 3) +
                    ", kept from the old descript.ion word for word\r\n";
    }
    for (int i = 0; i < gone_files; ++i)
        old_file += "GONE" + numbered(i, 3) + ".ZIP Described once, deleted since\r\n";
    b.put("PAD1.TXT", "pad");
    b.put("PAD2.TXT", "pad");
    old_file += "PAD1.TXT " + std::string(pad / 2, 'p') + "\r\n";
    old_file += "PAD2.TXT " + std::string(pad - pad / 2, 'q') + "\r\n";
    b.put("descript.ion", old_file);
}

struct Scenario {
    std::string label;
    std::function<void(const Brisko&)> setup;
    std::vector<std::string> args;
};

// What a run without a limit writes.
std::string complete_file(const Scenario& scenario) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    scenario.setup(b);
    RunResult result = b.run(scenario.args);
    EXPECT_EQ(result.status, 0) << result.out;
    return b.get("descript.ion");
}

void check_every_limit(const Scenario& scenario, const std::vector<int>& limits, int& faults) {
    const std::string complete = complete_file(scenario);
    ASSERT_FALSE(complete.empty());
    for (int limit : limits) {
        SCOPED_TRACE(scenario.label + ", limit of " + std::to_string(limit) + " KiB, new file " +
                     std::to_string(complete.size()) + " bytes");
        Brisko b;
        b.write_ini("standin ZIP\n");
        scenario.setup(b);
        const std::string old_file = b.get("descript.ion");
        const bool had_old = b.exists("descript.ion");

        RunResult result = run_with_file_size_limit(b, limit, scenario.args);
        const bool fits = complete.size() <= static_cast<std::size_t>(limit) * block;
        faults += fits ? 0 : 1;
        EXPECT_TRUE(nothing_lost(b.get("descript.ion"), old_file, complete));
        EXPECT_EQ(entries_starting(b.archives(), temporary_prefix), std::vector<std::string>{});
        EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
        if (fits) {
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(b.get("descript.ion"), complete);
            continue;
        }
        EXPECT_EQ(result.status, 255);
        // Under a limit of 0 the message itself cannot reach the captured output.
        if (limit > 0) {
            EXPECT_EQ(result.out, write_failed);
        }
        EXPECT_EQ(b.exists("descript.ion"), had_old);
        EXPECT_EQ(b.get("descript.ion"), old_file);
    }
}

TEST(FailureDiskFull, OldFileOrCompleteNewOneAtEverySize) {
    // The padding that makes the new file end exactly on a block boundary.
    std::size_t pad = 2;
    {
        Scenario probe{"probe",
                       [](const Brisko& b) {
                           put_described_directory(b, 2);
                           put_archives(b, 3);
                       },
                       {}};
        std::size_t size = complete_file(probe).size();
        pad += (block - size % block) % block;
    }
    Scenario scenario{"old file of 480 lines and 3 new archives",
                      [pad](const Brisko& b) {
                          put_described_directory(b, pad);
                          put_archives(b, 3);
                      },
                      {}};
    const std::size_t size = complete_file(scenario).size();
    ASSERT_EQ(size % block, 0u) << "the padding missed the block boundary";
    const int blocks = static_cast<int>(size / block);
    ASSERT_GT(blocks, 32) << "the new file must take more than two 16 KiB buffers";

    int faults = 0;
    // Nothing fits; the first buffer fits exactly, the second not at all; the
    // second is cut in its middle; one block short; an exact fit; room left.
    check_every_limit(scenario, {0, 1, 8, 16, 17, 24, 32, 33, blocks - 1, blocks, blocks + 1},
                      faults);

    const std::vector<Scenario> small{
        {"no old file", [](const Brisko& b) { put_archives(b, 6); }, {}},
        {"-i over an old file",
         [](const Brisko& b) {
             put_archives(b, 6);
             b.put("README.TXT", "read me");
             b.put("descript.ion", "README.TXT Kept unless -i\r\nALPHA.ZIP Old text\r\n");
         },
         {"-i"}},
    };
    // Six archives make a new file of a little over 3 KiB.
    for (const Scenario& s : small)
        check_every_limit(s, {1, 3, 4, 64}, faults);
    std::cout << "[ disk full ] " << faults << " writes cut off by the size limit\n";
}

// ---------------------------------------------------------------------------
// A file system that is full for everyone, root included

// A small ext4 file system, with no blocks reserved for root, mounted over
// the archive directory and filled until nothing more can be written: ext4
// still counts its own pool of reserved clusters as free (f_bfree), though
// no one, root included, can allocate them.
class FailureFullFileSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
        if (!have_program("mkfs.ext4") || !have_program("mount") || !have_program("umount"))
            GTEST_SKIP() << "mkfs.ext4, mount or umount is not installed";
        fs::path image = b.root() / "small.ext4";
        write_file(image, "");
        fs::resize_file(image, 8 << 20);
        if (run_command({"mkfs.ext4", "-q", "-m", "0", image.string()}).status != 0)
            GTEST_SKIP() << "mkfs.ext4 failed";
        if (run_command({"mount", "-o", "loop", image.string(), b.archives().string()}).status != 0)
            GTEST_SKIP() << "no loop device could be mounted here";
        mounted = true;
        fs::remove_all(b.archives() / "lost+found");
    }

    void TearDown() override {
        if (mounted) run_command({"umount", b.archives().string()});
    }

    // Writes into a file until the file system takes no more, then into
    // files of one block (1 KiB on so small a file system) for the blocks
    // still left, and frees one of those again: the work directory can be
    // made, and there is no room for anything in it.
    void fill() const {
        run_command({"sh", "-c",
                     "mkdir filler; cat /dev/zero > filler/all; i=0; "
                     "while head -c 1024 /dev/zero > filler/$i; do i=$((i+1)); done; "
                     "rm filler/0; sync"},
                    b.archives());
    }

    Brisko b;
    bool mounted = false;
};

// No archive takes a description written into a full disk: each is left
// for a run with room, and descript.ion stays as it was.
TEST_F(FailureFullFileSystem, ArchivesAreLeftForTheNextRun) {
    b.write_ini("standin ZIP\n");
    const std::string old_file = "README.TXT Read me\r\n";
    b.put("descript.ion", old_file);
    b.put("README.TXT", "read me");
    b.put("ALPHA.ZIP", standin_archive(long_diz("Release ALPHA")));
    b.put("BRAVO.ZIP", standin_archive(long_diz("Release BRAVO")));
    fill();

    RunResult result = b.run({});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, "ALPHA.ZIP: left undescribed, tried again next run: the disk of the work "
                          "directory is full\n"
                          "BRAVO.ZIP: left undescribed, tried again next run: the disk of the work "
                          "directory is full\n"
                          "brisko: none of the 2 archives processed was described: all are left "
                          "for the next run\n");
    EXPECT_EQ(b.get("descript.ion"), old_file);
    EXPECT_EQ(b.work_directories(), std::vector<std::string>{});

    // With room again, each gets its whole text.
    fs::remove_all(b.archives() / "filler");
    result = b.run({});
    EXPECT_TRUE(ran_normally(result, 4, 2));
    EXPECT_NE(b.get("descript.ion").find("ALPHA.ZIP Release ALPHA, line 01"), std::string::npos);
}

} // namespace
} // namespace brisko::test::failure
