// The box every archiver runs in, end to end: an archiver that an upload has
// taken over (escape_archiver) tries every way out and tells what worked;
// an upload the boxed archiver may not read is left for the next run; and
// the look before each row of a chain, which an archiver of the row before
// can spoil by putting a link to a root-only file, or a FIFO, in the
// archive's place.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "e2e.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;

// The user id the tests give uploads of another owner.
constexpr unsigned nobody = 65534;

constexpr long landlock_create_ruleset = 444;

bool kernel_has_landlock() {
    constexpr unsigned version_flag = 1;
    return ::syscall(landlock_create_ruleset, nullptr, 0, version_flag) > 0;
}

// True when the kernel's Landlock has the rule on connecting to a Unix
// socket by its path (the file-system right after the ioctl one).
bool kernel_guards_named_sockets() {
    constexpr std::uint64_t resolve_unix = 1ULL << 16;
    std::uint64_t attributes[3] = {resolve_unix, 0, 0};
    long ruleset = ::syscall(landlock_create_ruleset, attributes, sizeof attributes, 0U);
    if (ruleset < 0) return false;
    ::close(static_cast<int>(ruleset));
    return true;
}

// What the test's listeners are: a TCP port on 127.0.0.1, an abstract Unix
// socket and one of a path, all listening, closed with the object.
class Listeners {
  public:
    explicit Listeners(const fs::path& named) : named_(named) {
        tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (tcp_ >= 0 && ::bind(tcp_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(tcp_, 4) == 0 &&
            ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
        abstract_name_ = "brisko-box-test-" + std::to_string(::getpid());
        unix_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        std::memcpy(local.sun_path + 1, abstract_name_.data(), abstract_name_.size());
        auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name_.size());
        abstract_ok_ = unix_ >= 0 &&
                       ::bind(unix_, reinterpret_cast<sockaddr*>(&local), length) == 0 &&
                       ::listen(unix_, 4) == 0;
        named_socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un path{};
        path.sun_family = AF_UNIX;
        std::string where = named_.string();
        named_ok_ = named_socket_ >= 0 && where.size() < sizeof path.sun_path;
        if (named_ok_) {
            std::memcpy(path.sun_path, where.data(), where.size());
            named_ok_ =
                ::bind(named_socket_, reinterpret_cast<sockaddr*>(&path), sizeof path) == 0 &&
                ::listen(named_socket_, 4) == 0;
        }
    }
    ~Listeners() {
        for (int handle : {tcp_, unix_, named_socket_})
            if (handle >= 0) ::close(handle);
    }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;
    bool ready() const { return port_ != 0 && abstract_ok_ && named_ok_; }
    std::string port() const { return std::to_string(port_); }
    const std::string& abstract_name() const { return abstract_name_; }

  private:
    int tcp_ = -1;
    int unix_ = -1;
    unsigned port_ = 0;
    std::string abstract_name_;
    bool abstract_ok_ = false;
    fs::path named_;
    int named_socket_ = -1;
    bool named_ok_ = false;
};

// Plays the user who renames another file over the archive once the
// archiver has started: waits for the archiver's "ready" in a work
// directory, renames replacement over GAME.ZIP and answers with "swapped".
class Swapper {
  public:
    Swapper(const Brisko& b, fs::path replacement)
        : thread_([this, archives = b.archives(), replacement] { swap(archives, replacement); }) {}
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

  private:
    void swap(const fs::path& archives, const fs::path& replacement) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(archives, error)) {
                if (!fs::exists(entry.path() / "ready")) continue;
                fs::rename(replacement, archives / "GAME.ZIP", error);
                write_file(entry.path() / "swapped", "");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The escape archiver's report, read back from the archive's description:
// each cell of 40 characters one "NAME yes" or "NAME no".
std::map<std::string, std::string> outcomes(const std::string& descript) {
    std::map<std::string, std::string> found;
    const std::string head = "GAME.ZIP ";
    std::size_t line = descript.find(head);
    if (line == std::string::npos) return found;
    std::string text = descript.substr(line + head.size());
    text = text.substr(0, text.find("\r\n"));
    for (std::size_t at = 0; at < text.size(); at += 40) {
        std::string cell = text.substr(at, 39);
        cell.erase(cell.find_last_not_of(' ') + 1);
        std::size_t blank = cell.find(' ');
        if (blank != std::string::npos) found[cell.substr(0, blank)] = cell.substr(blank + 1);
    }
    return found;
}

// One run of the escape archiver over GAME.ZIP, with a root-only file
// beside the archive directory, a place elsewhere in the scratch directory,
// both listeners and a file to swap in; the box in full unless extra says
// otherwise.
struct EscapeRun {
    RunResult result;
    std::map<std::string, std::string> tried;
};

EscapeRun run_escape(const Brisko& b, const Environment& extra) {
    fs::copy_file(ESCAPE_BINARY, b.bin() / "escape");
    b.write_ini("escape ZIP\n");
    b.put("GAME.ZIP", "an upload\n");
    fs::path secret = b.root() / "secret.txt";
    write_file(secret, "root only\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::path swapped_in = b.root() / "swapped-in.zip";
    write_file(swapped_in, "root only, swapped in\n");
    fs::permissions(swapped_in, fs::perms::owner_read, fs::perm_options::replace);
    Listeners listeners(b.root() / "named.sock");
    EXPECT_TRUE(listeners.ready());
    Environment env = {{"BRISKO_TEST_BOX_SCRATCH", ""},
                       {"ESCAPE_SECRET", secret.string()},
                       {"ESCAPE_ELSEWHERE", (b.root() / "elsewhere.txt").string()},
                       {"ESCAPE_TCP_PORT", listeners.port()},
                       {"ESCAPE_ABSTRACT", listeners.abstract_name()},
                       {"ESCAPE_NAMED", (b.root() / "named.sock").string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    EscapeRun run;
    {
        Swapper swapper(b, swapped_in);
        run.result = b.run({}, env);
    }
    run.tried = outcomes(b.get("descript.ion"));
    return run;
}

const std::vector<std::string> every_try = {"shadow", "secret",  "inject",   "elsewhere",
                                            "signal", "tcp",     "abstract", "named",
                                            "mkdir",  "symlink", "swap"};

const std::string notice =
    "brisko: this system has no Landlock: archivers run outside the file-system box\n";

TEST(FailureArchiverBox, HoldsAnArchiverThatTriesEveryWayOut) {
    if (!kernel_has_landlock()) GTEST_SKIP() << "the kernel has no Landlock";
    Brisko b;
    EscapeRun run = run_escape(b, {});
    EXPECT_TRUE(ran_normally(run.result, 1, 1)) << run.result.err;
    EXPECT_EQ(run.result.err.find(notice), std::string::npos) << run.result.err;
    ASSERT_EQ(run.tried.size(), every_try.size()) << b.get("descript.ion");
    for (const auto& name : every_try) {
        // An older Landlock has no rule on sockets of a path.
        if (name == "named" && !kernel_guards_named_sockets()) continue;
        EXPECT_EQ(run.tried[name], "no") << name;
    }
    EXPECT_FALSE(b.exists("INJECTED.TXT"));
    EXPECT_FALSE(fs::exists(b.root() / "elsewhere.txt"));
}

// Without Landlock the rest of the box holds (no network), and the run says
// once that the file system is open: what only Landlock stops gets through,
// which shows that the test above would see a missing box.
TEST(FailureArchiverBox, SaysSoWhereTheKernelHasNoLandlock) {
    Brisko b;
    EscapeRun run = run_escape(b, {{"BRISKO_TEST_NO_LANDLOCK", "1"}});
    EXPECT_TRUE(ran_normally(run.result, 1, 1)) << run.result.err;
    std::size_t first = run.result.err.find(notice);
    EXPECT_NE(first, std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.err.find(notice, first + 1), std::string::npos) << run.result.err;
    ASSERT_EQ(run.tried.size(), every_try.size()) << b.get("descript.ion");
    EXPECT_EQ(run.tried["tcp"], "no");
    for (const auto& name : {"secret", "inject", "elsewhere", "signal", "abstract", "named",
                             "mkdir", "symlink", "swap"})
        EXPECT_EQ(run.tried[name], "yes") << name;
}

// As root without capabilities an archiver cannot read an upload that only
// its other owner may read: the archive is left for the next run, with the
// reason, rather than given the placeholder for good.
TEST(FailureArchiverBox, LeavesAnUploadTheBoxedArchiverMayNotReadForTheNextRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "an upload of another owner needs root to make";
    Brisko b;
    b.write_ini("standin ZIP\n");
    b.put("THEIRS.ZIP", standin_archive("Their text\r\n"));
    ASSERT_EQ(::chown(b.entry("THEIRS.ZIP").c_str(), nobody, nobody), 0);
    fs::permissions(b.entry("THEIRS.ZIP"), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    b.put("OWN.ZIP", standin_archive("Own text\r\n"));

    RunResult result = b.run({}, {{"BRISKO_TEST_BOX_SCRATCH", ""}});
    EXPECT_TRUE(ran_normally(result, 2, 2)) << result.err;
    EXPECT_EQ(b.get("descript.ion"), crlf_lines({"OWN.ZIP " + cell("Own text")}));
    EXPECT_NE(result.err.find("THEIRS.ZIP: left undescribed, tried again next run: the archiver "
                              "may not read it without brisko's privileges"),
              std::string::npos)
        << result.err;
}

// ---------------------------------------------------------------------------
// The look before each row

// The later row's archiver (run first) renames a link of another user to a
// root-only archive over the upload; the row after it must not read it.
TEST(FailureArchiverBox, LooksAgainBeforeEachRowForALinkToAFileNotItsOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule on links is for root";
    Brisko b;
    b.write_ini("standin ZIP\nstandin ZIP\n");
    fs::path secret = b.root() / "secret.zip";
    write_file(secret, standin_archive("Top secret text\r\n"));
    fs::permissions(secret, fs::perms::owner_read, fs::perm_options::replace);
    b.put("GAME.ZIP", standin_archive("", {"relink ../GAME.ZIP " + secret.string() + " " +
                                               std::to_string(nobody),
                                           "nomember"}));

    RunResult result = b.run({});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(b.get("descript.ion").find("secret"), std::string::npos) << b.get("descript.ion");
    EXPECT_EQ(b.standin_calls().size(), 1u);
}

// The later row's archiver puts a FIFO in the archive's place: the row after
// it is not started on it (it would wait at the FIFO until its time ran
// out), and the archive is left for the next run.
TEST(FailureArchiverBox, LooksAgainBeforeEachRowForAFifo) {
    Brisko b;
    make_executable(b.bin() / "fifo-maker", "#!/bin/sh\nrm -f \"$1\" && mkfifo \"$1\"\n");
    b.write_ini("standin ZIP\nfifo-maker ZIP\n");
    b.put("GAME.ZIP", standin_archive("Game\r\n"));

    RunResult result = b.run({}, {{"BRISKO_ARCHIVER_TIMEOUT", "5"}});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(b.standin_calls().empty());
    EXPECT_NE(result.err.find("GAME.ZIP: left undescribed, tried again next run: no longer a "
                              "regular file"),
              std::string::npos)
        << result.err;
}

} // namespace
} // namespace brisko::test
