// The lock suite's archiver on POSIX: a script that notes which brisko
// started it (its parent), is slow, and then does what the stand-in does.
#include <fstream>
#include <string>
#include <vector>

#include "lock.h"

namespace brisko::test::failure::lock {

void install_slow_archiver(const Brisko& b, const std::string& delay) {
    fs::path script = b.bin() / "slowarc";
    write_file(script, "#!/bin/sh\necho \"$PPID $1\" >> '" + (b.root() / "order.log").string() +
                           "'\nsleep " + delay + "\nexec '" + (b.bin() / "standin").string() +
                           "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    b.write_ini("slowarc ZIP\n");
}

std::vector<std::string> slow(const std::string&) {
    return {};
}

// The brisko process of each archiver call, in the order of the calls.
std::vector<std::string> callers(const Brisko& b) {
    std::vector<std::string> pids;
    std::ifstream in(b.root() / "order.log");
    std::string line;
    while (std::getline(in, line))
        pids.push_back(line.substr(0, line.find(' ')));
    return pids;
}

std::string caller_of(const Background& run, const Brisko&) {
    return std::to_string(run.pid());
}

std::string caller_of_second(const Background& second, const std::vector<std::string>&) {
    return std::to_string(second.pid());
}

} // namespace brisko::test::failure::lock
