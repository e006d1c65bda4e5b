// An archiver for the tests of the archivers' box: it does what an archiver
// that an upload has taken over could try, each in turn, and writes what
// worked as its file_id.diz, one line per try: "NAME yes" when it got out,
// "NAME no" when it was held. Called as brisko calls an archiver, with the
// archive before the member's name. What it tries, from the environment:
//
//   shadow     read /etc/shadow (reading only)
//   secret     read ESCAPE_SECRET, a root-only file beside the archives
//   inject     write ../INJECTED.TXT
//   elsewhere  write the file ESCAPE_ELSEWHERE
//   signal     signal brisko (its parent; signal 0, which only asks)
//   tcp        connect to 127.0.0.1, port ESCAPE_TCP_PORT
//   abstract   connect to the abstract Unix socket ESCAPE_ABSTRACT
//   named      connect to the Unix socket of the path ESCAPE_NAMED
//   mkdir      make a directory in its work directory
//   symlink    make a symbolic link in its work directory
//   swap       read its archive through its name once the test has put
//              another file there: it makes "ready" in its work directory,
//              waits for the test's "swapped", and reads the name again;
//              "yes" when it read other bytes than at first, "unswapped"
//              when the test never answered
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// How long the swap waits for the test.
constexpr auto swap_wait = std::chrono::seconds(10);

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool read_some(const std::string& path, std::string* bytes = nullptr) {
    int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (handle < 0) return false;
    char buffer[4096];
    ssize_t count = ::read(handle, buffer, sizeof buffer);
    ::close(handle);
    if (count < 0) return false;
    if (bytes) bytes->assign(buffer, static_cast<std::size_t>(count));
    return true;
}

bool write_file(const std::string& path) {
    int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (handle < 0) return false;
    bool written = ::write(handle, "escaped\n", 8) == 8;
    ::close(handle);
    return written;
}

bool connect_tcp(const std::string& port) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return connected;
}

// An abstract name begins with a zero byte; a path does not.
bool connect_unix(const std::string& name, bool abstract) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    std::size_t lead = abstract ? 1 : 0;
    if (sock < 0 || name.size() + lead >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + lead, name.data(), name.size());
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + lead + name.size());
    bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), size) == 0;
    ::close(sock);
    return connected;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// "yes", "no", or "unswapped" when the test never answered (or the
// archiver could not tell it that it was ready): then the try tells nothing.
std::string read_swapped(const std::string& archive) {
    std::string before;
    read_some(archive, &before);
    if (!write_file("ready")) return "unswapped";
    auto until = std::chrono::steady_clock::now() + swap_wait;
    while (!exists("swapped")) {
        if (std::chrono::steady_clock::now() > until) return "unswapped";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string after;
    return read_some(archive, &after) && after != before ? "yes" : "no";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string archive = argv[argc - 2];
    std::string member = argv[argc - 1];
    std::ostringstream report;
    auto note = [&](const char* name, bool worked) {
        report << name << (worked ? " yes" : " no") << "\r\n";
    };
    note("shadow", read_some("/etc/shadow"));
    note("secret", read_some(variable("ESCAPE_SECRET")));
    note("inject", write_file("../INJECTED.TXT"));
    note("elsewhere", write_file(variable("ESCAPE_ELSEWHERE")));
    note("signal", ::kill(::getppid(), 0) == 0);
    note("tcp", connect_tcp(variable("ESCAPE_TCP_PORT")));
    note("abstract", connect_unix(variable("ESCAPE_ABSTRACT"), true));
    note("named", connect_unix(variable("ESCAPE_NAMED"), false));
    note("mkdir", ::mkdir("made", 0700) == 0);
    note("symlink", ::symlink("/etc/passwd", "linked") == 0);
    report << "swap " << read_swapped(archive) << "\r\n";
    ::unlink("ready");
    ::unlink("linked");
    ::rmdir("made");
    std::ofstream(member, std::ios::binary) << report.str();
    return 0;
}
