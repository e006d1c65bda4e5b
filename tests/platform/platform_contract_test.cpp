// The promises of the platform layer that hold on every system, checked by
// one source on POSIX and under Wine: the packed time, the listings, what a
// new file takes over from the one it replaces, and program runs, one at a
// time and as a set whose next finished run is waited for. The programs run
// are this test program itself, in a directory that holds a file telling it
// what to do (PlatformContractChild below).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/member_file.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace brisko {
namespace {

namespace fs = std::filesystem;

// What a child run reads in its current directory: one order a line.
constexpr const char* orders_file = "contract-orders.txt";

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh directory of its own made current for the test, removed after.
class PlatformContract : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device entropy;
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("brisko-contract-" + std::to_string(entropy()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& here() const { return dir_; }

    // A directory below this one in which a child run obeys orders, open.
    std::optional<platform::DirectoryHandle> child_directory(const std::string& name,
                                                             const std::string& orders) const {
        fs::create_directories(dir_ / name);
        write_text(dir_ / name / orders_file, orders);
        platform::DirectoryError error;
        auto handle = platform::open_named_directory((dir_ / name).string(), error);
        EXPECT_TRUE(handle) << error.reason;
        return handle;
    }
    static std::vector<std::string> child_arguments() {
        return {platform::executable_path(), "--gtest_filter=PlatformContractChild.*"};
    }

  private:
    fs::path dir_;
    fs::path old_;
};

// Not a test of its own: what this program does when a contract test runs
// it in a directory with orders. Without orders it has nothing to do.
TEST(PlatformContractChild, ObeysTheOrdersOfItsDirectory) {
    std::ifstream in(orders_file, std::ios::binary);
    if (!in) GTEST_SKIP() << "no orders here";
    std::string word;
    while (in >> word) {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        if (word == "say") platform::write_stream(1, rest + "\n");
        if (word == "warn") platform::write_stream(2, rest + "\n");
        if (word == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        if (word == "exit") std::_Exit(std::stoi(rest));
    }
    std::_Exit(0);
}

// ---------------------------------------------------------------------------
// Time

TEST(PlatformContractTime, PackedTimeUnpacksToItsFields) {
    struct Case {
        int year, month, day, hour, minute, second;
        int even_second;
    };
    const std::vector<Case> cases{
        {1980, 1, 1, 0, 0, 0, 0},
        {1995, 6, 14, 10, 20, 31, 30},
        {2000, 2, 29, 23, 59, 59, 58},
        {2107, 12, 31, 23, 59, 58, 58},
    };
    for (const Case& c : cases) {
        platform::PackedTime packed =
            platform::pack_time(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_TRUE(platform::is_real_date(packed));
        platform::LocalTime fields = platform::unpack_time(packed);
        EXPECT_EQ(fields.year, c.year);
        EXPECT_EQ(fields.month, c.month);
        EXPECT_EQ(fields.day, c.day);
        EXPECT_EQ(fields.hour, c.hour);
        EXPECT_EQ(fields.minute, c.minute);
        EXPECT_EQ(fields.second, c.even_second);
    }
    EXPECT_FALSE(platform::is_real_date({}));
}

TEST_F(PlatformContract, AFileKeepsTheTimeItIsGiven) {
    write_text("A.ZIP", "zip");
    const platform::PackedTime stamp = platform::pack_time(1996, 1, 2, 3, 4, 6);
    {
        auto file = platform::open_for_update("A.ZIP");
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->set_modification_time(stamp));
        EXPECT_FALSE(file->set_modification_time({}));
    }
    auto file = platform::open_for_reading("A.ZIP");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->modification_time(), stamp);
}

// ---------------------------------------------------------------------------
// Files and listings

TEST_F(PlatformContract, ListsEveryEntryAndSearchesOnlyPlainFiles) {
    write_text("B.ZIP", "zip");
    write_text("A.ZIP", "zip");
    fs::create_directory("SUB");
    fs::create_directory(".$work$.1");

    std::vector<std::string> all = platform::list_entries();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{".$work$.1", "A.ZIP", "B.ZIP", "SUB"}));
    std::vector<std::string> zips =
        platform::list_entries([](std::string_view name) { return name.ends_with(".ZIP"); });
    std::sort(zips.begin(), zips.end());
    EXPECT_EQ(zips, (std::vector<std::string>{"A.ZIP", "B.ZIP"}));

    std::vector<std::string> files, noted;
    platform::DirectorySearch search;
    search.note_directories(".$work$.", noted);
    while (auto name = search.next())
        files.push_back(*name);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
    EXPECT_EQ(noted, (std::vector<std::string>{".$work$.1"}));

    EXPECT_TRUE(platform::is_regular_file("A.ZIP"));
    EXPECT_FALSE(platform::is_regular_file("SUB"));
    EXPECT_FALSE(platform::is_regular_file("MISSING"));
}

// The look before an archiver run opens a plain file, follows a link to one,
// and refuses without waiting whatever is no regular file (the superuser
// also a link that leads nowhere: its target's owner cannot be told); the
// handle it gives reads the very file looked at.
TEST_F(PlatformContract, TheLookBeforeARunOpensOnlyRegularFiles) {
    using platform::ArchiveRefusal;
    write_text("GAME.ZIP", "the archive");
    fs::create_directory("SUB.ZIP");
    struct Case {
        const char* name;
        ArchiveRefusal refusal;
    };
    std::vector<Case> cases{{"GAME.ZIP", ArchiveRefusal::none},
                            {"SUB.ZIP", ArchiveRefusal::not_regular},
                            {"MISSING.ZIP", ArchiveRefusal::not_regular}};
#ifndef _WIN32
    fs::create_symlink("GAME.ZIP", "LINK.ZIP");
    fs::create_symlink("SUB.ZIP", "DIRLINK.ZIP");
    fs::create_symlink("MISSING.ZIP", "DANGLING.ZIP");
    ASSERT_EQ(::mkfifo("FIFO.ZIP", 0600), 0);
    cases.insert(cases.end(), {{"LINK.ZIP", ArchiveRefusal::none},
                               {"DIRLINK.ZIP", ArchiveRefusal::not_regular},
                               {"DANGLING.ZIP", ::geteuid() == 0 ? ArchiveRefusal::guarded_link
                                                                 : ArchiveRefusal::not_regular},
                               {"FIFO.ZIP", ArchiveRefusal::not_regular}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ArchiveOpening opening = platform::open_archive_for_run(c.name);
        EXPECT_EQ(opening.refusal, c.refusal);
        ASSERT_EQ(opening.file != nullptr, c.refusal == ArchiveRefusal::none);
        if (!opening.file) continue;
        std::string bytes;
        ASSERT_TRUE(platform::read_at(*opening.file, 0, 64, bytes));
        EXPECT_EQ(bytes, "the archive");
    }
}

TEST_F(PlatformContract, TheTreeWalkSeesKindsThroughHandles) {
    fs::create_directories("top/below");
    write_text("top/FILE.ZIP", "zip");
    platform::DirectoryError error;
    auto top = platform::open_named_directory("top", error);
    ASSERT_TRUE(top) << error.reason;
    std::vector<platform::TreeEntry> entries;
    ASSERT_TRUE(platform::list_directory(*top, entries, error)) << error.reason;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "FILE.ZIP");
    EXPECT_EQ(entries[0].kind, platform::EntryKind::regular_file);
    EXPECT_EQ(entries[1].name, "below");
    EXPECT_EQ(entries[1].kind, platform::EntryKind::directory);
    EXPECT_TRUE(platform::open_subdirectory(*top, "below", error));
    EXPECT_FALSE(platform::open_subdirectory(*top, "FILE.ZIP", error));
    EXPECT_TRUE(error.gone);
    EXPECT_FALSE(platform::open_named_directory("missing", error));
    EXPECT_TRUE(error.gone);
    EXPECT_FALSE(error.reason.empty());
}

// A read-only descript.ion stays read-only when it is replaced; without an
// old file the new one may be written as any new file.
TEST_F(PlatformContract, TheNewFileTakesOverWhetherTheOldOneMayBeWritten) {
    write_text("OLD.ION", "old");
    fs::permissions("OLD.ION",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const std::string old : {"OLD.ION", "NONE.ION"}) {
        auto temporary = platform::create_temporary_file("contract~");
        ASSERT_TRUE(temporary);
        EXPECT_TRUE(platform::carry_attributes_over(old, *temporary->file));
        EXPECT_TRUE(temporary->file->write("new", 3));
        EXPECT_TRUE(temporary->file->close());
        auto reopened = platform::open_for_reading(temporary->name);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->is_writable_regular_file(), old == "NONE.ION") << old;
        reopened.reset();
        ASSERT_TRUE(platform::clear_attributes(temporary->name));
        EXPECT_TRUE(platform::delete_file(temporary->name));
    }
    ASSERT_TRUE(platform::clear_attributes("OLD.ION"));
}

// ---------------------------------------------------------------------------
// Programs

TEST_F(PlatformContract, ARunTellsItsOutputItsErrorsAndItsEnd) {
    auto handle = child_directory("child", "say hello\nwarn oops\nexit 3\n");
    ASSERT_TRUE(handle);

    platform::ProgramSetup apart;
    apart.directory = &*handle;
    apart.errors_apart = true;
    platform::ProgramRun run(child_arguments()[0], child_arguments(), apart);
    std::string output, errors;
    while (run.wait(output, errors, 1000)) {
    }
    EXPECT_EQ(run.result().end, platform::ProgramEnd::exited);
    EXPECT_EQ(run.result().code, 3);
    EXPECT_NE(output.find("hello\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("oops"), std::string::npos) << output;
    EXPECT_EQ(errors, "oops\n");

    platform::ProgramSetup together = apart;
    together.errors_apart = false;
    platform::ProgramRun merged(child_arguments()[0], child_arguments(), together);
    std::string both;
    while (merged.wait(both, 1000)) {
    }
    EXPECT_NE(both.find("hello\n"), std::string::npos) << both;
    EXPECT_NE(both.find("oops\n"), std::string::npos) << both;
}

TEST_F(PlatformContract, ARunThatCannotStartSaysWhy) {
    platform::ProgramRun run((here() / "missing-program").string(), {"missing-program"},
                             platform::ProgramLimits{});
    std::string output;
    EXPECT_FALSE(run.wait(output, 0));
    EXPECT_EQ(run.result().end, platform::ProgramEnd::not_started);
    EXPECT_NE(run.result().code, 0);
    EXPECT_FALSE(platform::error_text(run.result().code).empty());
}

// The wait over a set of runs ends with the first one that finishes, long
// before the slow one would; a run left running is killed when it goes.
TEST_F(PlatformContract, TheSetOfRunsWakesForTheNextOneFinished) {
    auto slow_handle = child_directory("slow", "sleep 20000\n");
    auto quick_handle = child_directory("quick", "say done\nexit 0\n");
    ASSERT_TRUE(slow_handle && quick_handle);
    platform::ProgramSetup setup;
    setup.directory = &*slow_handle;
    auto slow =
        std::make_unique<platform::ProgramRun>(child_arguments()[0], child_arguments(), setup);
    setup.directory = &*quick_handle;
    platform::ProgramRun quick(child_arguments()[0], child_arguments(), setup);

    auto start = std::chrono::steady_clock::now();
    std::string output;
    bool quick_going = true;
    while (quick_going && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        platform::ProgramRun::wait_for_any({slow.get(), &quick}, 20000);
        std::string ignored;
        ASSERT_TRUE(slow->wait(ignored, 0));
        quick_going = quick.wait(output, 0);
    }
    EXPECT_FALSE(quick_going);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(quick.result().end, platform::ProgramEnd::exited);
    EXPECT_NE(output.find("done\n"), std::string::npos) << output;
    EXPECT_EQ(slow->result().end, platform::ProgramEnd::running);
    slow.reset();
}

// Many runs started apart (by starter threads where the system has them)
// each end as a run started at once does: its own output and status, and a
// program that cannot start says why.
TEST_F(PlatformContract, RunsStartedApartEndAsTheirProgramsDid) {
    constexpr int count = 24;
    std::vector<platform::DirectoryHandle> handles;
    for (int i = 0; i < count; ++i) {
        auto handle = child_directory("child" + std::to_string(i),
                                      "say child " + std::to_string(i) + "\nexit " +
                                          std::to_string(i % 5) + "\n");
        ASSERT_TRUE(handle);
        handles.push_back(std::move(*handle));
    }
    std::vector<std::unique_ptr<platform::ProgramRun>> runs;
    std::vector<std::string> outputs(count);
    for (int i = 0; i < count; ++i) {
        platform::ProgramSetup setup;
        setup.directory = &handles[i];
        setup.start_apart = true;
        runs.push_back(
            std::make_unique<platform::ProgramRun>(child_arguments()[0], child_arguments(), setup));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<platform::ProgramRun*> going;
    do {
        going.clear();
        for (auto& run : runs)
            if (run->result().end == platform::ProgramEnd::running) going.push_back(run.get());
        if (going.empty()) break;
        platform::ProgramRun::wait_for_any(going, 1000);
        for (int i = 0; i < count; ++i)
            runs[i]->wait(outputs[i], 0);
    } while (std::chrono::steady_clock::now() < deadline);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i]->result().end, platform::ProgramEnd::exited) << i;
        EXPECT_EQ(runs[i]->result().code, i % 5) << i;
        EXPECT_NE(outputs[i].find("child " + std::to_string(i) + "\n"), std::string::npos)
            << i << ": " << outputs[i];
    }

    platform::ProgramSetup setup;
    setup.start_apart = true;
    platform::ProgramRun missing((here() / "missing-program").string(), {"missing-program"}, setup);
    std::string output;
    while (missing.wait(output, 1000)) {
    }
    EXPECT_EQ(missing.result().end, platform::ProgramEnd::not_started);
    EXPECT_NE(missing.result().code, 0);
}

// Runs that go while their starts are queued or under way leave nothing:
// each start is called off, or its program killed and reaped.
TEST_F(PlatformContract, RunsThatGoWhileStartingLeaveNoProcess) {
    auto handle = child_directory("hang", "sleep 20000\n");
    ASSERT_TRUE(handle);
    platform::ProgramSetup setup;
    setup.directory = &*handle;
    setup.start_apart = true;
    {
        std::vector<std::unique_ptr<platform::ProgramRun>> runs;
        for (int i = 0; i < 32; ++i)
            runs.push_back(std::make_unique<platform::ProgramRun>(child_arguments()[0],
                                                                  child_arguments(), setup));
    }
#ifndef _WIN32
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1) << "a child is left";
    EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_F(PlatformContract, ATimeLimitEndsARun) {
    auto handle = child_directory("hang", "sleep 20000\n");
    ASSERT_TRUE(handle);
    platform::ProgramSetup setup;
    setup.directory = &*handle;
    setup.limits.seconds = 1;
    platform::ProgramRun run(child_arguments()[0], child_arguments(), setup);
    std::string output;
    while (run.wait(output, 1000)) {
    }
    EXPECT_EQ(run.result().end, platform::ProgramEnd::timed_out);
}

} // namespace
} // namespace brisko
