// The progress line of the extraction phase: on a terminal only, on standard
// error, "[ 12/340] GAME1.ZIP" rewritten in place and erased at the end.
// Nothing of it reaches standard output, a pipe or a file. What the archivers
// say goes through it too, so that their lines never mix with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisko {

class Progress {
  public:
    explicit Progress(std::int32_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// Shows the next archive.
    void show(std::string_view name);
    /// Writes whole lines to standard error: on a terminal the progress line
    /// is erased first and drawn again after them.
    void relay(std::string_view lines);

  private:
    void draw();

    std::int32_t total_;
    std::int32_t done_ = 0;
    bool shown_ = false;
    bool enabled_;
    std::string line_;
};

} // namespace brisko
