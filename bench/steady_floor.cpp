// The floor of the steady-state benchmark: the file-system work that a run
// over a fully described directory cannot avoid. It lists the directory twice
// (brisko counts the files, then records them), reads descript.ion whole, and
// writes it back once the safe way: to a temporary file beside it that is
// synced, closed and renamed over the old one. Nothing is parsed, matched or
// sorted.
//
//   steady_floor          in the described directory
//
// Exit status 0, or 1 when descript.ion cannot be read or replaced.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* description_file = "descript.ion";
constexpr const char* temporary_pattern = ".descript.ion.XXXXXX";

// Walks the directory once; the count keeps the walk from being dead code.
long list_directory() {
    DIR* dir = ::opendir(".");
    if (!dir) return 0;
    long files = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_type == DT_REG && entry->d_name[0] != '.') ++files;
    ::closedir(dir);
    return files;
}

bool read_whole(const char* name, std::string& text) {
    int handle = ::open(name, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        ::close(handle);
        return false;
    }
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t count = ::read(handle, text.data() + done, text.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    ::close(handle);
    text.resize(done);
    return true;
}

bool write_whole(int handle, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t count = ::write(handle, text.data() + done, text.size() - done);
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

int main() {
    long first = list_directory();
    long second = list_directory();
    std::string text;
    if (!read_whole(description_file, text)) {
        std::perror("steady_floor: descript.ion");
        return 1;
    }
    std::string temporary = temporary_pattern;
    int handle = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (handle < 0) return 1;
    bool written = write_whole(handle, text) && ::fsync(handle) == 0;
    written = ::close(handle) == 0 && written;
    if (!written || ::rename(temporary.c_str(), description_file) != 0) {
        ::unlink(temporary.c_str());
        std::perror("steady_floor: replacing descript.ion");
        return 1;
    }
    return first == second ? 0 : 1;
}
