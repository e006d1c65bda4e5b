// Writes PKZIP 1.x fixtures to files, for checking them with other readers:
//   make_zip METHOD OUTPUT NAME FILE   one member NAME holding the bytes of FILE
// METHOD is shrink, or implode followed by any of ,8k (the large dictionary)
// ,tree (a literal tree) and ,matches. Members get 1991-05-17 12:30:00.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "zip_maker.h"

int main(int argc, char** argv) {
    const char* usage = "usage: make_zip shrink|implode[,8k][,tree][,matches] OUTPUT NAME FILE\n";
    if (argc != 5) {
        std::cerr << usage;
        return 2;
    }
    std::ifstream input(argv[4], std::ios::binary);
    if (!input) {
        std::cerr << "make_zip: cannot read " << argv[4] << "\n";
        return 2;
    }
    std::string data{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    constexpr std::uint16_t dos_time = (12 << 11) | (30 << 5);
    constexpr std::uint16_t dos_date = ((1991 - 1980) << 9) | (5 << 5) | 17;

    std::istringstream words(argv[1]);
    std::string method;
    std::getline(words, method, ',');
    std::string bytes;
    if (method == "shrink" && words.eof()) {
        bytes = brisko::test::zip::shrunk(argv[3], data, dos_time, dos_date);
    } else if (method == "implode") {
        brisko::test::zip::Implode how;
        for (std::string word; std::getline(words, word, ',');) {
            if (word == "8k")
                how.large_dictionary = true;
            else if (word == "tree")
                how.literal_tree = true;
            else if (word == "matches")
                how.matches = true;
            else {
                std::cerr << usage;
                return 2;
            }
        }
        bytes = brisko::test::zip::imploded(argv[3], data, dos_time, dos_date, how);
    } else {
        std::cerr << usage;
        return 2;
    }
    std::ofstream(argv[2], std::ios::binary) << bytes;
    return 0;
}
