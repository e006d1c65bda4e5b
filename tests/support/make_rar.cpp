// Writes RAR fixtures to files, for checking them with other readers and for
// the fuzz seeds:
//   make_rar 4|5 OUTPUT NAME=TEXT...   one stored member per NAME=TEXT
// Members get the time 1994-02-01 18:00:00 UTC.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "rar_maker.h"

int main(int argc, char** argv) {
    if (argc < 4 || (std::string(argv[1]) != "4" && std::string(argv[1]) != "5")) {
        std::cerr << "usage: make_rar 4|5 OUTPUT NAME=TEXT...\n";
        return 2;
    }
    std::vector<brisko::test::rar::Member> members;
    for (int i = 3; i < argc; ++i) {
        std::string argument = argv[i];
        auto equals = argument.find('=');
        if (equals == std::string::npos) {
            std::cerr << "make_rar: " << argument << " is not NAME=TEXT\n";
            return 2;
        }
        members.push_back({argument.substr(0, equals), argument.substr(equals + 1), 760125600});
    }
    std::string bytes = std::string(argv[1]) == "4" ? brisko::test::rar::rar4(members)
                                                    : brisko::test::rar::rar5(members);
    std::ofstream(argv[2], std::ios::binary) << bytes;
    return 0;
}
