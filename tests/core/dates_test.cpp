#include <gtest/gtest.h>

#include <regex>

#include "core/dates.h"
#include "time_zone_guard.h"

namespace kelpie {
namespace {

using test::TimeZoneGuard;

const std::regex kRfcDatePattern(
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9][0-9] "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9][0-9]+00");

TEST(TimeZone, OffsetAndSuffixFollowTz) {
  struct Case {
    const char* tz;
    long secondsWest;
    const char* suffix;
  } cases[] = {
      {"EST5EDT", 18000, "-0500"}, {"GMT0", 0, "-0000"},   {"UTC0", 0, "-0000"},
      {"CET-1CEST", -3600, "+0100"}, {"JST-9", -32400, "+0900"}, {"HST10", 36000, "-1000"},
  };
  for (const Case& c : cases) {
    TimeZoneGuard tz(std::string(c.tz));
    ASSERT_TRUE(SetTimeZoneFromTz());
    EXPECT_EQ(TimeZoneSecondsWest(), c.secondsWest) << c.tz;
    EXPECT_EQ(ZoneSuffix(), c.suffix) << c.tz;
  }
}

TEST(TimeZone, MissingTzIsReported) {
  TimeZoneGuard tz(std::nullopt);
  EXPECT_FALSE(SetTimeZoneFromTz());
}

TEST(FidoDateToRfc, ConvertsFidoDates) {
  struct Case {
    const char* tz;
    const char* fido;
    const char* rfc;
  } cases[] = {
      {"UTC0", "01 Jan 86  02:34:56", "Wed, 01 Jan 86 02:34:00 -0000"},
      {"UTC0", "31 Dec 99  23:59:59", "Fri, 31 Dec 99 23:59:00 -0000"},
      // Two-digit years below 70 are in this century.
      {"UTC0", "01 Jan 05  12:00:00", "Sat, 01 Jan 05 12:00:00 -0000"},
      {"UTC0", "05 Mar 26  08:15:00", "Thu, 05 Mar 26 08:15:00 -0000"},
      {"UTC0", "31 Dec 69  00:00:00", "Tue, 31 Dec 69 00:00:00 -0000"},
      {"UTC0", "01 Jan 70  00:00:00", "Thu, 01 Jan 70 00:00:00 -0000"},
      // After 2038.
      {"UTC0", "15 Jun 40  10:20:30", "Fri, 15 Jun 40 10:20:00 -0000"},
      // Month names are case-blind; the library normalises the day.
      {"UTC0", "01 JAN 86  02:34:56", "Wed, 01 Jan 86 02:34:00 -0000"},
      {"UTC0", "31 Feb 95  10:00:00", "Fri, 03 Mar 95 10:00:00 -0000"},
      // A missing minute (and hour) counts as 0.
      {"UTC0", "01 Jan 86  02", "Wed, 01 Jan 86 02:00:00 -0000"},
      {"UTC0", "01 Jan 86", "Wed, 01 Jan 86 00:00:00 -0000"},
      // Daylight time: the clock is local, the suffix stays standard.
      {"EST5EDT", "04 Jul 95  12:00:00", "Tue, 04 Jul 95 12:00:00 -0500"},
      {"CET-1CEST", "01 Jul 26  12:00:00", "Wed, 01 Jul 26 12:00:00 +0100"},
      {"CET-1CEST", "01 Jan 86  02:34:56", "Wed, 01 Jan 86 02:34:00 +0100"},
  };
  for (const Case& c : cases) {
    TimeZoneGuard tz(std::string(c.tz));
    EXPECT_EQ(FidoDateToRfc(c.fido), c.rfc) << c.tz << " " << c.fido;
  }
}

TEST(FidoDateToRfc, UnreadableDatesGiveTheCurrentTime) {
  TimeZoneGuard tz(std::string("UTC0"));
  for (const char* fido : {"", "garbage", "xx Jan 86  02:34:56", "01 Foo 86  02:34:56", "01 Jan", "01"}) {
    std::string before = FormatRfcNow();
    std::string result = FidoDateToRfc(fido);
    std::string after = FormatRfcNow();
    EXPECT_TRUE(result == before || result == after) << "'" << fido << "' gave " << result;
  }
}

TEST(ParseRfcDate, ReadsRfcDates) {
  struct Case {
    const char* tz;
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"UTC0", "Mon, 2 Jan 1995 15:04:05 GMT", 789059045},
      {"UTC0", "2 Jan 95 15:04:05 +0000", 789059045},
      {"UTC0", "Monday,   2 jan 1995 15:04:05 gmt", 789059045},
      {"UTC0", "2 Jan 95 10:04:05 EST", 789059045},
      {"UTC0", "2 Jan 95 10:04:05 -0500", 789059045},
      {"UTC0", "2 Jan 95 16:04:05 +1", 789059045},
      // Only whole zone hours count: +0530 is +0500, -0330 is -0300.
      {"UTC0", "2 Jan 95 20:04:05 +0530", 789059045},
      {"UTC0", "2 Jan 95 12:04:05 -0330", 789059045},
      // One colon: no seconds, the next word is the zone.
      {"UTC0", "2 Jan 95 16:04 +0100", 789059040},
      // A zone hour before midnight moves the date back a day.
      {"UTC0", "2 Jan 95 00:30:00 +0100", 789003000},
      // An unknown zone word counts as UTC, a missing one too.
      {"UTC0", "2 Jan 95 15:04:05 XYZ", 789059045},
      {"UTC0", "2 Jan 95 15:04:05", 789059045},
      // Two-digit years below 70 are 2000-2069; four-digit years stay.
      {"UTC0", "2 Jan 05 15:04:05 GMT", 1104678245},
      {"UTC0", "2 Jan 2005 15:04:05 GMT", 1104678245},
      {"UTC0", "Sun, 1 Jan 1950 00:00:00 GMT", -631152000},
      {"UTC0", "1 Jan 2040 00:00:00 GMT", 2208988800},
      // The local offset is taken out again.
      {"EST5EDT", "Mon, 2 Jan 1995 15:04:05 GMT", 789059045},
      {"CET-1CEST", "Mon, 2 Jan 1995 16:04:05 +0100", 789059045},
      // Daylight time of the local zone changes nothing: the date names its
      // own zone. Summer and winter, and the hours around both changeovers.
      {"CET-1CEST", "Wed, 1 Jul 2026 12:00:00 +0000", 1782907200},
      {"CET-1CEST", "Thu, 15 Jan 2026 12:00:00 +0000", 1768478400},
      {"CET-1CEST", "Wed, 1 Jul 2026 14:00:00 CEST", 1782907200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun, 29 Mar 2026 00:30:00 GMT", 1774744200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun, 29 Mar 2026 01:30:00 GMT", 1774747800},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun, 25 Oct 2026 00:30:00 GMT", 1792888200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun, 25 Oct 2026 01:30:00 GMT", 1792891800},
      {"EST5EDT", "Tue, 4 Jul 1995 12:00:00 -0400", 804873600},
      {"EST5EDT", "Tue, 4 Jul 1995 12:00:00 EDT", 804873600},
  };
  for (const Case& c : cases) {
    TimeZoneGuard tz(std::string(c.tz));
    EXPECT_EQ(ParseRfcDate(c.text), c.expected) << c.tz << " " << c.text;
  }
}

TEST(ParseRfcDate, UnreadableDatesGiveTheCurrentTime) {
  TimeZoneGuard tz(std::string("UTC0"));
  for (const char* text : {"", "garbage", "Mon, Jan 2 1995 15:04:05 GMT", "2 Foo 1995 15:04:05 GMT", "Mon,", "2 Jan"}) {
    std::int64_t before = Now();
    std::int64_t result = ParseRfcDate(text);
    std::int64_t after = Now();
    EXPECT_GE(result, before) << text;
    EXPECT_LE(result, after) << text;
  }
}

TEST(CurrentTime, TextsHaveTheirForms) {
  TimeZoneGuard tz(std::string("EST5EDT"));
  const std::regex localPattern(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  EXPECT_TRUE(std::regex_match(FormatLocalTime(), localPattern)) << FormatLocalTime();
  std::string rfc = FormatRfcNow();
  EXPECT_TRUE(std::regex_match(rfc, kRfcDatePattern)) << rfc;
  EXPECT_EQ(rfc.substr(rfc.size() - 6), " -0500");
  // What FormatRfcNow writes reads back as the current time; in daylight
  // time one hour later, as the clock is daylight time but the suffix the
  // standard offset.
  std::int64_t before = Now();
  std::int64_t parsed = ParseRfcDate(FormatRfcNow());
  EXPECT_GE(parsed, before);
  EXPECT_LE(parsed, Now() + 3600);
}

TEST(ZoneNames, TableLookUp) {
  struct Case {
    const char* name;
    int offset;
  } cases[] = {{"GMT", 0}, {"est", -500}, {"NST", -330}, {"CAST", 930}, {"Mesz", 200}, {"WEST", 100}, {"NZDT", 1300}};
  for (const Case& c : cases) {
    int offset = 12345;
    ASSERT_TRUE(LookUpZoneName(c.name, offset)) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
  int offset = 0;
  EXPECT_FALSE(LookUpZoneName("", offset));
  EXPECT_FALSE(LookUpZoneName("GMT1", offset));
}

}  // namespace
}  // namespace kelpie
