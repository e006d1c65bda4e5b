// ARJ archives made by arj at test time, in a time zone of the test's choice.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"

namespace brisko::test {

/// Packs members (name, text), each dated when, into archive with arj and
/// switches, staged in stage and run with TZ set to zone.
inline RunResult pack_arj(const std::filesystem::path& archive, const std::filesystem::path& stage,
                          const std::vector<std::string>& switches,
                          const std::vector<std::pair<std::string, std::string>>& members,
                          std::time_t when, const std::string& zone) {
    std::vector<std::string> argv{"arj", "a", "-y"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(archive.string());
    for (const auto& [name, text] : members) {
        std::filesystem::create_directories((stage / name).parent_path());
        write_file(stage / name, text);
        set_modification_time(stage / name, when);
        argv.push_back(name);
    }
    return run_command(argv, stage, {{"TZ", zone}});
}

} // namespace brisko::test
