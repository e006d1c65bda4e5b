// The Windows platform layer: what the directory scan passes over, how a
// program is found and run, the replace that waits out a file held open,
// the archive alias, attributes and local time by the date's own rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "platform/platform.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::wstring wide(const fs::path& path) {
    return path.wstring();
}

// A path from UTF-8 bytes: a plain string would be read in the ANSI code page.
fs::path u8(const std::string& name) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// Runs the test in a scratch directory made current, and goes back after.
class InScratch : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(old_); }
    const fs::path& here() const { return dir_.path(); }

  private:
    test::ScratchDir dir_;
    fs::path old_;
};

std::vector<std::string> searched() {
    std::vector<std::string> names;
    platform::DirectorySearch search;
    while (auto name = search.next())
        names.push_back(*name);
    std::sort(names.begin(), names.end());
    return names;
}

// Names Win32 would never make are made through the \\?\ form, as a copy
// from another system or a network share can leave them.
std::wstring raw_path(const fs::path& dir, const std::wstring& name) {
    return L"\\\\?\\" + wide(fs::absolute(dir)) + L"\\" + name;
}

void make_raw(const fs::path& dir, const std::wstring& name) {
    std::wstring path = raw_path(dir, name);
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "cannot make the raw name";
    ::CloseHandle(handle);
}

using Win32Scan = InScratch;

TEST_F(Win32Scan, PassesOverHiddenSystemDevicesAndUnreachableNames) {
    write_file("GAME.ZIP", "zip");
    write_file(u8("Ünïcode name.zip"), "zip");
    write_file("HIDDEN.ZIP", "zip");
    ::SetFileAttributesW(L"HIDDEN.ZIP", FILE_ATTRIBUTE_HIDDEN);
    write_file("SYSTEM.ZIP", "zip");
    ::SetFileAttributesW(L"SYSTEM.ZIP", FILE_ATTRIBUTE_SYSTEM);
    write_file("READONLY.ZIP", "zip");
    ::SetFileAttributesW(L"READONLY.ZIP", FILE_ATTRIBUTE_READONLY);
    fs::create_directory("SUBDIR.ZIP");
    make_raw(here(), L"NUL.ZIP");
    make_raw(here(), L"con.zip");
    make_raw(here(), L"TRAILING.ZIP.");

    EXPECT_EQ(searched(),
              (std::vector<std::string>{"GAME.ZIP", "READONLY.ZIP", "Ünïcode name.zip"}));
    // The plain listing still holds every entry, for descript.ion of any case.
    EXPECT_EQ(platform::list_entries().size(), 9u);
    // Only the \\?\ form reaches them again: a plain name would open the device.
    for (const wchar_t* name : {L"NUL.ZIP", L"con.zip", L"TRAILING.ZIP."})
        ::DeleteFileW(raw_path(here(), name).c_str());
}

TEST_F(Win32Scan, NamesRoundTripAsUtf8) {
    write_file(u8("Ünïcode ☃.zip"), "zip");
    ASSERT_EQ(searched(), std::vector<std::string>{"Ünïcode ☃.zip"});
    auto file = platform::open_for_reading("Ünïcode ☃.zip");
    ASSERT_TRUE(file);
    char buffer[8] = {};
    EXPECT_EQ(file->read(buffer, sizeof buffer), 3);
}

TEST_F(Win32Scan, OpensRegularFilesOnly) {
    write_file("A.ZIP", "zip");
    fs::create_directory("DIR");
    EXPECT_TRUE(platform::open_for_reading("A.ZIP"));
    EXPECT_FALSE(platform::open_for_reading("DIR"));
    EXPECT_FALSE(platform::open_for_reading("NUL"));
    EXPECT_FALSE(platform::open_for_reading("CON"));
    EXPECT_FALSE(platform::open_for_reading("MISSING.ZIP"));
}

// ---------------------------------------------------------------------------
// Finding programs

class Win32FindProgram : public InScratch {
  protected:
    void SetUp() override {
        InScratch::SetUp();
        fs::create_directories("tools");
        fs::create_directories("more");
        if (const char* path = std::getenv("PATH")) old_path_ = path;
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"PATH", fs::path(old_path_).wstring().c_str());
        InScratch::TearDown();
    }
    void set_path(const std::wstring& path) { ::SetEnvironmentVariableW(L"PATH", path.c_str()); }
    std::wstring absolute(const char* dir) { return wide(fs::absolute(dir)); }

  private:
    std::string old_path_;
};

TEST_F(Win32FindProgram, FindsExeOrComOnFullyQualifiedEntriesOnly) {
    write_file("tools/unpack.exe", "MZ");
    write_file("more/other.com", "MZ");
    write_file("more/script.bat", "@echo off");
    write_file("more/script.cmd", "@echo off");
    write_file("local.exe", "MZ");
    set_path(L"tools;.;;\"" + absolute("more") + L"\";" + absolute("tools"));

    auto found = platform::find_program("unpack");
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(*found), fs::absolute("tools/unpack.exe"));
    auto other = platform::find_program("OTHER");
    ASSERT_TRUE(other);
    EXPECT_TRUE(fs::equivalent(*other, "more/other.com"));
    EXPECT_TRUE(platform::find_program("unpack.exe"));
    // A batch file is never run: cmd.exe would parse its arguments again.
    for (const char* name : {"script", "script.bat", "script.cmd"})
        EXPECT_FALSE(platform::find_program(name)) << name;
    // The current directory (the archive directory) is never searched, not
    // even through a relative PATH entry.
    EXPECT_FALSE(platform::find_program("local"));
    for (const char* name : {"", "un*", "unpack?", "[u]npack"})
        EXPECT_FALSE(platform::find_program(name)) << name;
}

TEST_F(Win32FindProgram, TakesANameWithASeparatorAsWritten) {
    write_file("tools/unpack.exe", "MZ");
    write_file("tools/script.bat", "@echo off");
    set_path(L"");
    auto found = platform::find_program("tools\\unpack");
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(*found), fs::absolute("tools/unpack.exe"));
    EXPECT_TRUE(platform::find_program("tools/unpack.exe"));
    EXPECT_FALSE(platform::find_program("tools\\script.bat"));
    EXPECT_FALSE(platform::find_program("tools\\missing"));
}

// ---------------------------------------------------------------------------
// Running programs

class Win32RunProgram : public InScratch {
  protected:
    std::string echo() const {
        std::string self = platform::executable_path();
        return self.substr(0, self.find_last_of("\\/") + 1) + "args_echo.exe";
    }
    std::string log() const { return (here() / "args.log").string(); }
    int run(const std::vector<std::string>& arguments) const {
        ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", fs::path(log()).wstring().c_str());
        std::vector<std::string> all{echo()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return platform::run_program(echo(), all);
    }
};

TEST_F(Win32RunProgram, HandsOverEveryArgumentExactly) {
    const std::vector<std::string> arguments = {"e",
                                                "-ssc-",
                                                "..\\GAME 1.ZIP",
                                                "",
                                                "dir with blank\\",
                                                "say \"hi\"",
                                                "trailing\\",
                                                "two\\\\",
                                                "back\\\"quote",
                                                "tab\there",
                                                "ünï ☃",
                                                "%PATH%",
                                                "a&b|c>d",
                                                "file_id.diz"};
    ASSERT_EQ(run(arguments), 0);
    std::string expected;
    for (const auto& argument : arguments)
        expected += "[" + argument + "]\n";
    EXPECT_EQ(read_file(log()), expected + "stdin=0\n");
}

TEST_F(Win32RunProgram, GivesTheExitStatusAndRefusesWhatCannotRun) {
    ::SetEnvironmentVariableW(L"ARGS_ECHO_STATUS", L"7");
    EXPECT_EQ(run({"x"}), 7);
    ::SetEnvironmentVariableW(L"ARGS_ECHO_STATUS", nullptr);
    EXPECT_EQ(platform::run_program((here() / "missing.exe").string(), {"missing.exe"}), -1);
}

// Whatever the archiver leaves running ends with it: a process left behind
// would hold the work directory and the archive open after the run.
TEST_F(Win32RunProgram, EndsWhatTheArchiverLeavesRunning) {
    std::string pid_file = (here() / "left.pid").string();
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LEAVE", fs::path(pid_file).wstring().c_str());
    int status = run({"x"});
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LEAVE", nullptr);
    ASSERT_EQ(status, 0);
    DWORD pid = static_cast<DWORD>(std::stoul(read_file(pid_file)));
    HANDLE left = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!left) return; // already gone
    DWORD waited = ::WaitForSingleObject(left, 5000);
    ::TerminateProcess(left, 1);
    ::CloseHandle(left);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the archiver's child was still running";
}

// ---------------------------------------------------------------------------
// Files

using Win32Files = InScratch;

TEST_F(Win32Files, RenameWaitsOutAFileHeldOpenForAMoment) {
    write_file("descript.ion", "old");
    write_file("new.tmp", "new");
    HANDLE held = ::CreateFileW(L"descript.ion", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::CloseHandle(held);
    });
    bool renamed = platform::rename_file("new.tmp", "descript.ion");
    release.join();
    EXPECT_TRUE(renamed);
    EXPECT_EQ(read_file("descript.ion"), "new");
    EXPECT_FALSE(fs::exists("new.tmp"));
}

TEST_F(Win32Files, RenameGivesUpOnAFileHeldOpenForGoodAndLeavesItAlone) {
    write_file("descript.ion", "old");
    write_file("new.tmp", "new");
    HANDLE held = ::CreateFileW(L"descript.ion", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::rename_file("new.tmp", "descript.ion"));
    ::CloseHandle(held);
    EXPECT_EQ(read_file("descript.ion"), "old");
    EXPECT_EQ(read_file("new.tmp"), "new");
}

TEST_F(Win32Files, AliasIsALinkThatOpensTheArchiveAndGoesAlone) {
    write_file("Game [1995].zip", "archive bytes");
    ::SetFileAttributesW(L"Game [1995].zip", FILE_ATTRIBUTE_READONLY);
    fs::create_directory("work");
    fs::current_path("work");
    ASSERT_TRUE(platform::make_symlink(std::string(platform::parent_prefix) + "Game [1995].zip",
                                       "$qwirp$.zip"));
    EXPECT_EQ(read_file("$qwirp$.zip"), "archive bytes");
    EXPECT_TRUE(platform::delete_file("$qwirp$.zip"));
    EXPECT_FALSE(fs::exists("$qwirp$.zip"));
    fs::current_path("..");
    EXPECT_EQ(read_file("Game [1995].zip"), "archive bytes");
    EXPECT_TRUE(::GetFileAttributesW(L"Game [1995].zip") & FILE_ATTRIBUTE_READONLY);
}

TEST_F(Win32Files, ReadOnlyIsTheRAttribute) {
    write_file("A.ZIP", "zip");
    ::SetFileAttributesW(L"A.ZIP", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    {
        auto file = platform::open_for_reading("A.ZIP");
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->is_writable_regular_file());
    }
    ASSERT_TRUE(platform::clear_attributes("A.ZIP"));
    EXPECT_EQ(::GetFileAttributesW(L"A.ZIP") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD{FILE_ATTRIBUTE_HIDDEN});
    auto file = platform::open_for_update("A.ZIP");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->is_writable_regular_file());
}

TEST_F(Win32Files, TemporaryFileKeepsTheAttributesItIsGiven) {
    auto temporary = platform::create_temporary_file("brisko~");
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(temporary->name.starts_with("brisko~"));
    EXPECT_TRUE(platform::set_permission_bits(*temporary->file,
                                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(temporary->file->write("x", 1));
    EXPECT_TRUE(temporary->file->close());
    EXPECT_EQ(platform::permission_bits(temporary->name),
              unsigned{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_TRUE(platform::delete_file(temporary->name));
}

TEST_F(Win32Files, WorkDirectoryIsEnteredOnlyWhenItIsARealDirectory) {
    ASSERT_TRUE(platform::make_directory("work"));
    write_file("file", "x");
    EXPECT_FALSE(platform::enter_directory("file"));
    EXPECT_FALSE(platform::enter_directory("missing"));
    ASSERT_TRUE(platform::enter_directory("work"));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), here() / "work"));
    ASSERT_TRUE(platform::leave_to_parent());
    EXPECT_TRUE(platform::remove_directory("work"));
}

// Local time by the rules in force on the file's own date: run with TZ set
// to a zone with daylight saving, a summer stamp is read back as summer time
// whatever the season of the test run.
TEST_F(Win32Files, LocalTimeFollowsTheDatesOwnRules) {
    write_file("A.ZIP", "zip");
    for (platform::PackedTime stamp :
         {platform::pack_time(2020, 7, 1, 14, 30, 10), platform::pack_time(2020, 1, 15, 9, 0, 0),
          platform::pack_time(1999, 10, 31, 1, 59, 58)}) {
        auto file = platform::open_for_update("A.ZIP");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->set_modification_time(stamp));
        EXPECT_EQ(file->modification_time(), stamp);
    }
    auto file = platform::open_for_update("A.ZIP");
    ASSERT_TRUE(file);
    // 2020-07-01 12:00:00 UTC is 14:00 in summer time (UTC+2) in Central Europe.
    FILETIME noon{};
    SYSTEMTIME utc{2020, 7, 3, 1, 12, 0, 0, 0};
    ASSERT_TRUE(::SystemTimeToFileTime(&utc, &noon));
    ASSERT_TRUE(
        ::SetFileTime(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file->native_handle())),
                      nullptr, nullptr, &noon));
    const char* zone = std::getenv("TZ");
    if (zone && std::string(zone) == "Europe/Berlin") {
        EXPECT_EQ(file->modification_time(), platform::pack_time(2020, 7, 1, 14, 0, 0));
    }
}

// The lock is one per directory, whoever asks: a second holder (another
// thread here, another run of brisko in practice) waits for the first.
TEST_F(Win32Files, DirectoryLockMakesASecondHolderWait) {
    std::atomic<bool> second_held{false};
    std::optional<platform::DirectoryLock> first;
    first.emplace();
    ASSERT_TRUE(first->held());
    std::thread other([&second_held] {
        platform::DirectoryLock second;
        second_held = second.held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_held);
    first.reset();
    other.join();
    EXPECT_TRUE(second_held);
}

} // namespace
} // namespace brisko
