// Sets TZ for one test and puts the previous value back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kelpie::test {

class TimeZoneGuard {
 public:
  /// No value: TZ is removed.
  explicit TimeZoneGuard(const std::optional<std::string>& tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    Set(tz);
  }
  ~TimeZoneGuard() { Set(previous_); }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

  static void Set(const std::optional<std::string>& tz) {
    if (tz)
      ::setenv("TZ", tz->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

}  // namespace kelpie::test
