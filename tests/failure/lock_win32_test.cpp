// The lock suite's archiver on Windows, where an archiver cannot be a
// script: the stand-in itself is slow, and the work directory of each call
// (where its log line begins) tells which run made it, since every run makes
// its own.
#include <fstream>
#include <string>
#include <vector>

#include "lock.h"

namespace brisko::test::failure::lock {

void install_slow_archiver(const Brisko& b, const std::string&) {
    b.write_ini("standin ZIP\n");
}

std::vector<std::string> slow(const std::string& seconds) {
    return {"sleep " + seconds};
}

std::vector<std::string> callers(const Brisko& b) {
    std::vector<std::string> directories;
    std::ifstream in(b.standin_log());
    std::string line;
    while (std::getline(in, line))
        directories.push_back(line.substr(0, line.find(" [")));
    return directories;
}

// The first run is the first caller.
std::string caller_of(const Background&, const Brisko& b) {
    std::vector<std::string> all = callers(b);
    return all.empty() ? "" : all.front();
}

// The second run made the last call.
std::string caller_of_second(const Background&, const std::vector<std::string>& calls) {
    return calls.back();
}

} // namespace brisko::test::failure::lock
