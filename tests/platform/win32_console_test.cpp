// What a Windows console shows of brisko's output: the bytes as the
// characters they stand for (code page 437 or UTF-8), and the progress line
// drawn, overwritten and erased without a trace of its escape sequence.
//
// Each test writes to a console screen buffer of its own and reads the
// characters back from it. Wine gives a process a console only when it runs
// on a terminal: scripts/test-windows runs these tests on one (through
// script) with BRISKO_CONSOLE_TESTS set, where a missing console fails them;
// elsewhere they are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "extract/progress.h"
#include "platform/programs.h"
#include "platform/signals.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// A path from UTF-8 bytes: a plain string would be read in the ANSI code page.
fs::path u8(const std::string& name) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

class Win32Console : public ::testing::Test {
  protected:
    void SetUp() override {
        old_directory_ = fs::current_path();
        fs::current_path(scratch_.path());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        screen_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                              CONSOLE_TEXTMODE_BUFFER, nullptr);
        DWORD mode = 0;
        if (screen_ == INVALID_HANDLE_VALUE || !::GetConsoleMode(screen_, &mode)) {
            if (std::getenv("BRISKO_CONSOLE_TESTS")) FAIL() << "this process has no console";
            GTEST_SKIP() << "no console: these tests need a terminal under Wine";
        }
        // Wide enough for every line the tests expect on a row of its own.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen_, &info));
        ASSERT_TRUE(::SetConsoleScreenBufferSize(screen_, COORD{160, info.dwSize.Y}));
        old_output_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
        old_error_ = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    void TearDown() override {
        if (old_output_) {
            std::fflush(stdout);
            ::SetStdHandle(STD_OUTPUT_HANDLE, old_output_);
            ::SetStdHandle(STD_ERROR_HANDLE, old_error_);
        }
        if (screen_ != INVALID_HANDLE_VALUE) ::CloseHandle(screen_);
        fs::current_path(old_directory_);
    }
    const fs::path& here() const { return scratch_.path(); }

    // The screen buffer as this process's standard output and error.
    void write_here() {
        ::SetStdHandle(STD_OUTPUT_HANDLE, screen_);
        ::SetStdHandle(STD_ERROR_HANDLE, screen_);
    }
    // Every row down to the cursor's, as UTF-8 without its trailing blanks.
    std::vector<std::string> rows() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        EXPECT_TRUE(::GetConsoleScreenBufferInfo(screen_, &info));
        std::vector<std::string> shown;
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ::ReadConsoleOutputCharacterW(screen_, text.data(), static_cast<DWORD>(text.size()),
                                          COORD{0, row}, &read);
            text.resize(read);
            while (!text.empty() && text.back() == L' ')
                text.pop_back();
            shown.push_back(utf8(text));
        }
        return shown;
    }
    static std::string utf8(const std::wstring& wide) {
        if (wide.empty()) return {};
        int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
        return text;
    }

    HANDLE screen_ = INVALID_HANDLE_VALUE;

  private:
    test::ScratchDir scratch_;
    fs::path old_directory_;
    HANDLE old_output_ = nullptr;
    HANDLE old_error_ = nullptr;
};

// Each write is shown as UTF-8 where it is valid UTF-8 and as code page 437
// otherwise, line by line: the banner's letter is the 437 byte 0xE1, the
// placeholder's box characters are 437, names are UTF-8.
TEST_F(Win32Console, ShowsBytesAsTheCharactersTheyStandFor) {
    write_here();
    platform::write_output("brisko v1.0");
    platform::write_output("\xE1");
    platform::write_output(" - keeps descript.ion\n");
    platform::write_output("NODIZ.ZIP \xC4\xCDNo File_id.diz found\xCD\xC4\n");
    platform::write_output("Gr\xC3\xBC\xC3\x9F"
                           "e.zip\n\xDA\xC4\xBF\n");
    platform::write_error("\xB0\xB1\xB2 Gr\xC3\xBC\xC3\x9F"
                          "e\n");
    platform::flush_output();
    EXPECT_EQ(rows(),
              (std::vector<std::string>{
                  "brisko v1.0\xC3\x9F - keeps descript.ion",
                  "NODIZ.ZIP \xE2\x94\x80\xE2\x95\x90No File_id.diz found\xE2\x95\x90\xE2\x94\x80",
                  "Gr\xC3\xBC\xC3\x9F"
                  "e.zip",
                  // Box art: C4 BF alone would be valid UTF-8, the line is not.
                  "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90",
                  // A line of 437 and UTF-8 together reads as 437.
                  "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 Gr\xE2\x94\x9C\xE2\x95\x9D"
                  "\xE2\x94\x9C\xC6\x92"
                  "e",
                  ""}));
}

// The progress line stays on one row, is redrawn over a longer one without
// leaving its tail, moves below each relayed line and is gone at the end.
TEST_F(Win32Console, ProgressLineIsDrawnOverwrittenAndErased) {
    write_here();
    std::string long_name = "Gr\xC3\xBC\xC3\x9F"
                            "e mit langem Namen.zip";
    {
        Progress progress(2);
        progress.show(long_name);
        auto shown = rows();
        EXPECT_EQ(shown, (std::vector<std::string>{"[1/2] " + long_name}));
        progress.relay(long_name + ": caution: filename not matched\n");
        progress.show("B.ZIP");
        EXPECT_EQ(rows(), (std::vector<std::string>{long_name + ": caution: filename not matched",
                                                    "[2/2] B.ZIP"}));
    }
    EXPECT_EQ(rows(),
              (std::vector<std::string>{long_name + ": caution: filename not matched", ""}));
}

// brisko.exe itself on a console: the banner, and the progress line of a
// run whose archiver hangs until its time limit, then the closing lines.
TEST_F(Win32Console, BriskoExeWritesTheConsoleInCharacters) {
    std::string self = platform::executable_path();
    fs::path tests = u8(self).parent_path();
    fs::path bin = here() / "bin";
    fs::create_directories(bin);
    fs::copy_file(tests.parent_path() / "brisko.exe", bin / "brisko.exe");
    fs::copy_file(tests / "args_echo.exe", bin / "args_echo.exe");
    write_file(bin / "brisko.ini", "args_echo ZIP e\r\n");
    fs::create_directories("dir");
    std::string name = "Gr\xC3\xBC\xC3\x9F"
                       "e.zip";
    write_file(here() / "dir" / u8(name), "not really a zip");

    auto run = [&](const std::wstring& arguments, auto&& meanwhile) {
        std::wstring line = L"\"" + (bin / "brisko.exe").wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = screen_;
        startup.hStdError = screen_;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     (here() / "dir").wstring().c_str(), &startup, &process));
        ::CloseHandle(process.hThread);
        meanwhile();
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
        ::CloseHandle(process.hProcess);
    };

    run(L"--version", [] {});
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"brisko v1.0\xC3\x9F - keeps descript.ion up to date "
                                        "from file_id.diz",
                                        ""}));

    ::SetEnvironmentVariableW(L"ARGS_ECHO_WAIT", L"1");
    ::SetEnvironmentVariableW(L"ARGS_ECHO_LOG", (here() / "args.log").wstring().c_str());
    ::SetEnvironmentVariableW(L"BRISKO_ARCHIVER_TIMEOUT", L"2");
    std::vector<std::string> during;
    run(L"", [&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            during = rows();
            if (during.back().starts_with("[")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (const wchar_t* variable :
         {L"ARGS_ECHO_WAIT", L"ARGS_ECHO_LOG", L"BRISKO_ARCHIVER_TIMEOUT"})
        ::SetEnvironmentVariableW(variable, nullptr);
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during.back(), "[1/1] " + name);
    auto after = rows();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after.at(after.size() - 2),
              name + ": left undescribed, tried again next run: the archiver still ran after 2 "
                     "seconds");
    EXPECT_EQ(after.back(), "");
    for (const auto& row : after) {
        EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
        EXPECT_FALSE(row.starts_with("[1/1]")) << row;
    }
}

} // namespace
} // namespace brisko
