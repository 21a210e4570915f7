// Dates: FidoNet date texts, RFC 822 date texts and calendar time.
//
// Calendar times are 64-bit seconds since 1970-01-01 00:00 UTC, so dates
// after 2038 convert like any other. Conversions use the C library's local
// time rules, set from TZ by SetTimeZoneFromTz(); day and month names are
// always the English ones, whatever the locale. A date text that cannot be
// read (its first word is not a number, its month name is unknown, or the
// library cannot represent it) becomes the current time.
//
// Two-digit years 70-99 are 1970-1999 and 00-69 are 2000-2069.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

/// The clock of a run: every reading of the current time goes through the
/// Gateway's clock. It gives the system's time unless a test has set it.
/// It also holds the run's zone offset: the standard offset and its suffix
/// are read once, on first use (TZ and the zone files do not change during
/// a run), where every date used to ask the library again.
class Clock {
 public:
  /// The current calendar time.
  std::int64_t Now() const;
  /// Fixes the time the clock gives from now on.
  void Set(std::int64_t calendarTime) { fixed_ = calendarTime; }
  /// TimeZoneSecondsWest(), read on the first call.
  long SecondsWest() const;
  /// ZoneSuffix(), made on the first call.
  const std::string& Suffix() const;

 private:
  std::optional<std::int64_t> fixed_;
  mutable std::optional<long> secondsWest_;
  mutable std::string suffix_;
};

/// Sets the local time-zone rules from TZ (tzset). False when TZ is unset.
bool SetTimeZoneFromTz();
/// The standard time's offset from UTC in seconds west (EST5EDT: 18000,
/// CET-1CEST: -3600).
long TimeZoneSecondsWest();
/// The zone suffix "%c%02d00" of the standard offset: "-" when the offset
/// west is 0 or more ("-0500", "-0000"), "+" east of UTC ("+0100").
std::string ZoneSuffix();
/// The zone suffix of an offset west (ZoneSuffix of TimeZoneSecondsWest).
std::string ZoneSuffixOf(long secondsWest);

/// The local time fields of a calendar time (the fields of 1 January 1970
/// when the library cannot represent it).
std::tm LocalTimeFields(std::int64_t calendarTime);
/// A calendar time in local time by a pattern of the C library's time
/// formatting, with the English day and month names whatever the locale:
/// %a (Mon), %b (Jan), %d (02), %y (95), %Y (1995), %H, %M, %S (two
/// digits each) and %% are known; other bytes are copied.
std::string FormatLocalDate(std::int64_t calendarTime, std::string_view pattern);

/// "%a %b %d %H:%M:%S %Y" of the current local time
/// ("Mon Jan 02 15:04:05 1995").
std::string FormatLocalTime(const Clock& clock);
/// "%a, %d %b %y %H:%M:%S" of the current local time, a blank and the zone
/// suffix ("Mon, 02 Jan 95 15:04:05 -0500").
std::string FormatRfcNow(const Clock& clock);
/// "%a, %d %b %y %H:%M:%S %c%02d00" of a calendar time in local time.
std::string FormatRfcDate(std::int64_t calendarTime);
/// Converts a FidoNet date ("01 Jan 86  02:34:56") to the RFC form
/// ("Wed, 01 Jan 86 02:34:00 -0000"); the seconds are always 00. A date
/// that cannot be read gives the current time.
std::string FidoDateToRfc(const Clock& clock, std::string_view fidoDate);
/// Converts an RFC 822 date text ("Mon, 2 Jan 1995 15:04:05 GMT") to
/// calendar time; the current time when it cannot be read.
std::int64_t ParseRfcDate(const Clock& clock, std::string_view text);

/// The zone name table: the offset of a zone name (case-blind) in the
/// +-hhmm form as a number (EST gives -500, CAST 930); none when unknown.
std::optional<int> LookUpZoneName(std::string_view name);

}  // namespace kelpie
