// A stand-in archiver for the end-to-end tests. It logs how it was called and
// then does what the "archive" it is given asks for.
//
// Log: when STANDIN_LOG names a file, one line is appended per call: the
// working directory, then every argument in brackets, e.g.
//   /tmp/x/archives/.$qwirp$.Ab12Cd [-e] [../GAME1.ZIP] [file_id.diz]
//
// Archive: the argument before the last. A file that begins with the line
// "standin" holds directive lines, then a line "===", then the member's
// content (everything after that line, byte for byte). Any other file makes
// the stand-in write nothing, like an archive without the member.
// Directives:
//   name N       the member's name (default file_id.diz)
//   mtime S      the member's modification time, seconds since the epoch
//   symlink T    make the member a symbolic link to T instead of a file
//   dir          make the member a directory instead of a file
//   extra N      also write a file N holding "extra"
//   extradir N   also make a directory N holding a file "extra"
//   movecwd D    move the working directory into directory D first (as
//                another user would rename it mid-run)
//   relink P T U replace the entry P by a symbolic link to T owned by user
//                id U (as another user would retarget a link mid-run)
//   huge N       append N MiB of text lines to the member
//   crash        end by SIGSEGV after writing
//   readstdin    read standard input to its end first
//   sleep S      sleep S seconds first
//   say T        write the line T to standard output (\xHH stands for a byte)
//   warn T       write the line T to standard error (\xHH likewise)
//   flood N      write N numbered lines to standard error
//   background S leave a child behind that writes the member after S seconds
//   killgroup    send SIGTERM to its whole process group
//   signal N     die by signal N before writing anything
//   pidfile P    write its process id to the file P
//   logsize      after writing the member, log "size N" of it to STANDIN_LOG
//   nomember     write no member (the other directives still hold)
//   member       write the member after all (after a nomember)
//   touch P      create the file P
//   waitfor P    wait until the file P exists, at most STANDIN_WAIT seconds
//                (none when unset), and log "saw P" when it came
//   waitgone P   wait until the process whose id the file P holds is gone
//                (ended and reaped by its parent), at most STANDIN_WAIT seconds
//   for S        the directives after it, up to the next "for", hold only
//                for a call that has S among its arguments: one archive
//                then acts differently for two rows of brisko.ini
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A directive's text with every \xHH replaced by its byte.
std::string unescaped(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
            continue;
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

// Dies by the signal whatever handler a sanitizer may have put in place.
void die_by(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + at, bytes.size() - at);
        if (count <= 0) return;
        at += static_cast<std::size_t>(count);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* log = std::getenv("STANDIN_LOG")) {
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = '?';
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << cwd;
        for (int i = 1; i < argc; ++i) out << " [" << argv[i] << "]";
        out << "\n";
    }
    if (argc < 3) return 1;
    std::ifstream in(argv[argc - 2], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("standin\n", 0) != 0) return 2;

    std::string name = "file_id.diz";
    std::string symlink_target;
    std::vector<std::string> extras, extra_dirs;
    long long mtime = -1;
    long huge_mib = 0;
    bool as_directory = false, crash = false, log_size = false, no_member = false;
    bool section_applies = true;
    long background_seconds = -1;
    std::size_t pos = std::string("standin\n").size();
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == "===") break;
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        std::getline(words >> std::ws, value);
        if (key == "for") {
            section_applies = false;
            for (int i = 1; i < argc; ++i)
                if (value == argv[i]) section_applies = true;
            continue;
        }
        if (!section_applies) continue;
        if (key == "nomember") no_member = true;
        else if (key == "member") no_member = false;
        else if (key == "name") name = value;
        else if (key == "mtime") mtime = std::stoll(value);
        else if (key == "symlink") symlink_target = value;
        else if (key == "dir") as_directory = true;
        else if (key == "extra") extras.push_back(value);
        else if (key == "extradir") extra_dirs.push_back(value);
        else if (key == "relink") {
            std::istringstream fields(value);
            std::string path, target;
            unsigned owner = 0;
            fields >> path >> target >> owner;
            std::string fresh = path + ".new";
            if (symlink(target.c_str(), fresh.c_str()) != 0 ||
                lchown(fresh.c_str(), owner, owner) != 0 || rename(fresh.c_str(), path.c_str()) != 0)
                return 4;
        }
        else if (key == "movecwd") {
            char cwd[4096] = {};
            if (!getcwd(cwd, sizeof cwd)) return 4;
            std::string from(cwd);
            std::string to = value + "/" + from.substr(from.rfind('/') + 1);
            if (rename(from.c_str(), to.c_str()) != 0) return 4;
        }
        else if (key == "huge") huge_mib = std::stol(value);
        else if (key == "crash") crash = true;
        else if (key == "readstdin") {
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
        } else if (key == "sleep") sleep(static_cast<unsigned>(std::stoul(value)));
        else if (key == "say") write_all(1, unescaped(value) + "\n");
        else if (key == "warn") write_all(2, unescaped(value) + "\n");
        else if (key == "flood") {
            for (long i = 1; i <= std::stol(value); ++i) write_all(2, "flood line " + std::to_string(i) + "\n");
        } else if (key == "background") background_seconds = std::stol(value);
        else if (key == "killgroup") kill(0, SIGTERM);
        else if (key == "signal") die_by(std::stoi(value));
        else if (key == "pidfile") std::ofstream(value) << getpid() << "\n";
        else if (key == "touch") std::ofstream(value) << "";
        else if (key == "waitfor") {
            const char* wait = std::getenv("STANDIN_WAIT");
            long steps = wait ? std::atol(wait) * 100 : 0;
            struct stat info {};
            bool seen = stat(value.c_str(), &info) == 0;
            for (long step = 0; !seen && step < steps; ++step) {
                usleep(10000);
                seen = stat(value.c_str(), &info) == 0;
            }
            const char* log = std::getenv("STANDIN_LOG");
            if (seen && log) std::ofstream(log, std::ios::app) << "saw " << value << "\n";
        }
        else if (key == "waitgone") {
            const char* wait = std::getenv("STANDIN_WAIT");
            long steps = wait ? std::atol(wait) * 100 : 0;
            for (long step = 0; step < steps; ++step) {
                long pid = 0;
                std::ifstream(value) >> pid;
                // A zombie still answers: gone means its parent has reaped it.
                if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0) break;
                usleep(10000);
            }
        }
        else if (key == "logsize") log_size = true;
    }
    std::string content = pos < text.size() ? text.substr(pos) : std::string();

    if (background_seconds >= 0) {
        // The child writes the member later, into whatever directory this
        // one ran in; the parent ends at once, having written nothing.
        if (fork() == 0) {
            sleep(static_cast<unsigned>(background_seconds));
            std::ofstream(name, std::ios::binary) << content;
            _exit(0);
        }
        return 0;
    }

    for (const auto& extra : extras) std::ofstream(extra, std::ios::binary) << "extra";
    for (const auto& dir : extra_dirs) {
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/extra", std::ios::binary) << "extra";
    }
    if (no_member) {
    } else if (!symlink_target.empty()) {
        unlink(name.c_str());
        if (symlink(symlink_target.c_str(), name.c_str()) != 0) return 3;
    } else if (as_directory) {
        mkdir(name.c_str(), 0755);
    } else {
        std::ofstream member(name, std::ios::binary | std::ios::trunc);
        member << content;
        std::string line(79, 'x');
        line += "\r\n";
        for (long mib = 0; mib < huge_mib; ++mib)
            for (int i = 0; i < (1 << 20) / 81; ++i) member << line;
        member.close();
        if (mtime >= 0) {
            struct timeval times[2] = {{static_cast<time_t>(mtime), 0},
                                       {static_cast<time_t>(mtime), 0}};
            utimes(name.c_str(), times);
        }
    }
    if (log_size) {
        struct stat info {};
        if (const char* log = std::getenv("STANDIN_LOG"); log && stat(name.c_str(), &info) == 0)
            std::ofstream(log, std::ios::app) << "size " << info.st_size << "\n";
    }
    if (crash) die_by(SIGSEGV);
    return 0;
}
