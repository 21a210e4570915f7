#include "core/dates.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/text.h"

namespace kelpie {
namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct ZoneName {
  const char* name;
  int offset;  // +-hhmm, east of UTC positive
};

// Searched in this order; the first equal name counts.
constexpr ZoneName kZoneNames[] = {
    {"GMT", 0},     {"UT", 0},      {"UTC", 0},     {"CUT", 0},     {"EST", -500},  {"EDT", -400},
    {"CST", -600},  {"CDT", -500},  {"MST", -700},  {"MDT", -600},  {"PST", -800},  {"PDT", -700},
    {"BST", 100},   {"NZST", 1200}, {"NZDT", 1300}, {"JST", 900},   {"KST", 900},   {"KDT", 1000},
    {"IST", 500},   {"EET", 200},   {"CET", 100},   {"MET", 100},   {"WET", 0},     {"NST", -330},
    {"NDT", -230},  {"AST", -400},  {"ADT", -300},  {"AKST", -900}, {"AKDT", -800}, {"HAST", -1000},
    {"HADT", -900}, {"HST", -1000}, {"SST", -1100}, {"EAST", 1000}, {"EADT", 1100}, {"CAST", 930},
    {"CADT", 1030}, {"HKT", 800},   {"WAST", 800},  {"WADT", 900},  {"IT", 330},    {"IDT", 300},
    {"MEZ", 100},   {"MESZ", 200},  {"FST", -200},  {"FDT", -100},  {"WST", -400},  {"WDT", -300},
    {"EEST", 300},  {"CEST", 200},  {"MEST", 200},  {"WEST", 100},
};

// The FidoNet date field holds at most 19 characters; an RFC date is read
// from at most 47.
constexpr std::size_t kFidoDateCapacity = 19;
constexpr std::size_t kRfcDateCapacity = 47;

bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads blank-separated fields the way the C library's scanf does with
// "%d" and "%s": a number is an optional sign and digits, a word is a run
// of non-blank bytes. Numbers saturate at the range of int. A failed read
// leaves the target as it was.
class FieldScanner {
 public:
  /// Colons in `text` are read as blanks.
  explicit FieldScanner(std::string_view text) : text_(text) {}

  bool Number(int& target) {
    SkipBlanks();
    std::size_t i = pos_;
    bool negative = false;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
    std::size_t digitsStart = i;
    long long value = 0;
    for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i)
      if (value <= INT_MAX) value = value * 10 + (text_[i] - '0');
    if (i == digitsStart) return false;
    pos_ = i;
    if (negative) value = -value;
    target = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return true;
  }

  bool Word(std::string_view& target) {
    SkipBlanks();
    std::size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    if (pos_ == start) return false;
    target = text_.substr(start, pos_ - start);
    return true;
  }

 private:
  static bool IsBlank(char c) { return IsScanSpace(c) || c == ':'; }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The fields of a date text (the words are views into it); the ones not
// read keep these values.
struct DateFields {
  int day = 0;
  std::string_view monthName;
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string_view zone;
  bool dateRead = false;  // day, month name and year were all read
};

// The position of the month name in the month list, -1 when it is none.
// The letters of a short name folded to lower case (A-Z only), as one
// number.
constexpr std::uint32_t FoldedKey(std::string_view name) {
  std::uint32_t key = 0;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    key = key << 8 | static_cast<unsigned char>(c);
  }
  return key;
}

constexpr std::array<std::uint32_t, 12> kMonthKeys = [] {
  std::array<std::uint32_t, 12> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = FoldedKey(kMonthNames[i]);
  return keys;
}();

int MonthNumber(std::string_view name) {
  if (name.size() != 3) return -1;
  const std::uint32_t key = FoldedKey(name);
  for (std::size_t i = 0; i < kMonthKeys.size(); ++i)
    if (key == kMonthKeys[i]) return static_cast<int>(i);
  return -1;
}

// Two-digit years: 70-99 are 1970-1999, 00-69 are 2000-2069.
int YearsSince1900(int year) { return (year >= 0 && year < 70) ? year + 100 : year; }

// mktime with failure detection: -1 is also a valid calendar time, so the
// day of the week (which a successful call always sets) tells them apart.
// `isDaylight` is what the fields are: -1 local clock time (the library
// decides whether daylight saving applies), 0 local standard time all year.
std::optional<std::int64_t> MakeLocalTime(std::tm& fields, int isDaylight) {
  fields.tm_isdst = isDaylight;
  fields.tm_wday = -1;
  std::time_t made = std::mktime(&fields);
  if (made == static_cast<std::time_t>(-1) && fields.tm_wday == -1) return std::nullopt;
  return static_cast<std::int64_t>(made);
}

}  // namespace

std::tm LocalTimeFields(std::int64_t calendarTime) {
  std::time_t t = static_cast<std::time_t>(calendarTime);
  std::tm fields{};
  if (localtime_r(&t, &fields) != nullptr) return fields;
  fields = std::tm{};
  fields.tm_mday = 1;
  fields.tm_year = 70;
  fields.tm_wday = 4;
  return fields;
}

namespace {

const char* DayName(const std::tm& fields) {
  return (fields.tm_wday >= 0 && fields.tm_wday < 7) ? kDayNames[fields.tm_wday] : "???";
}
const char* MonthName(const std::tm& fields) {
  return (fields.tm_mon >= 0 && fields.tm_mon < 12) ? kMonthNames[fields.tm_mon] : "???";
}

// Appends the value as printf's "%02d" writes it.
void AppendTwoDigits(std::string& out, int value) {
  if (value < 0 || value > 99) {
    out += Format("%02d", value);
    return;
  }
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

std::string FormatFields(const std::tm& fields, std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    long long year = static_cast<long long>(fields.tm_year) + 1900;
    switch (pattern[++i]) {
      case 'a':
        out += DayName(fields);
        break;
      case 'b':
        out += MonthName(fields);
        break;
      case 'd':
        AppendTwoDigits(out, fields.tm_mday);
        break;
      case 'y':
        AppendTwoDigits(out, static_cast<int>(((year % 100) + 100) % 100));
        break;
      case 'Y':
        out += std::to_string(year);
        break;
      case 'H':
        AppendTwoDigits(out, fields.tm_hour);
        break;
      case 'M':
        AppendTwoDigits(out, fields.tm_min);
        break;
      case 'S':
        AppendTwoDigits(out, fields.tm_sec);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(pattern[i]);
        break;
    }
  }
  return out;
}

// "%a, %d %b %y %H:%M:%S" followed by a blank and the zone suffix.
std::string FormatRfcFields(const std::tm& fields, std::string_view suffix) {
  // The pattern's fields one after the other, as FormatFields writes them.
  std::string out;
  out.reserve(32);
  out += DayName(fields);
  out += ", ";
  AppendTwoDigits(out, fields.tm_mday);
  out.push_back(' ');
  out += MonthName(fields);
  out.push_back(' ');
  long long year = static_cast<long long>(fields.tm_year) + 1900;
  AppendTwoDigits(out, static_cast<int>(((year % 100) + 100) % 100));
  out.push_back(' ');
  AppendTwoDigits(out, fields.tm_hour);
  out.push_back(':');
  AppendTwoDigits(out, fields.tm_min);
  out.push_back(':');
  AppendTwoDigits(out, fields.tm_sec);
  out.push_back(' ');
  out += suffix;
  return out;
}

}  // namespace

bool SetTimeZoneFromTz() {
  if (std::getenv("TZ") == nullptr) return false;
  tzset();
  return true;
}

long TimeZoneSecondsWest() {
  tzset();
  return static_cast<long>(timezone);
}

std::string ZoneSuffix() { return ZoneSuffixOf(TimeZoneSecondsWest()); }

std::string ZoneSuffixOf(long west) {
  char sign = west >= 0 ? '-' : '+';
  long hours = (west >= 0 ? west : -west) / 3600;
  std::string suffix(1, sign);
  AppendTwoDigits(suffix, static_cast<int>(hours));
  return suffix + "00";
}

std::int64_t Clock::Now() const {
  return fixed_ ? *fixed_ : static_cast<std::int64_t>(std::time(nullptr));
}

long Clock::SecondsWest() const {
  if (!secondsWest_) secondsWest_ = TimeZoneSecondsWest();
  return *secondsWest_;
}

const std::string& Clock::Suffix() const {
  if (suffix_.empty()) suffix_ = ZoneSuffixOf(SecondsWest());
  return suffix_;
}

std::string FormatLocalDate(std::int64_t calendarTime, std::string_view pattern) {
  return FormatFields(LocalTimeFields(calendarTime), pattern);
}

std::string FormatLocalTime(const Clock& clock) {
  return FormatLocalDate(clock.Now(), "%a %b %d %H:%M:%S %Y");
}

std::string FormatRfcNow(const Clock& clock) {
  const std::tm fields = LocalTimeFields(clock.Now());
  return FormatRfcFields(fields, clock.Suffix());
}

std::string FormatRfcDate(std::int64_t calendarTime) {
  return FormatRfcFields(LocalTimeFields(calendarTime), ZoneSuffix());
}

std::string FidoDateToRfc(const Clock& clock, std::string_view fidoDate) {
  std::string_view copy = fidoDate.substr(0, fidoDate.find('\0'));
  copy = copy.substr(0, kFidoDateCapacity);

  // Like scanf (over the text with its colons made blanks): the first
  // field that cannot be read ends the reading.
  FieldScanner scan(copy);
  DateFields date;
  date.dateRead = scan.Number(date.day) && scan.Word(date.monthName) && scan.Number(date.year);
  if (date.dateRead && scan.Number(date.hour)) (void)scan.Number(date.minute);
  int month = MonthNumber(date.monthName);

  if (date.dateRead && month >= 0) {
    std::tm fields{};
    fields.tm_mday = date.day;
    fields.tm_mon = month;
    fields.tm_year = YearsSince1900(date.year);
    fields.tm_hour = date.hour;
    fields.tm_min = date.minute;
    fields.tm_sec = 0;
    // The FidoNet date is the local clock time of its writer.
    if (MakeLocalTime(fields, -1)) return FormatRfcFields(fields, clock.Suffix());
  }
  return FormatRfcNow(clock);
}

std::int64_t ParseRfcDate(const Clock& clock, std::string_view text) {
  std::string_view copy = text.substr(0, text.find('\0'));
  copy = copy.substr(0, kRfcDateCapacity);
  std::size_t comma = copy.find(',');
  std::size_t start = comma == std::string_view::npos ? 0 : comma + 1;
  copy.remove_prefix(SkipSpaces(copy, start));
  const auto colons = std::count(copy.begin(), copy.end(), ':');

  // Like scanf (over the text with its colons made blanks): the first
  // field that cannot be read ends the reading.
  FieldScanner scan(copy);
  DateFields date;
  date.dateRead = scan.Number(date.day) && scan.Word(date.monthName) && scan.Number(date.year);
  if (date.dateRead && scan.Number(date.hour) && scan.Number(date.minute) &&
      (colons != 2 || scan.Number(date.second)))
    (void)scan.Word(date.zone);
  int month = MonthNumber(date.monthName);
  if (!date.dateRead || month < 0) return clock.Now();
  const std::string_view zone = date.zone;

  // The zone as +-hhmm; "+1" and "-1" are whole hours.
  long long v = 0;
  std::size_t plus = zone.find('+');
  std::size_t minus = zone.find('-');
  if (plus != std::string_view::npos || minus != std::string_view::npos) {
    if (plus != std::string_view::npos) v = ParseDecimal(zone.substr(plus));
    if (minus != std::string_view::npos) v = ParseDecimal(zone.substr(minus));
    if (v > -100 && v < 100) v *= 100;
  } else {
    if (std::optional<int> offset = LookUpZoneName(zone)) v = *offset;
  }
  long long zoneHours = v / 100;
  long long localHours = clock.SecondsWest() / 3600;

  // A year above 1900 is a full year; a smaller one counts from 1900, with
  // the two-digit years 00-69 in 2000-2069.
  int yearValue = date.year > 1900 ? date.year - 1900 : YearsSince1900(date.year);
  long long hourValue = static_cast<long long>(date.hour) - zoneHours - localHours;
  if (hourValue < INT_MIN || hourValue > INT_MAX) return clock.Now();

  std::tm fields{};
  fields.tm_mday = date.day;
  fields.tm_mon = month;
  fields.tm_year = yearValue;
  fields.tm_hour = static_cast<int>(hourValue);
  fields.tm_min = date.minute;
  fields.tm_sec = date.second;
  // The hour was moved by the standard offset, so the fields are local
  // standard time, in summer too: daylight saving must not apply again.
  std::optional<std::int64_t> made = MakeLocalTime(fields, 0);
  return made ? *made : clock.Now();
}

std::optional<int> LookUpZoneName(std::string_view name) {
  for (const ZoneName& zone : kZoneNames)
    if (EqualsNoCase(name, zone.name)) return zone.offset;
  return std::nullopt;
}

}  // namespace kelpie
