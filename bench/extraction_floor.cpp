// The floor of the extraction benchmark: what describing a directory of ZIP
// archives costs at the least when the archiver does the unpacking. In the
// archive directory it starts, for every *.zip, the same archiver command line
// that brisko starts (program, switch, "../" and the name, "file_id.diz") with
// posix_spawn from a work directory, standard input from /dev/null as brisko
// gives it, waits for it, then lists the work directory and reads and deletes
// what the archiver left there (the member, in whatever case the archive has
// its name). Nothing else: no table, no sorting, no description file.
//
//   extraction_floor PROGRAM SWITCH      PROGRAM an absolute path
//
// Exit status 0, or 1 when something the floor needs fails.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr std::string_view work_directory = "floor.work";
constexpr std::string_view member = "file_id.diz";
constexpr std::string_view archive_extension = ".zip";
constexpr std::size_t read_block_size = 1024;

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_archive(std::string_view name) {
    if (name.size() <= archive_extension.size()) return false;
    std::string_view tail = name.substr(name.size() - archive_extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (fold(tail[i]) != archive_extension[i]) return false;
    return true;
}

std::vector<std::string> archives() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_type == DT_REG && is_archive(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

int run(const char* program, std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    int started = ::posix_spawn(&child, program, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Reads a file whole and removes it; the count keeps the read from being
// anything but real.
long take_file(const char* name) {
    int handle = ::open(name, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return 0;
    std::array<char, read_block_size> block;
    long total = 0;
    for (ssize_t count; (count = ::read(handle, block.data(), block.size())) > 0;)
        total += count;
    ::close(handle);
    ::unlink(name);
    return total;
}

// Takes every file of the work directory: the extracted member.
long take_members() {
    DIR* dir = ::opendir(".");
    if (!dir) return 0;
    long total = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_type == DT_REG) total += take_file(entry->d_name);
    ::closedir(dir);
    return total;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extraction_floor PROGRAM SWITCH\n");
        return 1;
    }
    std::vector<std::string> names = archives();
    std::string work(work_directory);
    ::mkdir(work.c_str(), 0700);
    if (::chdir(work.c_str()) != 0) {
        std::perror("extraction_floor: work directory");
        return 1;
    }
    long bytes = 0;
    for (const auto& name : names) {
        std::vector<std::string> arguments{argv[1], argv[2], "../" + name, std::string(member)};
        if (run(argv[1], arguments) < 0) {
            std::perror("extraction_floor: spawn");
            return 1;
        }
        bytes += take_members();
    }
    if (::chdir("..") != 0) return 1;
    ::rmdir(work.c_str());
    return bytes > 0 ? 0 : 1;
}
