// Makes the described directories of the steady-state benchmarks: COUNT empty
// files and a descript.ion (CR LF lines, as brisko writes them) that describes
// every one, so that a run has nothing to extract. File i is the same whatever
// else is made, so a directory can grow in steps (FIRST = the files already
// there) and each step still describes exactly its COUNT files.
//
//   make_corpus DIR FIRST COUNT [mixed|short]
//
// Names: mostly 8.3 names with a number (GAME123.ZIP), some long lower-case
// ones, some with blanks, which stand in double quotes in descript.ion.
// Descriptions are cells of 39 characters and a blank, as brisko builds them:
// "mixed" gives 1 to 10 cells, evenly spread (a file_id.diz has up to ten
// lines), "short" one cell each, the least memory a description takes.
//
// Prints the bytes of names and descriptions a run holds (each description
// with its line feed): what the memory goal is measured against.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t cell_width = 39;
constexpr std::uint64_t most_cells = 10;
constexpr std::uint64_t percent = 100;
constexpr std::uint64_t long_name_share = 15; // per cent of the names
constexpr std::uint64_t blank_name_share = 5; // per cent of the names

constexpr std::array<std::string_view, 16> stems = {"GAME", "DISK", "STARQ", "CLIP", "TAVRN", "PEN",
                                                    "NEON", "BBS",  "EURO",  "MOD",  "ACID",  "PKZ",
                                                    "WAD",  "FNT",  "TOOL",  "UTIL"};
constexpr std::array<std::string_view, 8> extensions = {"ZIP", "ZIP", "ZIP", "ARJ",
                                                        "LZH", "7Z",  "TXT", "EXE"};
constexpr std::array<std::string_view, 24> words = {
    "shareware", "registered", "version", "update",  "the",     "best",  "arcade",  "game",
    "for",       "VGA",        "sound",   "blaster", "utility", "disk",  "tools",   "BBS",
    "door",      "ANSI",       "art",     "pack",    "fonts",   "music", "players", "1993"};

// A fixed mix of the bits of i: the same i always yields the same file.
std::uint64_t mix(std::uint64_t i) {
    i += 0x9E3779B97F4A7C15ull;
    i = (i ^ (i >> 30)) * 0xBF58476D1CE4E5B9ull;
    i = (i ^ (i >> 27)) * 0x94D049BB133111EBull;
    return i ^ (i >> 31);
}

std::string file_name(std::uint64_t i) {
    std::uint64_t h = mix(i);
    std::string number = std::to_string(i);
    std::string_view stem = stems[h % stems.size()];
    std::uint64_t kind = (h >> 8) % percent;
    if (kind < blank_name_share) return "Mod Music Pack " + number + ".zip";
    if (kind < blank_name_share + long_name_share) {
        std::string name(stem);
        for (char& c : name)
            c = static_cast<char>(c - 'A' + 'a');
        return name + "_collection_" + number + ".zip";
    }
    return std::string(stem) + number + "." +
           std::string(extensions[(h >> 16) % extensions.size()]);
}

// The description with its line feed: cells of 39 characters and a blank.
std::string description(std::uint64_t i, bool short_descriptions) {
    std::uint64_t h = mix(i ^ 0x5555);
    std::uint64_t cells = short_descriptions ? 1 : 1 + h % most_cells;
    std::string text;
    for (std::uint64_t cell = 0; cell < cells; ++cell) {
        std::string line;
        for (std::uint64_t w = mix(h + cell); line.size() < cell_width; w /= words.size()) {
            if (!line.empty()) line += ' ';
            line += words[w % words.size()];
            if (w < words.size()) w = mix(w + cell + 1);
        }
        line.resize(cell_width);
        text += line;
        text += ' ';
    }
    text += '\n';
    return text;
}

bool needs_quotes(std::string_view name) {
    return name.find_first_of(" ,") != std::string_view::npos;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: make_corpus DIR FIRST COUNT [mixed|short]\n");
        return 1;
    }
    std::uint64_t first = std::strtoull(argv[2], nullptr, 10);
    std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
    bool short_descriptions = argc == 5 && std::string_view(argv[4]) == "short";
    ::mkdir(argv[1], 0755);
    if (::chdir(argv[1]) != 0) {
        std::perror("make_corpus");
        return 1;
    }
    std::FILE* out = std::fopen("descript.ion", "wb");
    if (!out) {
        std::perror("make_corpus: descript.ion");
        return 1;
    }
    std::uint64_t held = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string name = file_name(i);
        std::string text = description(i, short_descriptions);
        held += name.size() + text.size();
        if (i >= first) {
            int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (handle < 0) {
                std::perror(name.c_str());
                return 1;
            }
            ::close(handle);
        }
        text.pop_back();
        if (needs_quotes(name))
            std::fprintf(out, "\"%s\" %s\r\n", name.c_str(), text.c_str());
        else
            std::fprintf(out, "%s %s\r\n", name.c_str(), text.c_str());
    }
    if (std::fclose(out) != 0) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(held));
    return 0;
}
