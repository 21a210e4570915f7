#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/text.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

const std::regex kRfcDatePattern(
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[0-9][0-9] "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9][0-9]+00");

TEST(TimeZone, OffsetAndSuffixFollowTz) {
  struct Case {
    const char* tz;
    long secondsWest;
    const char* suffix;
  } cases[] = {
      {"EST5EDT", 18000, "-0500"},   {"GMT0", 0, "-0000"},       {"UTC0", 0, "-0000"},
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
    EXPECT_EQ(FidoDateToRfc(Clock(), c.fido), c.rfc) << c.tz << " " << c.fido;
  }
}

TEST(FidoDateToRfc, UnreadableDatesGiveTheCurrentTime) {
  TimeZoneGuard tz(std::string("UTC0"));
  Clock clock;
  clock.Set(789059045);  // Mon, 2 Jan 1995 15:04:05 GMT
  for (const char* fido :
       {"", "garbage", "xx Jan 86  02:34:56", "01 Foo 86  02:34:56", "01 Jan", "01"})
    EXPECT_EQ(FidoDateToRfc(clock, fido), "Mon, 02 Jan 95 15:04:05 -0000") << "'" << fido << "'";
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
    EXPECT_EQ(ParseRfcDate(Clock(), c.text), c.expected) << c.tz << " " << c.text;
  }
}

TEST(ParseRfcDate, UnreadableDatesGiveTheCurrentTime) {
  TimeZoneGuard tz(std::string("UTC0"));
  Clock clock;
  clock.Set(1104678245);
  for (const char* text :
       {"", "garbage", "Mon, Jan 2 1995 15:04:05 GMT", "2 Foo 1995 15:04:05 GMT", "Mon,", "2 Jan"})
    EXPECT_EQ(ParseRfcDate(clock, text), 1104678245) << text;
}

TEST(CurrentTime, TextsOfTheClock) {
  struct Case {
    const char* tz;
    std::int64_t now;
    const char* local;
    const char* rfc;
  } cases[] = {
      {"EST5EDT", 789059045, "Mon Jan 02 10:04:05 1995", "Mon, 02 Jan 95 10:04:05 -0500"},
      // Daylight time: the clock is daylight time, the suffix the standard
      // offset.
      {"EST5EDT", 804873600, "Tue Jul 04 12:00:00 1995", "Tue, 04 Jul 95 12:00:00 -0500"},
      {"CET-1CEST", 1768478400, "Thu Jan 15 13:00:00 2026", "Thu, 15 Jan 26 13:00:00 +0100"},
      {"UTC0", 2208988800, "Sun Jan 01 00:00:00 2040", "Sun, 01 Jan 40 00:00:00 -0000"},
      {"GMT0", 0, "Thu Jan 01 00:00:00 1970", "Thu, 01 Jan 70 00:00:00 -0000"},
  };
  for (const Case& c : cases) {
    TimeZoneGuard tz(std::string(c.tz));
    Clock clock;
    clock.Set(c.now);
    EXPECT_EQ(FormatLocalTime(clock), c.local) << c.tz;
    EXPECT_EQ(FormatRfcNow(clock), c.rfc) << c.tz;
  }
  // The patterns of the packed-message, SPLIT and RFC.Convert dates.
  TimeZoneGuard tz(std::string("EST5EDT"));
  // What FormatRfcNow writes reads back as the current time; in daylight
  // time one hour later, as the suffix is the standard offset.
  for (std::int64_t now : {789059045, 804873600}) {
    Clock clock;
    clock.Set(now);
    EXPECT_EQ(ParseRfcDate(clock, FormatRfcNow(clock)), now == 789059045 ? now : now + 3600);
  }
  EXPECT_EQ(FormatLocalDate(1136073598, "%d %b %y  %H:%M:%S"), "31 Dec 05  18:59:58");
  EXPECT_EQ(FormatLocalDate(1136073598, "%a, %d %b %y %H:%M:%S%%"), "Sat, 31 Dec 05 18:59:58%");

  // An unset clock is the system's.
  const std::regex localPattern(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  Clock system;
  EXPECT_TRUE(std::regex_match(FormatLocalTime(system), localPattern)) << FormatLocalTime(system);
  std::string rfc = FormatRfcNow(system);
  EXPECT_TRUE(std::regex_match(rfc, kRfcDatePattern)) << rfc;
  EXPECT_GT(system.Now(), 1766000000);
}

// The RFC date is written field by field: the same text as the pattern
// "%a, %d %b %y %H:%M:%S", a blank and the zone suffix, across years,
// seasons and zones (minutes and seconds that equal the hour included).
TEST(FormatRfcDate, IsThePatternAndTheSuffix) {
  for (const char* zone : {"UTC0", "EST5EDT", "CET-1CEST", "NZST-12NZDT"}) {
    TimeZoneGuard tz{std::string(zone)};
    for (std::int64_t t :
         {std::int64_t{0}, std::int64_t{-86399}, std::int64_t{789059045}, std::int64_t{804873600},
          std::int64_t{951825600}, std::int64_t{1136073598}, std::int64_t{1798192800},
          std::int64_t{4102444800}, std::int64_t{33134745600}, std::int64_t{3661},
          std::int64_t{1234567890}})
      EXPECT_EQ(FormatRfcDate(t), FormatLocalDate(t, "%a, %d %b %y %H:%M:%S") + " " + ZoneSuffix())
          << zone << " " << t;
  }
}

// A run's clock reads the zone offset once. Every date converted through
// it must come out as with a clock made for that one date (which reads the
// offset right where each date once asked the library again), after
// conversions of other dates in between: in zones of rules and of zone
// files (NZST-12NZDT takes its rules from posixrules; Lord Howe has half an
// hour of daylight saving, Dublin a negative one), on and around the days
// the clocks change, years 1901-2100, two and four digits, fields out of
// range.
TEST(Clock, TheZoneReadOnceGivesEveryDateAsReadEachTime) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> fido;
  for (int year : {1901, 1969, 70, 86, 99, 0, 7, 26, 38, 69, 2026, 2037, 2038, 2050, 2100})
    for (int month = 0; month < 12; ++month)
      for (int day : {1, 6, 12, 25, 26, 27, 28, 31, 0, 40})
        for (int hour : {0, 1, 2, 3, 12, 23, 25})
          fido.push_back(Format("%02d %s %02d  %02d:%02d:%02d", day, months[month], year, hour,
                                hour == 2 ? 30 : 0, 59));
  for (const char* zone :
       {"UTC0", "EST5EDT", "CET-1CEST", "NZST-12NZDT", "Europe/London", "America/St_Johns",
        "Asia/Kolkata", "Australia/Lord_Howe", "Europe/Dublin", "America/Sao_Paulo", "JST-9"}) {
    TimeZoneGuard tz{std::string(zone)};
    Clock run;
    run.Set(1798761600);
    for (const std::string& date : fido) {
      Clock once;
      once.Set(1798761600);
      const std::string rfc = FidoDateToRfc(once, date);
      ASSERT_EQ(FidoDateToRfc(run, date), rfc) << zone << " " << date;
      // The suffix is the standard offset as the library gives it now.
      ASSERT_EQ(rfc.substr(rfc.size() - 5), ZoneSuffix()) << zone << " " << date;
      Clock again;
      again.Set(1798761600);
      ASSERT_EQ(ParseRfcDate(run, rfc), ParseRfcDate(again, rfc)) << zone << " " << rfc;
      ASSERT_EQ(run.SecondsWest(), TimeZoneSecondsWest()) << zone << " " << date;
    }
    EXPECT_EQ(FormatRfcNow(run), FormatRfcDate(1798761600)) << zone;
    EXPECT_EQ(run.Suffix(), ZoneSuffix()) << zone;
  }
}

TEST(ZoneNames, TableLookUp) {
  struct Case {
    const char* name;
    int offset;
  } cases[] = {{"GMT", 0},    {"est", -500}, {"NST", -330}, {"CAST", 930},
               {"Mesz", 200}, {"WEST", 100}, {"NZDT", 1300}};
  for (const Case& c : cases) {
    EXPECT_EQ(LookUpZoneName(c.name), c.offset) << c.name;
  }
  EXPECT_EQ(LookUpZoneName(""), std::nullopt);
  EXPECT_EQ(LookUpZoneName("GMT1"), std::nullopt);
}

}  // namespace
}  // namespace kelpie
