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
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
    bool as_directory = false, crash = false;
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
        if (key == "name") name = value;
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
    }
    std::string content = pos < text.size() ? text.substr(pos) : std::string();

    for (const auto& extra : extras) std::ofstream(extra, std::ios::binary) << "extra";
    for (const auto& dir : extra_dirs) {
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/extra", std::ios::binary) << "extra";
    }
    if (!symlink_target.empty()) {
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
    if (crash) std::raise(SIGSEGV);
    return 0;
}
