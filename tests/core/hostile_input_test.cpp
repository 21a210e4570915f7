// Texts from outside (option values, TZ, date headers) that must neither
// crash nor read or write out of bounds; run under the sanitizers.
#include <gtest/gtest.h>

#include <regex>

#include "core/command_line.h"
#include "core/dates.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// Texts shared by the tests below: empty, bare separators, control and high bytes, numbers at and
// far beyond the 32-bit limits, and runs of 10000 characters. One holds a NUL, which the tests for
// TZ values and arguments skip, since a C string could not carry it.
std::vector<std::string> HostileTexts() {
  return {
      "",
      " ",
      ":",
      std::string(10000, ':'),
      "\x01\x7f\x80\xff",
      std::string("01 Jan\0 86 02:34", 16),
      ",,,,",
      "-",
      "+",
      "99999999999999999999 Jan 99999999999999999999 "
      "99999999999999999999:99999999999999999999:99999999999999999999 "
      "+99999999999999999999",
      "-2147483648 Dec -2147483648 -2147483648:-2147483648:-2147483648 -2147483648",
      "2147483647 Dec 2147483647 2147483647:2147483647:2147483647 +2147483647",
      "31 Dec 2147483647 23:59:59 GMT",
      "1 Jan 1 00:00:00 " + std::string(10000, '+'),
      "Mon, 2 Jan 1995 15:04:05 " + std::string(10000, 'Z'),
      std::string(10000, '9'),
      std::string(10000, 'A'),
      std::string(10000, ' ') + "2 Jan 95 15:04:05 GMT",
  };
}

// Whatever the input, FidoDateToRfc must still give a well-formed date. ParseRfcDate may refuse a
// text, so its result is dropped and only its survival counts.
TEST(HostileInput, DateTextsNeverBreakTheConversions) {
  // Checks the shape, not the value. The zone suffix is a sign, at least two digits and "00", so
  // an hour count of more than two digits also matches.
  const std::regex rfcDate(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9][0-9] "
      "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [-+][0-9][0-9]+00");
  TimeZoneGuard tz(std::string("EST5EDT"));
  // The plain text meets the start of the RFC parser; the prefixes "Mon, " and "2 Jan 95 " carry
  // it past the weekday and the date, so that later fields get the hostile part.
  for (const std::string& text : HostileTexts()) {
    std::string rfc = FidoDateToRfc(Clock(), text);
    EXPECT_TRUE(std::regex_match(rfc, rfcDate)) << rfc;
    (void)ParseRfcDate(Clock(), text);
    (void)ParseRfcDate(Clock(), "Mon, " + text);
    (void)ParseRfcDate(Clock(), "2 Jan 95 " + text);
  }
}

// A malformed TZ must still leave a usable zone: SetTimeZoneFromTz reports success for each value,
// and the formatted times are not empty.
TEST(HostileInput, TzValuesNeverBreakTheDates) {
  const std::regex suffix("[-+][0-9][0-9]+00");
  std::vector<std::string> zones = HostileTexts();
  zones.insert(zones.end(), {"XYZ-99:99:99", "A99999999999", "EST5EDT,M99.99.99/99,M0.0.0",
                             "<+0530>-5:30", ":not/a/zone/file", std::string(10000, 'E') + "5"});
  for (const std::string& zone : zones) {
    if (zone.find('\0') != std::string::npos) continue;  // not an environment value
    TimeZoneGuard tz(zone);
    EXPECT_TRUE(SetTimeZoneFromTz());
    EXPECT_TRUE(std::regex_match(ZoneSuffix(), suffix)) << ZoneSuffix();
    EXPECT_FALSE(FormatLocalTime(Clock()).empty());
    EXPECT_FALSE(FormatRfcNow(Clock()).empty());
    (void)FidoDateToRfc(Clock(), "01 Jan 86  02:34:56");
    (void)ParseRfcDate(Clock(), "Mon, 2 Jan 1995 15:04:05 GMT");
  }
}

// Each option gets the hostile text as its value, the empty one included. The limits are upper
// bounds on what is stored, so a refused value passes as well as a cut one.
TEST(HostileInput, OptionTextsAreCutOrRefused) {
  for (const std::string& text : HostileTexts()) {
    if (text.find('\0') != std::string::npos) continue;  // not an argument
    CommandLine cl;
    std::vector<int> classes;
    auto record = [&classes](int priorityClass) {
      classes.push_back(priorityClass);
      return false;
    };
    (void)ParseCommandLine(
        {"-s" + text, "-b" + text, "-e" + text, "-l" + text, "-p" + text, "-x" + text, "-y" + text},
        cl, record);
    EXPECT_LE(cl.systemName.size(), 15u);
    EXPECT_LE(cl.fileName.size(), 79u);
    EXPECT_LE(cl.logFileName.size(), text.size());  // a path, kept whole
    EXPECT_LE(cl.newsHostAlias.size(), 63u);
    // Of the seven options exactly one reaches the callback, and it does so once even when its
    // value is empty or no number.
    EXPECT_EQ(classes.size(), 1u);
    // A fresh object, so that nothing from the first parse shows in the message. Here the text
    // stands alone as an argument and as an option's name.
    CommandLine other;
    (void)ParseCommandLine({text, "-" + text, "/" + text}, other);
    EXPECT_LE(InvalidOptionMessage(other).size(), 27u);
  }
}

}  // namespace
}  // namespace kelpie
