// Dates: FidoNet date texts, RFC 822 date texts and calendar time.
//
// Calendar times are 64-bit seconds since 1970-01-01 00:00 UTC. Conversions
// use the C library's local time rules, set from TZ by SetTimeZoneFromTz().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpie {

/// Sets the local time-zone rules from TZ (tzset). False when TZ is unset.
bool SetTimeZoneFromTz();
/// The standard time's offset from UTC in seconds west (EST5EDT: 18000).
long TimeZoneSecondsWest();
/// " -0500" style suffix without the blank: "%c%02d00" of the standard offset.
std::string ZoneSuffix();
/// "%a %b %d %H:%M:%S %Y" of the current local time.
std::string FormatLocalTime();
/// "%a, %d %b %y %H:%M:%S" of the current local time, a blank and the suffix.
std::string FormatRfcNow();
/// Converts a FidoNet date ("01 Jan 86  02:34:56") to the RFC form.
std::string FidoDateToRfc(std::string_view fidoDate);
/// Converts an RFC 822 date text to calendar time; the current time when it
/// cannot be read.
std::int64_t ParseRfcDate(std::string_view text);
/// The current calendar time.
std::int64_t Now();

}  // namespace kelpie
