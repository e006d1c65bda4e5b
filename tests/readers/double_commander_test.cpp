// A real reader of descript.ion: Double Commander, started under a virtual X
// server with a configuration of its own, shows the directories brisko
// described; the test reads back what it shows for every file through the
// clipboard and compares it with what brisko meant, for a code page 437 file
// (the reader set to OEM) and for a UTF-8 file (its default settings). Lines
// written as the file manager writes them (bare line feeds, 0xFF or U+00A0
// as the break of a multi-line comment) must read the same after brisko
// rewrote the file. Everything the programs write lives in the scratch
// directory; the programs the test started are the only ones it ends.
//
// The first start of a GTK program on a new machine builds caches (fonts
// above all) and reads a cold disk, and on a machine busy with the other
// tests that can take far longer than any later start. So the desktop first
// brings the font caches up to date and starts the file manager once, to be
// thrown away, with a long limit of its own; only then are the starts the
// test reads timed. The programs get their locale from the test, never from
// the environment the test was started in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Brisko;
using test::crlf_lines;
using test::standin_archive;

const std::vector<std::string> needed_programs = {"Xvfb", "openbox", "doublecmd", "xdotool",
                                                  "xclip"};
constexpr auto first_start_timeout = 300s;
constexpr auto start_timeout = 60s;
constexpr auto clipboard_timeout = 20s;
constexpr auto end_timeout = 3s;
const std::string window_name = "Double Commander";

// "7.5 s": the time since `start`, for the messages.
std::string seconds_since(std::chrono::steady_clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return text;
}

// A program the test runs in the background; it is ended (SIGTERM, then
// SIGKILL) and reaped when the object goes. extra_fd, when given, becomes
// the program's descriptor 3.
class Background {
  public:
    Background(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const fs::path& log, int extra_fd = -1) {
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ != 0) return;
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) _exit(126);
        if (extra_fd >= 0 && extra_fd != 3) {
            dup2(extra_fd, 3);
            close(extra_fd);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        environ = envp.data();
        execvp(args[0], args.data());
        _exit(127);
    }
    ~Background() { end(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + end_timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// The X server, its window manager and the environment every client gets:
// home, configuration, data, cache and runtime directories all inside the
// scratch directory.
class Desktop {
  public:
    explicit Desktop(const fs::path& root) : root_(root) {
        for (const char* dir : {"home", "config", "data", "cache", "runtime"})
            fs::create_directories(root_ / dir);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env_ = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                "HOME=" + (root_ / "home").string(),
                "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                "XDG_DATA_HOME=" + (root_ / "data").string(),
                "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                "LANG=C.UTF-8",
                "LC_ALL=C.UTF-8",
                "NO_AT_BRIDGE=1",
                "TZ=UTC"};

        // -displayfd: the server picks a free display and names it on the pipe.
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        server_ = std::make_unique<Background>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"},
            env_, root_ / "xvfb.log", pipe_fds[1]);
        close(pipe_fds[1]);
        std::string display;
        struct pollfd wait_for {
            pipe_fds[0], POLLIN, 0
        };
        char c = 0;
        while (poll(&wait_for, 1,
                    static_cast<int>(std::chrono::milliseconds(first_start_timeout).count())) > 0 &&
               read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            display.push_back(c);
        close(pipe_fds[0]);
        if (display.empty())
            throw std::runtime_error("Xvfb named no display within " +
                                     std::to_string(first_start_timeout.count()) +
                                     " s: " + test::read_file(root_ / "xvfb.log"));
        env_.push_back("DISPLAY=:" + display);
        // Without a window manager GTK waits for one before it shows a window.
        manager_ = std::make_unique<Background>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                env_, root_ / "openbox.log");
    }

    const std::vector<std::string>& env() const { return env_; }

    test::RunResult run(const std::vector<std::string>& argv) const {
        test::Environment extra;
        for (const auto& e : env_) {
            std::size_t equals = e.find('=');
            extra.emplace_back(e.substr(0, equals), e.substr(equals + 1));
        }
        return test::run_command(argv, root_, extra);
    }

  private:
    fs::path root_;
    std::vector<std::string> env_;
    std::unique_ptr<Background> server_;
    std::unique_ptr<Background> manager_;
};

// The file manager's own configuration: both panels on the directory, a
// column set of name and comment, listing in the main thread (a threaded
// listing loses a comment now and then), and two hot keys: select all, and
// copy the details of the selection to the clipboard.
void write_configuration(const fs::path& config, const fs::path& directory, bool oem) {
    fs::create_directories(config);
    const std::string tab =
        "<Tab><FileView Type=\"columns\"><History><Entry Active=\"True\">"
        "<FileSource Type=\"FileSystem\"/><Paths><Path Filename=\"\">" +
        directory.string() +
        "/</Path></Paths></Entry></History><ColumnsView><ColumnsSet>Readers</ColumnsSet>"
        "</ColumnsView></FileView></Tab>";
    test::write_file(
        config / "doublecmd.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<doublecmd DCVersion=\"1.0.10\" ConfigVersion=\"13\">\n"
        "  <MainWindow><Position Save=\"False\"><Left>0</Left><Top>0</Top><Width>1280</Width>"
        "<Height>1000</Height><Maximized>False</Maximized><Splitter>50</Splitter></Position>"
        "</MainWindow>\n"
        "  <Tabs><OpenedTabs><Left><ActiveTab>0</ActiveTab>" +
            tab + "</Left><Right><ActiveTab>0</ActiveTab>" + tab +
            "</Right></OpenedTabs></Tabs>\n"
            "  <Behaviours><ListFilesInThread>False</ListFilesInThread></Behaviours>\n" +
            (oem ? "  <Description><DefaultEncoding>0</DefaultEncoding></Description>\n" : "") +
            "  <ColumnsSets><ColumnsSet><Name>Readers</Name><Columns>\n"
            "    <Column><Title>Name</Title><FuncString>[DC().GETFILENAME{}]</FuncString>"
            "<Width>300</Width></Column>\n"
            "    <Column><Title>Comment</Title><FuncString>[DC().GETFILECOMMENT{}]</FuncString>"
            "<Width>900</Width></Column>\n"
            "  </Columns></ColumnsSet></ColumnsSets>\n"
            "</doublecmd>\n");
    test::write_file(
        config / "shortcuts.scf",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<doublecmd DCVersion=\"1.0.10\"><Hotkeys Version=\"53\"><Form Name=\"Main\">\n"
        "  <Hotkey><Shortcut>Ctrl+Shift+F9</Shortcut><Command>cm_MarkMarkAll</Command></Hotkey>\n"
        "  <Hotkey><Shortcut>Ctrl+Shift+F10</Shortcut>"
        "<Command>cm_CopyFileDetailsToClip</Command></Hotkey>\n"
        "</Form></Hotkeys></doublecmd>\n");
}

// Name to comment, from the clipboard's lines of name, tab and comment.
std::map<std::string, std::string> parse_details(const std::string& text) {
    std::map<std::string, std::string> shown;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos) shown[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return shown;
}

// True once every file is listed with a comment. The file manager reads the
// comments of the rows it paints, a moment after it lists them: until then
// it copies empty ones.
bool shows_all(const std::map<std::string, std::string>& shown,
               const std::map<std::string, std::string>& expected) {
    for (const auto& [name, comment] : expected) {
        auto found = shown.find(name);
        if (found == shown.end() || found->second.empty()) return false;
    }
    return true;
}

// The file manager, started on a directory with a configuration of its own,
// and its window once it shows one.
struct FileManager {
    std::unique_ptr<Background> program;
    fs::path log;
    std::string window;
    std::string start_time;
};

// Starts the file manager and waits at most `limit` for its window.
FileManager start_file_manager(const Desktop& desktop, const fs::path& scratch,
                               const fs::path& directory, bool oem, std::chrono::seconds limit) {
    static int starts = 0;
    const std::string number = std::to_string(++starts);
    fs::path config = scratch / ("dc-config-" + number);
    write_configuration(config, directory, oem);
    FileManager manager;
    manager.log = scratch / ("doublecmd-" + number + ".log");
    auto started = std::chrono::steady_clock::now();
    manager.program = std::make_unique<Background>(
        std::vector<std::string>{"doublecmd", "--config-dir=" + config.string()}, desktop.env(),
        manager.log);
    while (manager.window.empty() && std::chrono::steady_clock::now() < started + limit) {
        auto found = desktop.run({"xdotool", "search", "--name", window_name});
        manager.window = found.out.substr(0, found.out.find('\n'));
        if (manager.window.empty()) std::this_thread::sleep_for(50ms);
    }
    manager.start_time = seconds_since(started);
    return manager;
}

// What a start that showed no window waited for, with the program's whole
// log: it is ended first, so that the log is complete.
std::string no_window(FileManager& manager, std::chrono::seconds limit,
                      const std::string& context) {
    manager.program->end();
    return "no window named \"" + window_name + "\" appeared within " +
           std::to_string(limit.count()) + " s of starting doublecmd (" + context +
           "); its log:\n" + test::read_file(manager.log);
}

// Brings the font caches up to date and starts the file manager once on an
// empty directory, with a long limit, so that the starts the test reads find
// what a first start builds. Returns what that took, for the messages of the
// later starts, or nothing (with a failure added) when no window came.
std::optional<std::string> prepare_first_start(const Desktop& desktop, const fs::path& scratch) {
    std::string took;
    if (test::have_program("fc-cache")) {
        auto started = std::chrono::steady_clock::now();
        auto cache =
            desktop.run({"timeout", std::to_string(first_start_timeout.count()), "fc-cache"});
        took = "fc-cache took " + seconds_since(started) +
               (cache.status == 0 ? "" : " and ended with status " + std::to_string(cache.status)) +
               ", ";
    }
    fs::path empty = scratch / "empty";
    fs::create_directories(empty);
    FileManager manager = start_file_manager(desktop, scratch, empty, false, first_start_timeout);
    if (manager.window.empty()) {
        ADD_FAILURE() << "first, throw-away start: "
                      << no_window(manager, first_start_timeout, took + "before the timed starts");
        return std::nullopt;
    }
    manager.program->end();
    return took + "the first, throw-away start took " + manager.start_time;
}

// Starts the file manager on the directory and returns what it shows.
std::map<std::string, std::string>
shown_comments(const Desktop& desktop, const fs::path& scratch, const fs::path& directory, bool oem,
               const std::map<std::string, std::string>& expected, const std::string& first_start) {
    FileManager manager = start_file_manager(desktop, scratch, directory, oem, start_timeout);
    if (manager.window.empty()) {
        ADD_FAILURE() << no_window(manager, start_timeout, first_start);
        return {};
    }
    std::map<std::string, std::string> shown;
    auto deadline = std::chrono::steady_clock::now() + clipboard_timeout;
    while (!shows_all(shown, expected) && std::chrono::steady_clock::now() < deadline) {
        desktop.run({"xdotool", "windowactivate", "--sync", manager.window});
        desktop.run(
            {"xdotool", "key", "--window", manager.window, "ctrl+shift+F9", "ctrl+shift+F10"});
        std::this_thread::sleep_for(100ms);
        shown = parse_details(desktop.run({"xclip", "-selection", "clipboard", "-o"}).out);
    }
    manager.program->end();
    return shown;
}

// A cell as a reader shows it: 39 characters, padded, and a blank.
std::string cell(const std::string& text) {
    std::size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return text + std::string(39 - characters, ' ') + " ";
}

struct Directory {
    std::map<std::string, std::string> members; // archive name to file_id.diz bytes
    std::string old_file;                       // descript.ion as the file manager wrote it
    std::map<std::string, std::string> meant;   // file name to the comment it should show
};

// The same directory for both forms: 8.3, lower- and mixed-case names,
// blanks and commas, box art, 0xFF, a full-length description, a series, and
// a line with a multi-line comment written by the file manager.
Directory make_directory(bool utf8) {
    Directory d;
    std::string long_member, long_meant;
    for (int i = 1; i <= 14; ++i)
        long_member += "Line " + std::to_string(i) + " of a long text\r\n";
    for (int i = 1; i <= 13; ++i)
        long_meant += cell("Line " + std::to_string(i) + " of a long text");
    long_meant.resize(509);
    const std::string nbsp = "\xC2\xA0";
    d.members = {{"GAME1.ZIP", "\xC9\xCD\xCD\xBB Box art \xB0\xB1\xB2 caf\x82\r\n"},
                 {"lower.zip", "lower case\r\n"},
                 {"Mixed.Zip", "Mixed case\r\n"},
                 {"My file.zip", "Blank in the name\r\n"},
                 {"a,b.zip", "Comma in the name\r\n"},
                 {"LEAD.ZIP", " leading blank\r\n\xFF"
                              "0xFF first\r\n"},
                 {"LONG.ZIP", long_member},
                 {"DISK1.ZIP", "Disk one\r\nof two\r\n"},
                 {"DISK2.ZIP", "Disk two\r\nof two\r\n"}};
    d.meant = {{"GAME1.ZIP", cell("╔══╗ Box art ░▒▓ café")},
               {"lower.zip", cell("lower case")},
               {"Mixed.Zip", cell("Mixed case")},
               {"My file.zip", cell("Blank in the name")},
               {"a,b.zip", cell("Comma in the name")},
               {"LEAD.ZIP", cell(nbsp + "leading blank") + cell(nbsp + "0xFF first")},
               {"LONG.ZIP", long_meant},
               {"DISK1.ZIP", cell("Disk one") + cell("of two")},
               {"DISK2.ZIP", cell("Disk two")},
               {"EMPTY.ZIP", "─═No File_id.diz found═─"},
               {"notes.txt", "First line" + nbsp + "second line"}};
    if (utf8) {
        d.members["Grüße.zip"] = "Grüße aus Köln\r\n";
        d.meant["Grüße.zip"] = cell("Grüße aus Köln");
        d.old_file = "\xEF\xBB\xBFnotes.txt First line" + nbsp + "second line\n";
    } else {
        d.old_file = "notes.txt First line\xFFsecond line\n";
    }
    return d;
}

// Trailing blanks of a comment are the cells' padding; a reader may or may
// not show them, so they are not compared.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void check_shown(const std::map<std::string, std::string>& shown,
                 const std::map<std::string, std::string>& meant) {
    for (const auto& [name, comment] : meant) {
        auto found = shown.find(name);
        if (found == shown.end()) {
            ADD_FAILURE() << name << " is not shown";
            continue;
        }
        EXPECT_EQ(trimmed(found->second), trimmed(comment)) << name;
    }
}

TEST(ReadersDoubleCommander, ShowsWhatBriskoMeantInBothForms) {
    for (const auto& program : needed_programs)
        if (!test::have_program(program))
            GTEST_SKIP() << program
                         << " is not installed (scripts/install-deps installs doublecmd-gtk, "
                            "xvfb, xdotool, xclip and openbox): the test with a real file "
                            "manager cannot run";
    test::ScratchDir scratch;
    Desktop desktop(scratch.path());
    std::optional<std::string> first_start = prepare_first_start(desktop, scratch.path());
    if (!first_start) return;

    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 file, default settings" : "code page 437 file, OEM setting");
        Brisko b;
        b.write_ini("standin ZIP\n");
        Directory d = make_directory(utf8);
        for (const auto& [name, member] : d.members)
            b.put(name, standin_archive(member));
        b.put("EMPTY.ZIP", "no member");
        b.put("notes.txt", "notes");
        b.put("descript.ion", d.old_file);
        const bool oem = !utf8;

        // The file manager's own line, before brisko touched the file.
        std::map<std::string, std::string> before_meant = {{"notes.txt", d.meant["notes.txt"]}};
        auto before =
            shown_comments(desktop, scratch.path(), b.archives(), oem, before_meant, *first_start);
        check_shown(before, before_meant);

        auto r = b.run({});
        ASSERT_EQ(r.status, 0) << r.out;
        auto after =
            shown_comments(desktop, scratch.path(), b.archives(), oem, d.meant, *first_start);
        check_shown(after, d.meant);
        EXPECT_EQ(after["notes.txt"], before["notes.txt"]);
    }
}

} // namespace
} // namespace brisko
