// The Windows platform layer: what the directory scan passes over and the
// names it hands over, how description files spell them, how a program is
// found and run, the replace that waits out a file held open,
// the archive alias, attributes and local time by the date's own rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "descriptions/descriptions.h"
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

// The short name the file system keeps for a name, as Win32 tells it; the
// name itself where it keeps none.
std::string short_path_name(const std::string& name) {
    std::wstring wide_name = u8(name).wstring();
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD size = ::GetShortPathNameW(wide_name.c_str(), buffer.data(), MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return name;
    buffer.resize(size);
    auto bytes = fs::path(buffer).u8string();
    return std::string(bytes.begin(), bytes.end());
}

// Beside each long name the scan hands over the short name the file system
// keeps for it (Wine makes its own for a Unix directory); an 8.3 name has
// none.
TEST_F(Win32Scan, HandsOverTheShortNameBesideALongOne) {
    const std::vector<std::string> names = {"averylongname.zip", "A long name.zip", "Grüße.zip",
                                            "GAME.ZIP"};
    for (const auto& name : names)
        write_file(u8(name), "zip");
    if (short_path_name("averylongname.zip") == "averylongname.zip")
        GTEST_SKIP() << "this volume keeps no short names";
    std::vector<std::string> seen;
    platform::DirectorySearch search;
    while (auto name = search.next()) {
        SCOPED_TRACE(*name);
        seen.push_back(*name);
        std::string expected = short_path_name(*name);
        EXPECT_EQ(search.last_short_name(), expected == *name ? "" : expected);
        EXPECT_EQ(search.last_short_name().empty(), *name == "GAME.ZIP");
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A long name.zip", "GAME.ZIP", "Grüße.zip",
                                              "averylongname.zip"}));
}

// The scan, the old lines and the new descript.ion as a run makes them in
// the current directory, in name order; nothing is unpacked.
std::string rewrite_descriptions(bool make_utf8) {
    RunState state;
    state.make_utf8 = make_utf8;
    open_old_descriptions(state);
    state.records.resize(static_cast<std::size_t>(count_files()));
    scan_directory(state);
    read_existing_descriptions(state);
    std::sort(state.records.begin(), state.records.end(),
              [](const FileRecord& a, const FileRecord& b) { return a.name < b.name; });
    EXPECT_EQ(write_descriptions(state), 0);
    return read_file("descript.ion");
}

// Names are UTF-16 here. A code page 437 descript.ion spells a name in code
// page 437 where every character of it is there, and in UTF-8 otherwise, and
// a line from a DOS program may name a long file by its short name; the new
// file names each file by its long name, spelt so. A UTF-8 descript.ion
// spells every name in UTF-8.
TEST_F(Win32Scan, DescriptionFilesSpellNamesByTheirForm) {
    for (const char* name : {"A long name.zip", "Grüße.zip", "Snow ☃.zip", "GAME.ZIP", "Ärger.zip"})
        write_file(u8(name), "zip");
    std::string dos_name = short_path_name("A long name.zip");
    if (dos_name == "A long name.zip") GTEST_SKIP() << "this volume keeps no short names";
    const std::string old_437 = dos_name + " From a DOS tool\r\n"
                                           "Gr\x81\xE1"
                                           "e.zip German \x81\r\n"
                                           "\"Snow \xE2\x98\x83.zip\" Snowman\r\n"
                                           "GAME.ZIP Game\r\n"
                                           // UTF-8 where code page 437 has the name: no match.
                                           "\xC3\x84rger.zip Dropped\r\n";
    write_file("descript.ion", old_437);
    EXPECT_EQ(rewrite_descriptions(false), "\"A long name.zip\" From a DOS tool\r\n"
                                           "GAME.ZIP Game\r\n"
                                           "Gr\x81\xE1"
                                           "e.zip German \x81\r\n"
                                           "\"Snow \xE2\x98\x83.zip\" Snowman\r\n");

    // -u: the same lines, read as code page 437, written in UTF-8.
    write_file("descript.ion", old_437);
    const std::string bom = "\xEF\xBB\xBF";
    const std::string utf8 = bom + "\"A long name.zip\" From a DOS tool\r\n"
                                   "GAME.ZIP Game\r\n"
                                   "Grüße.zip German ü\r\n"
                                   "\"Snow ☃.zip\" Snowman\r\n";
    EXPECT_EQ(rewrite_descriptions(true), utf8);

    // A UTF-8 file is read by UTF-8 names only.
    write_file("descript.ion", bom + "Ärger.zip Anger\r\n"
                                     "Gr\x81\xE1"
                                     "e.zip Dropped\r\n"
                                     "grüße.zip German\r\n");
    EXPECT_EQ(rewrite_descriptions(false), bom + "Grüße.zip German\r\n"
                                                 "Ärger.zip Anger\r\n");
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

// brisko's own directory comes after PATH, and only when fully qualified.
TEST_F(Win32FindProgram, LooksInTheHomeDirectoryAfterPath) {
    write_file("tools/unpack.exe", "MZ");
    write_file("more/unpack.exe", "MZ");
    write_file("more/only.exe", "MZ");
    write_file("more/batch.bat", "@echo off");
    set_path(absolute("tools"));
    std::string home = fs::absolute("more").string();
    auto first = platform::find_program("unpack", home);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(*first), fs::absolute("tools/unpack.exe"));
    auto only = platform::find_program("only", home);
    ASSERT_TRUE(only);
    EXPECT_EQ(fs::path(*only), fs::absolute("more/only.exe"));
    EXPECT_FALSE(platform::find_program("batch", home));
    EXPECT_FALSE(platform::find_program("only", "more"));
    EXPECT_FALSE(platform::find_program("only"));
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
    void TearDown() override {
        for (const wchar_t* name : {L"ARGS_ECHO_LOG", L"ARGS_ECHO_STATUS", L"ARGS_ECHO_LEAVE",
                                    L"ARGS_ECHO_SAY", L"ARGS_ECHO_CRASH", L"ARGS_ECHO_WAIT"})
            ::SetEnvironmentVariableW(name, nullptr);
        InScratch::TearDown();
    }
    std::string echo() const {
        std::string self = platform::executable_path();
        return self.substr(0, self.find_last_of("\\/") + 1) + "args_echo.exe";
    }
    std::string log() const { return (here() / "args.log").string(); }
    struct Run {
        platform::ProgramResult result;
        std::string output;
        std::chrono::milliseconds took{};
    };
    Run run(const std::vector<std::string>& arguments, platform::ProgramLimits limits = {}) const {
        ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", fs::path(log()).wstring().c_str());
        std::vector<std::string> all{echo()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto start = std::chrono::steady_clock::now();
        Run done;
        platform::ProgramRun program(echo(), all, limits);
        while (program.wait(done.output, 1000)) {
        }
        done.result = program.result();
        done.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return done;
    }
    static void expect_gone(DWORD pid) {
        HANDLE left = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        if (!left) return; // already gone
        DWORD waited = ::WaitForSingleObject(left, 5000);
        ::TerminateProcess(left, 1);
        ::CloseHandle(left);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "the archiver's child was still running";
    }
};

// The wait over several runs ends as soon as one of them has ended, not at
// its time limit, and leaves the others running.
TEST_F(Win32RunProgram, WaitForAnyEndsWithTheFirstRunThatEnds) {
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", fs::path(log()).wstring().c_str());
    ::SetEnvironmentVariableW(L"ARGS_ECHO_WAIT", L"1");
    platform::ProgramRun slow(echo(), {echo(), "slow"}, platform::ProgramLimits{});
    ::SetEnvironmentVariableW(L"ARGS_ECHO_WAIT", nullptr);
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", fs::path(here() / "quick.log").wstring().c_str());
    platform::ProgramRun quick(echo(), {echo(), "quick"}, platform::ProgramLimits{});
    std::vector<platform::ProgramRun*> runs{&slow, &quick};
    auto start = std::chrono::steady_clock::now();
    std::string output;
    while (quick.wait(output, 0)) {
        platform::ProgramRun::wait_for_any(runs, 20000);
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    EXPECT_EQ(quick.result().end, platform::ProgramEnd::exited);
    EXPECT_TRUE(slow.wait(output, 0));
}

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
    auto done = run(arguments);
    ASSERT_EQ(done.result.end, platform::ProgramEnd::exited);
    EXPECT_EQ(done.result.code, 0);
    std::string expected;
    for (const auto& argument : arguments)
        expected += "[" + argument + "]\n";
    EXPECT_EQ(read_file(log()), expected + "stdin=0\n");
}

// Standard output and error both come through the one pipe, in order.
TEST_F(Win32RunProgram, RelaysOutputAndErrorThroughOnePipe) {
    ::SetEnvironmentVariableW(L"ARGS_ECHO_SAY", L"3");
    auto done = run({"x"});
    ASSERT_EQ(done.result.end, platform::ProgramEnd::exited);
    EXPECT_EQ(done.output, "out 1\nerr 1\nout 2\nerr 2\nout 3\nerr 3\n");
}

TEST_F(Win32RunProgram, TellsHowTheProgramEnded) {
    ::SetEnvironmentVariableW(L"ARGS_ECHO_STATUS", L"7");
    auto status = run({"x"});
    EXPECT_EQ(status.result.end, platform::ProgramEnd::exited);
    EXPECT_EQ(status.result.code, 7);
    ::SetEnvironmentVariableW(L"ARGS_ECHO_STATUS", nullptr);

    // A crash is an end by a signal of the program's own doing, not an exit.
    ::SetEnvironmentVariableW(L"ARGS_ECHO_CRASH", L"1");
    auto crash = run({"x"});
    EXPECT_EQ(crash.result.end, platform::ProgramEnd::signalled);
    EXPECT_EQ(crash.result.code, SIGSEGV);
    EXPECT_EQ(platform::signal_text(crash.result.code), "Segmentation fault");
    ::SetEnvironmentVariableW(L"ARGS_ECHO_CRASH", nullptr);

    platform::ProgramRun missing((here() / "missing.exe").string(), {"missing.exe"},
                                 platform::ProgramLimits{});
    std::string output;
    EXPECT_FALSE(missing.wait(output, 1000));
    EXPECT_EQ(missing.result().end, platform::ProgramEnd::not_started);
    EXPECT_NE(missing.result().code, 0);
    EXPECT_FALSE(platform::error_text(missing.result().code).empty());
}

// A system text that names the file by an insert shows the words for it, not
// the insert ("%1 is not a valid Win32 application").
TEST(Win32ErrorText, FillsTheInsertOfTheSystemsText) {
    std::string text = platform::error_text(ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    EXPECT_NE(text.find("the program"), std::string::npos) << text;
}

// Whatever the archiver leaves running ends with it: a process left behind
// would hold the work directory and the archive open after the run.
TEST_F(Win32RunProgram, EndsWhatTheArchiverLeavesRunning) {
    std::string pid_file = (here() / "left.pid").string();
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LEAVE", fs::path(pid_file).wstring().c_str());
    auto done = run({"x"});
    ASSERT_EQ(done.result.end, platform::ProgramEnd::exited);
    EXPECT_EQ(done.result.code, 0);
    // The child kept the pipe open, yet the run ended with its program.
    EXPECT_LT(done.took, std::chrono::seconds(20));
    expect_gone(static_cast<DWORD>(std::stoul(read_file(pid_file))));
}

// At its time limit the whole job goes: the program and what it started.
TEST_F(Win32RunProgram, EndsTheJobAtTheTimeLimit) {
    std::string pid_file = (here() / "left.pid").string();
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LEAVE", fs::path(pid_file).wstring().c_str());
    ::SetEnvironmentVariableW(L"ARGS_ECHO_WAIT", L"1");
    platform::ProgramLimits limits;
    limits.seconds = 1;
    auto done = run({"x"}, limits);
    EXPECT_EQ(done.result.end, platform::ProgramEnd::timed_out);
    EXPECT_GE(done.took, std::chrono::milliseconds(900));
    EXPECT_LT(done.took, std::chrono::seconds(20));
    expect_gone(static_cast<DWORD>(std::stoul(read_file(pid_file))));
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

// The new file takes the R, H, S and A attributes of the file it replaces,
// and without one what a new file gets.
TEST_F(Win32Files, TemporaryFileTakesTheAttributesOfTheFileItReplaces) {
    constexpr DWORD carried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    write_file("OLD.ION", "old");
    ASSERT_TRUE(::SetFileAttributesW(L"OLD.ION", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    for (const char* old : {"OLD.ION", "NONE.ION"}) {
        auto temporary = platform::create_temporary_file("brisko~");
        ASSERT_TRUE(temporary);
        EXPECT_TRUE(temporary->name.starts_with("brisko~"));
        EXPECT_TRUE(platform::carry_attributes_over(old, *temporary->file));
        EXPECT_TRUE(temporary->file->write("x", 1));
        EXPECT_TRUE(temporary->file->close());
        auto wide = fs::path(temporary->name).wstring();
        DWORD expected = std::string(old) == "OLD.ION"
                             ? DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}
                             : DWORD{FILE_ATTRIBUTE_ARCHIVE};
        EXPECT_EQ(::GetFileAttributesW(wide.c_str()) & carried, expected) << old;
        EXPECT_TRUE(platform::delete_file(temporary->name));
    }
}

// The work directory is fresh, held so that it cannot be renamed away, never
// the current directory, and removed with everything in it (read-only files
// and subdirectories too) when it is left.
TEST_F(Win32Files, WorkDirectoryIsFreshHeldAndRemovedWhenLeft) {
    std::string first_name;
    {
        platform::WorkDirectory work(".$qwirp$.");
        ASSERT_TRUE(work.made());
        first_name = work.name();
        EXPECT_TRUE(first_name.starts_with(".$qwirp$."));
        EXPECT_EQ(first_name.size(), std::string(".$qwirp$.").size() + 6);
        EXPECT_TRUE(fs::equivalent(fs::current_path(), here()));
        EXPECT_TRUE(work.in_place());
        EXPECT_FALSE(
            ::MoveFileExW(wide(here() / first_name).c_str(), wide(here() / "moved").c_str(), 0));
        // A second one beside it gets a name of its own.
        platform::WorkDirectory second(".$qwirp$.");
        ASSERT_TRUE(second.made());
        EXPECT_NE(second.name(), first_name);
        second.leave();
        EXPECT_FALSE(fs::exists(here() / second.name()));

        write_file(here() / first_name / "FILE_ID.DIZ", "diz");
        ::SetFileAttributesW(wide(here() / first_name / "FILE_ID.DIZ").c_str(),
                             FILE_ATTRIBUTE_READONLY);
        fs::create_directories(here() / first_name / "deep/er");
        write_file(here() / first_name / "deep/er/member", "x");
        auto entries = work.entries();
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"FILE_ID.DIZ", "deep"}));
        EXPECT_TRUE(work.holds_regular_file("FILE_ID.DIZ"));
        EXPECT_FALSE(work.holds_regular_file("deep"));
        EXPECT_TRUE(work.clear_attributes("FILE_ID.DIZ"));
        auto member = work.open_for_reading("FILE_ID.DIZ");
        ASSERT_TRUE(member);
        char bytes[8] = {};
        EXPECT_EQ(member->read(bytes, sizeof bytes), 3);
        member.reset();
        EXPECT_FALSE(
            ::MoveFileExW(wide(here() / first_name).c_str(), wide(here() / "moved").c_str(), 0));
        work.leave();
        EXPECT_TRUE(fs::equivalent(fs::current_path(), here()));
        EXPECT_FALSE(fs::exists(here() / first_name));
        EXPECT_FALSE(work.in_place());
    }
    EXPECT_EQ(platform::list_entries(), std::vector<std::string>{});
}

// A program run in a work directory runs there, and the alias made in it
// leads to the archive beside it.
TEST_F(Win32Files, ProgramRunsInItsWorkDirectoryAndFindsTheAliasedArchive) {
    write_file("Game [1995].zip", "zip");
    platform::WorkDirectory work(".$qwirp$.");
    ASSERT_TRUE(work.made());
    ASSERT_TRUE(work.make_symlink("..\\Game [1995].zip", "$qwirp$.zip"));
    EXPECT_TRUE(work.holds_regular_file("$qwirp$.zip"));
    auto alias = work.open_for_reading("$qwirp$.zip");
    ASSERT_TRUE(alias);
    char bytes[8] = {};
    EXPECT_EQ(alias->read(bytes, sizeof bytes), 3);
    alias.reset();

    std::string self = platform::executable_path();
    std::string echo = self.substr(0, self.find_last_of("\\/") + 1) + "args_echo.exe";
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", L"args.log");
    platform::ProgramRun run(echo, {echo, "x"}, {}, &work);
    std::string output;
    while (run.wait(output, 1000)) {
    }
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", nullptr);
    EXPECT_EQ(run.result().end, platform::ProgramEnd::exited);
    // The log, named relative to the program's current directory, is there.
    EXPECT_TRUE(work.holds_regular_file("args.log"));
    EXPECT_FALSE(fs::exists(here() / "args.log"));
    EXPECT_TRUE(work.remove_entry("$qwirp$.zip"));
    EXPECT_EQ(read_file("Game [1995].zip"), "zip");
}

// A leftover work directory goes only when it is a real directory of this
// user's; a file by that name, or nothing, is left alone.
TEST_F(Win32Files, RemovesOnlyAPrivateDirectoryWithWhatItHolds) {
    fs::create_directories(".$qwirp$.abcdef/sub");
    write_file(".$qwirp$.abcdef/sub/FILE_ID.DIZ", "diz");
    write_file(".$qwirp$.abcdef/READONLY", "x");
    ::SetFileAttributesW(L".$qwirp$.abcdef\\READONLY", FILE_ATTRIBUTE_READONLY);
    write_file(".$qwirp$.file00", "x");
    EXPECT_TRUE(platform::remove_private_directory(".$qwirp$.abcdef"));
    EXPECT_FALSE(fs::exists(".$qwirp$.abcdef"));
    EXPECT_FALSE(platform::remove_private_directory(".$qwirp$.file00"));
    EXPECT_TRUE(fs::exists(".$qwirp$.file00"));
    EXPECT_FALSE(platform::remove_private_directory(".$qwirp$.none00"));
}

// Links inside are removed as links: what they lead to, outside, stays.
TEST_F(Win32Files, RemovesLinksInsideAsLinksOnly) {
    fs::create_directories("outside/dir");
    write_file("outside/dir/KEEP.TXT", "keep");
    write_file("outside/KEEP.ZIP", "keep");
    fs::create_directory(".$qwirp$.links0");
    constexpr DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    bool directory_link = ::CreateSymbolicLinkW(
        wide(here() / ".$qwirp$.links0" / "dirlink").c_str(),
        wide(here() / "outside" / "dir").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
    bool file_link =
        ::CreateSymbolicLinkW(wide(here() / ".$qwirp$.links0" / "filelink").c_str(),
                              wide(here() / "outside" / "KEEP.ZIP").c_str(), unprivileged);
    if (!directory_link && !file_link) GTEST_SKIP() << "this system makes no symbolic links";
    EXPECT_TRUE(platform::remove_private_directory(".$qwirp$.links0"));
    EXPECT_FALSE(fs::exists(".$qwirp$.links0"));
    EXPECT_EQ(read_file("outside/dir/KEEP.TXT"), "keep");
    EXPECT_EQ(read_file("outside/KEEP.ZIP"), "keep");
}

// The scan hands over the work directories it passes, and nothing else.
TEST_F(Win32Files, ScanNotesLeftoverWorkDirectories) {
    fs::create_directory(".$qwirp$.abcdef");
    fs::create_directory("OTHER");
    write_file("GAME.ZIP", "zip");
    std::vector<std::string> noted;
    std::vector<std::string> names;
    platform::DirectorySearch search;
    search.note_directories(".$qwirp$.", noted);
    while (auto name = search.next())
        names.push_back(*name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"GAME.ZIP"});
    EXPECT_EQ(noted, std::vector<std::string>{".$qwirp$.abcdef"});
}

// Equal identities are the same file in the same state; a write, or another
// file, makes them differ, and a rename keeps the file the same one.
TEST_F(Win32Files, IdentityNamesTheFileAndItsState) {
    write_file("descript.ion", "old");
    write_file("OTHER.TXT", "old");
    auto by_name = platform::entry_identity("descript.ion");
    ASSERT_TRUE(by_name);
    {
        auto file = platform::open_for_reading("descript.ion");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->identity(), by_name);
    }
    EXPECT_EQ(by_name->size, 3);
    auto other = platform::entry_identity("OTHER.TXT");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->same_file(*by_name));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file("descript.ion", "changed");
    auto changed = platform::entry_identity("descript.ion");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->same_file(*by_name));
    EXPECT_NE(changed, by_name);
    ASSERT_TRUE(platform::rename_file("descript.ion", "DESCRIPT.OLD"));
    auto renamed = platform::entry_identity("DESCRIPT.OLD");
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->same_file(*by_name));
    EXPECT_FALSE(platform::entry_identity("descript.ion"));
    fs::create_directory("DIR");
    EXPECT_TRUE(platform::entry_identity("DIR"));
}

// A leftover temporary goes only when it is this user's own plain file.
TEST_F(Win32Files, DeletesOwnPlainFilesOnly) {
    write_file("brisko~abc123", "x");
    fs::create_directory("brisko~dir000");
    EXPECT_TRUE(platform::delete_own_file("brisko~abc123"));
    EXPECT_FALSE(fs::exists("brisko~abc123"));
    EXPECT_FALSE(platform::delete_own_file("brisko~dir000"));
    EXPECT_FALSE(platform::delete_own_file("brisko~none00"));
    EXPECT_TRUE(fs::exists("brisko~dir000"));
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
    ASSERT_TRUE(::SetFileTime(static_cast<HANDLE>(file->native_handle()), nullptr, nullptr, &noon));
    const char* zone = std::getenv("TZ");
    if (zone && std::string(zone) == "Europe/Berlin") {
        EXPECT_EQ(file->modification_time(), platform::pack_time(2020, 7, 1, 14, 0, 0));
    }
}

// The lock is one per directory, whoever asks: a second holder (another
// thread here, another run of brisko in practice) finds it busy, waits no
// longer than it is told, and takes it once the first lets go.
TEST_F(Win32Files, DirectoryLockIsBusyForASecondHolderUntilReleased) {
    std::optional<platform::DirectoryLock> first;
    first.emplace();
    ASSERT_TRUE(first->held());
    EXPECT_FALSE(first->busy());
    std::atomic<bool> checked{false};
    std::atomic<bool> release{false};
    bool busy = false, short_wait = true, long_wait = false;
    std::thread other([&] {
        platform::DirectoryLock second;
        busy = second.busy();
        short_wait = second.wait(0);
        checked = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        long_wait = second.wait(10);
    });
    while (!checked)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first.reset();
    release = true;
    other.join();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(short_wait);
    EXPECT_TRUE(long_wait);
}

} // namespace
} // namespace brisko
