#include "core/dates.h"

#include <ctime>

namespace kelpie {

// Not built yet.
bool SetTimeZoneFromTz() { return true; }
long TimeZoneSecondsWest() { return 0; }
std::string ZoneSuffix() { return "-0000"; }
std::string FormatLocalTime() { return std::string(); }
std::string FormatRfcNow() { return std::string(); }
std::string FidoDateToRfc(std::string_view) { return std::string(); }
std::int64_t ParseRfcDate(std::string_view) { return Now(); }
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace kelpie
