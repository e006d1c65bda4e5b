// A time zone for the length of a test: DOS times in archives are local
// times, and a reader's answer depends on the zone it runs in.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brisko::test {

/// Sets TZ for the life of the object and puts the old value back after.
class LocalZone {
  public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<std::string> old_;
};

} // namespace brisko::test
