/*
 * Reads a configuration file line by line into the settings and tables of a Gateway, driven by one
 * constant table that ties each keyword to a setting or a handler. A line's keyword is matched,
 * its value applied and only then checked, because the warnings quote what was actually taken. A
 * line that draws a warning never ends the read; only a file that cannot be opened makes it fail.
 * The same table feeds the description of the settings, the keyword list and the spelling
 * suggestion, so a setting filled by a handler also needs its own branch in DescribeSettings.
 */
#include "core/config_reader.h"

#include <algorithm>
#include <climits>

#include "core/charset_tables.h"
#include "core/config_tables.h"
#include "core/config_tokens.h"
#include "core/fido_address.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log_text.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/os_version.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

// Selects how ApplyKeyword treats the text after the keyword: kToken takes one token, kRest the
// remaining line, and kAppend adds that remainder to the present text. kRecord and kSpecial both
// go to a handler.
enum class ValueType { kToken, kFlag, kNumber, kAddress, kRest, kAppend, kRecord, kSpecial };

// Lives for one ReadConfiguration call and is passed to every handler. It refers to the caller's
// Gateway, so it must not outlive it.
struct ReadContext {
  Gateway& gateway;
  // Where the ".exp" export files of System lines are read from.
  std::string exportDirectory;
};

using LineHandler = void (*)(ReadContext&, std::string_view value);

// One keyword of kelpie.cfg. A keyword without a target is accepted and has
// no effect.
struct Keyword {
  // The targets are pointers to members, so the table can be constant and serve whichever Settings
  // object is being read or described. At most one target is set in an entry; capacity matters
  // only beside text.
  const char* name;
  ValueType type;
  std::string Settings::*text = nullptr;
  std::size_t capacity = 0;
  int Settings::*flag = nullptr;
  std::int32_t Settings::*number = nullptr;
  FidoAddress Settings::*address = nullptr;
  LineHandler handler = nullptr;
};

// This and the builders below fill Keyword by position, so a member inserted or moved in the
// struct has to be followed in each of them.
constexpr Keyword Token(const char* name, std::string Settings::*text, std::size_t capacity) {
  return Keyword{name, ValueType::kToken, text, capacity};
}
constexpr Keyword Rest(const char* name, std::string Settings::*text, std::size_t capacity) {
  return Keyword{name, ValueType::kRest, text, capacity};
}
constexpr Keyword Append(const char* name, std::string Settings::*text, std::size_t capacity) {
  return Keyword{name, ValueType::kAppend, text, capacity};
}
constexpr Keyword Flag(const char* name, int Settings::*flag) {
  return Keyword{name, ValueType::kFlag, nullptr, 0, flag};
}
constexpr Keyword Number(const char* name, std::int32_t Settings::*number) {
  return Keyword{name, ValueType::kNumber, nullptr, 0, nullptr, number};
}
constexpr Keyword Address(const char* name, FidoAddress Settings::*address) {
  return Keyword{name, ValueType::kAddress, nullptr, 0, nullptr, nullptr, address};
}
constexpr Keyword Record(const char* name, LineHandler handler) {
  return Keyword{name, ValueType::kRecord, nullptr, 0, nullptr, nullptr, nullptr, handler};
}
constexpr Keyword Special(const char* name, LineHandler handler) {
  return Keyword{name, ValueType::kSpecial, nullptr, 0, nullptr, nullptr, nullptr, handler};
}
// Leaves all targets null, which ApplyKeyword tests before it uses one. The line is thus
// recognised and draws no unknown-keyword warning, yet stores nothing.
constexpr Keyword Accepted(const char* name, ValueType type) { return Keyword{name, type}; }

void FidoUserLine(ReadContext& context, std::string_view value) {
  AddFidoUserLine(context.gateway.tables, context.gateway.settings, value);
}
void FidoNodeLine(ReadContext& context, std::string_view value) {
  AddFidoNodeLine(context.gateway.tables, context.gateway.settings, value);
}
// The only record handler that needs the export directory, which is derived from the path of the
// configuration file and not from the site directory as such.
void SystemLine(ReadContext& context, std::string_view value) {
  AddSystemLine(context.gateway.tables, value, context.exportDirectory);
}
// Works on systems already in the tables, so a NewsBatch line has to stand below the System line
// it refers to.
void NewsBatchLine(ReadContext& context, std::string_view value) {
  ApplyNewsBatchLine(context.gateway.tables, value);
}
void AutoSubscribeLine(ReadContext& context, std::string_view value) {
  AddAutoSubscribeLine(context.gateway.tables, value);
}
void FidoAccessLine(ReadContext& context, std::string_view value) {
  AddFidoAccessLine(context.gateway.tables, value);
}

// FidoCharset, RfcCharset, AreaCharset, NodeCharset: a name outside the
// known sets leaves the setting as it was.
void FidoCharsetLine(ReadContext& context, std::string_view value) {
  // The value still begins with the blank that followed the keyword, which is why this message and
  // the three like it have no space before %s.
  if (!SetFidoCharset(context.gateway.settings, value))
    context.gateway.log(0, "config: FidoCharset%s is no FTS-5003 character set, %s kept",
                        std::string(value).c_str(), context.gateway.settings.FidoCharset.c_str());
}
void RfcCharsetLine(ReadContext& context, std::string_view value) {
  if (!SetRfcCharset(context.gateway.settings, value))
    context.gateway.log(0, "config: RfcCharset%s is no known character set, %s kept",
                        std::string(value).c_str(), context.gateway.settings.RfcCharset.c_str());
}
void AreaCharsetLine(ReadContext& context, std::string_view value) {
  if (!AddAreaCharsetLine(context.gateway.tables.charsets, value))
    context.gateway.log(0, "config: AreaCharset%s ignored: pattern and FTS-5003 set expected",
                        std::string(value).c_str());
}
void NodeCharsetLine(ReadContext& context, std::string_view value) {
  if (!AddNodeCharsetLine(context.gateway.tables.charsets, value))
    context.gateway.log(0,
                        "config: NodeCharset%s ignored: address pattern and FTS-5003 set expected",
                        std::string(value).c_str());
}

// NewsHost host [alias]: the alias only while none is known (from -p or an
// earlier NewsHost line).
void NewsHostLine(ReadContext& context, std::string_view value) {
  Settings& settings = context.gateway.settings;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  settings.NewsHost = CutToCapacity(token, capacity::kNewsHost);
  // The host is replaced by each NewsHost line, but the alias is kept once it is set: "NewsHost a
  // x" followed by "NewsHost b y" ends with host b and alias x, if no alias was known before.
  if (settings.NewsHostAlias.empty()) {
    NextToken(value, position, token);
    settings.NewsHostAlias = CutToCapacity(token, capacity::kNewsHostAlias);
  }
}

// UnArc program arguments...: the arguments are the rest of the line after
// the blank or quote that ended the program's token.
void UnArcLine(ReadContext& context, std::string_view value) {
  Settings& settings = context.gateway.settings;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  settings.UnArcProgram = CutToCapacity(token, capacity::kWholeValue);
  // substr throws when the position lies beyond the end, so a line with nothing after the program
  // gives empty arguments instead.
  settings.UnArcArguments = CutToCapacity(
      position < value.size() ? value.substr(position) : std::string_view(), capacity::kWholeValue);
}

// The attributes a SetAttr line may name, with their bit values (FTS-0001).
struct Attribute {
  const char* name;
  std::uint16_t bit;
};
constexpr Attribute kAttributes[] = {{"Private", 0x0001},  {"Crash", 0x0002}, {"InTransit", 0x0020},
                                     {"KillSent", 0x0080}, {"Local", 0x0100}, {"Hold", 0x0200}};

// SetAttr attribute: adds the attribute's bit value once per line.
void SetAttrLine(ReadContext& context, std::string_view value) {
  // Only the first token of a line is looked at, so several attributes need several lines:
  // starting from 0, Private and then Crash give 0x0001 + 0x0002 = 0x0003. An unknown name changes
  // nothing here; CheckValue reports it.
  std::string token;
  NextToken(value, 0, token);
  for (const Attribute& attribute : kAttributes) {
    if (EqualsNoCase(token, attribute.name)) {
      std::uint16_t& attributes = context.gateway.settings.MessageAttributes;
      attributes = static_cast<std::uint16_t>(attributes + attribute.bit);
      return;
    }
  }
}

void UserFlagsLine(ReadContext& context, std::string_view value) {
  std::string token;
  // ReadFlagTokens leaves the token that ended the flags in its last argument. It is not used
  // here, whereas CheckValue takes it as the address of a FidoUser or FidoNode line.
  ReadFlagTokens(value, 0, context.gateway.settings.UserFlags, token);
}
void NodeFlagsLine(ReadContext& context, std::string_view value) {
  std::string token;
  ReadFlagTokens(value, 0, context.gateway.settings.NodeFlags, token);
}

// The keyword table in its fixed order. No keyword is the beginning of
// another one, so the first match is the only one.
constexpr Keyword kKeywords[] = {
    Record("FidoUser", FidoUserLine),
    Record("FidoNode", FidoNodeLine),
    Record("System", SystemLine),
    Accepted("Dialer", ValueType::kRecord),
    Accepted("Password", ValueType::kRecord),
    Accepted("Permission", ValueType::kRecord),
    Token("Domain", &Settings::Domain, capacity::kDomain),
    Token("Nodename", &Settings::Nodename, capacity::kNodename),
    Flag("UsePercentHack", &Settings::UsePercentHack),
    Token("MailHost", &Settings::MailHost, capacity::kMailHost),
    Special("NewsHost", NewsHostLine),
    Flag("UseFullAddr", &Settings::UseFullAddr),
    Token("Spooldir", &Settings::Spooldir, capacity::kDirectory),
    Token("Tempdir", &Settings::Tempdir, capacity::kDirectory),
    Token("HomeDir", &Settings::HomeDir, capacity::kDirectory),
    Rest("Organization", &Settings::Organization, capacity::kOrganization),
    Flag("UseOrigin", &Settings::UseOrigin),
    Address("FakeNode", &Settings::FakeNode),
    Address("ToNode", &Settings::ToNode),
    Token("ScanName", &Settings::ScanName, capacity::kScanName),
    Accepted("ScanAddr", ValueType::kAddress),
    Number("Split", &Settings::Split),
    Number("Linebreak", &Settings::Linebreak),
    Flag("StripHibit", &Settings::StripHibit),
    Flag("UseHPFS", &Settings::UseHPFS),
    Append("Origin", &Settings::Origin, capacity::kOrigin),
    Token("InMail", &Settings::InMail, capacity::kDirectory),
    Token("InNews", &Settings::InNews, capacity::kDirectory),
    Token("Outbound", &Settings::Outbound, capacity::kDirectory),
    Special("UnArc", UnArcLine),
    Accepted("DialTries", ValueType::kNumber),
    Accepted("DialTimeout", ValueType::kNumber),
    Accepted("DialDelay", ValueType::kNumber),
    Accepted("DialPrefix", ValueType::kToken),
    Token("NetmailDir", &Settings::NetmailDir, capacity::kDirectory),
    Special("SetAttr", SetAttrLine),
    Token("Encoder", &Settings::Encoder, capacity::kWholeValue),
    Rest("Uux", &Settings::Uux, capacity::kWholeValue),
    Accepted("Decoder", ValueType::kRest),
    Rest("Attachdir", &Settings::Attachdir, capacity::kDirectory),
    Flag("KillSent", &Settings::KillSent),
    Record("NewsBatch", NewsBatchLine),
    Accepted("NetScan", ValueType::kRecord),
    Flag("UseRfcDupeCheck", &Settings::UseRfcDupeCheck),
    Special("UserFlags", UserFlagsLine),
    Special("NodeFlags", NodeFlagsLine),
    Flag("UseMailLog", &Settings::UseMailLog),
    Flag("UseNewsLog", &Settings::UseNewsLog),
    // Before AutoSubscribe: a keyword matches the start of a line.
    Number("AutoSubscribeLimit", &Settings::AutoSubscribeLimit),
    Record("AutoSubscribe", AutoSubscribeLine),
    Record("FidoAccess", FidoAccessLine),
    Number("LimitedSize", &Settings::LimitedSize),
    Flag("UseFidonetOrg", &Settings::UseFidonetOrg),
    Token("PacketPassword", &Settings::PacketPassword, capacity::kPacketPassword),
    Number("MaxPacketSize", &Settings::MaxPacketSize),
    Number("MaxBatchSize", &Settings::MaxBatchSize),
    Number("MaxArticleSize", &Settings::MaxArticleSize),
    Number("MaxFailedRuns", &Settings::MaxFailedRuns),
    Special("FidoCharset", FidoCharsetLine),
    Special("RfcCharset", RfcCharsetLine),
    Record("AreaCharset", AreaCharsetLine),
    Record("NodeCharset", NodeCharsetLine),
    Accepted("xxxxxx", ValueType::kFlag),
};

// The result is at most text.size(), so callers can hand it to substr even for an empty or wholly
// blank value.
std::size_t SkipBlanksAndTabs(std::string_view text, std::size_t position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  return position;
}

// Keeps an oversized number at the nearest limit instead of letting it wrap: 3000000000 is stored
// as 2147483647.
std::int32_t ClampToInt32(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Stores one line's value and reports nothing about a malformed one; CheckValue does that
// afterwards. Apart from kAppend and the handlers, a repeated keyword simply overwrites what the
// earlier line stored.
void ApplyKeyword(ReadContext& context, const Keyword& keyword, std::string_view value) {
  Settings& settings = context.gateway.settings;
  std::string token;
  switch (keyword.type) {
    case ValueType::kToken:
      if (!keyword.text) return;
      NextToken(value, 0, token);
      settings.*keyword.text = CutToCapacity(token, keyword.capacity);
      return;
    case ValueType::kFlag:
      // Naming the keyword is what turns it on. The value is not read, so "UseOrigin no" also
      // gives 1, and no line can set a flag back to 0.
      if (keyword.flag) settings.*keyword.flag = 1;
      return;
    case ValueType::kNumber:
      if (!keyword.number) return;
      NextToken(value, 0, token);
      settings.*keyword.number = ClampToInt32(ParseDecimal(token));
      return;
    case ValueType::kAddress:
      if (!keyword.address) return;
      NextToken(value, 0, token);
      (void)ParseFidoAddress(token, settings.*keyword.address);  // not an address: unchanged
      return;
    case ValueType::kRest:
      // Only the leading blanks go; blanks inside the text stay, which a kToken keyword could not
      // keep without quoting.
      if (keyword.text)
        settings.*keyword.text =
            CutToCapacity(value.substr(SkipBlanksAndTabs(value, 0)), keyword.capacity);
      return;
    case ValueType::kAppend:
      // Successive lines are joined with nothing between them, as the blanks before each value are
      // removed: "Origin My" and "Origin Site" add "MySite". The cut comes after the append, so
      // the capacity bounds the joined text and not each piece.
      if (!keyword.text) return;
      (settings.*keyword.text).append(value.substr(SkipBlanksAndTabs(value, 0)));
      CutInPlace(settings.*keyword.text, keyword.capacity);
      return;
    case ValueType::kRecord:
    case ValueType::kSpecial:
      if (keyword.handler) keyword.handler(context, value);
      return;
  }
}

// A value shown in a warning: escaped, and cut so that the line stays short.
std::string Shown(std::string_view text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return LogText(text);
  // The cut is made before escaping, so the limit counts characters of the file and an escape
  // sequence is never split; the escaped text itself may be longer than 60.
  return LogText(text.substr(0, kShown)) + "...";
}

// Accepts an optional sign and then at least one digit, up to the end: "-12" passes, while "", "+"
// and "12k" do not.
bool IsWholeNumber(std::string_view token) {
  std::size_t start = !token.empty() && (token[0] == '+' || token[0] == '-') ? 1 : 0;
  if (start == token.size()) return false;
  for (char c : token.substr(start))
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsBlank(std::string_view text) { return SkipBlanksAndTabs(text, 0) == text.size(); }

// What a line's value gave that it does not say as it stands: each text
// names the keyword, the value and what was taken instead. Called after the
// value was applied, so the settings and tables hold what was taken.
std::vector<std::string> CheckValue(ReadContext& context, const Keyword& keyword,
                                    std::string_view value) {
  // Only reads the settings and tables. An empty result means that there is nothing to warn about,
  // which is also the answer for number and address keywords without a target.
  std::vector<std::string> problems;
  const Settings& settings = context.gateway.settings;
  const ConfigTables& tables = context.gateway.tables;
  std::string name = keyword.name;
  std::string token;
  NextToken(value, 0, token);
  std::string shown = Shown(value.substr(SkipBlanksAndTabs(value, 0)));
  switch (keyword.type) {
    case ValueType::kFlag:
      if (!IsBlank(value))
        problems.push_back(name + " takes no value: '" + shown + "' is ignored and " + name +
                           " is on (leave the line out to keep it off)");
      return problems;
    case ValueType::kNumber:
      if (!keyword.number) return problems;
      // An empty token is told apart from a malformed one, whose message shows the number that was
      // really stored, since ParseDecimal may have used part of the text.
      if (token.empty())
        problems.push_back(name + " has no number: taken as 0");
      else if (!IsWholeNumber(token))
        problems.push_back(Format("%s '%s' is not a number: taken as %d", name.c_str(),
                                  Shown(token).c_str(),
                                  static_cast<int>(settings.*keyword.number)));
      return problems;
    case ValueType::kAddress:
      if (!keyword.address) return problems;
      // This form is stricter than the parser: an address can be readable and still not be written
      // in full, and then it is taken with a warning.
      if (IsWellFormedFidoAddress(token, FidoAddressForm::kFull)) return problems;
      {
        // ApplyKeyword dropped the parser's verdict, so the token is parsed once more, into a
        // scratch address that leaves the setting alone. The verdict decides between "taken as"
        // and "stays", both followed by the setting's present value.
        FidoAddress scratch;
        bool read = ParseFidoAddress(token, scratch);
        problems.push_back(
            name + " '" + Shown(token) + "' is not a FidoNet address zone:net/node.point: " +
            (read ? "taken as " : name + " stays ") + FormatFidoAddress(settings.*keyword.address));
      }
      return problems;
    default:
      break;
  }
  // The remaining checks go by keyword name, because the handlers share one signature without a
  // result and cannot say what they ignored.
  if (name == "SetAttr") {
    bool known = false;
    for (const Attribute& attribute : kAttributes)
      if (EqualsNoCase(token, attribute.name)) known = true;
    if (!known)
      problems.push_back("SetAttr '" + Shown(token) +
                         "' is no attribute (Private, Crash, InTransit, KillSent, Local, Hold): "
                         "nothing is set");
  } else if (name == "NewsBatch") {
    const SystemEntry* system = FindSystem(tables, token);
    if (!system) {
      problems.push_back("NewsBatch names '" + Shown(token) +
                         "', which no System line before it names: the line has no effect");
      return problems;
    }
    // Scanning starts again from the first token, the system name. The three further calls then
    // leave the fourth token, the mode, in token.
    std::size_t position = NextToken(value, 0, token);
    for (int skipped = 0; skipped < 3; ++skipped) position = NextToken(value, position, token);
    if (!EqualsNoCase(token, "Single") && !EqualsNoCase(token, "Batch") &&
        !EqualsNoCase(token, "Compress")) {
      constexpr const char* kModes[] = {"Single", "Batch", "Compress"};
      // batchMode indexes kModes below, so a number outside 0 to 2 is shown as Single instead of
      // reading past the array.
      int mode = system->batchMode >= 0 && system->batchMode <= 2 ? system->batchMode : 0;
      problems.push_back("NewsBatch mode '" + Shown(token) +
                         "' is not Single, Batch or Compress: the mode stays " + kModes[mode]);
    }
  } else if (name == "FidoAccess") {
    std::size_t position = NextToken(value, 0, token);
    // Runs until NextToken yields an empty token. The first token is not checked, flags beginning
    // with + or - are passed over, and each remaining token that is no pattern gets a warning of
    // its own.
    while (!token.empty()) {
      if (token[0] != '+' && token[0] != '-' &&
          !IsWellFormedFidoAddress(token, FidoAddressForm::kPattern))
        problems.push_back("FidoAccess '" + Shown(token) +
                           "' is not an address pattern zone:net/node.point (* for any): it is "
                           "ignored");
      position = NextToken(value, position, token);
    }
  } else if (name == "FidoUser" || name == "FidoNode") {
    // The address is the first token after the name (and the FidoNet name)
    // and the flags.
    std::size_t position = NextToken(value, 0, token);
    // A FidoUser line has two names before the flags and a FidoNode line has one, so one more
    // token is skipped for the former.
    if (name == "FidoUser") position = NextToken(value, position, token);
    // The flags are read only to get past them to the address; they land in a local variable so
    // that the stored ones stay as they are.
    AccessFlags ignored = 0;
    ReadFlagTokens(value, position, ignored, token);
    if (!token.empty() && !IsWellFormedFidoAddress(token, FidoAddressForm::kPartial)) {
      // back() is the entry this very line added, which holds only while the check follows
      // directly on ApplyKeyword. It also requires that the table is not empty.
      FidoAddress taken =
          name == "FidoUser" ? tables.fidoUsers.back().address : tables.fidoNodes.back().address;
      problems.push_back(name + " address '" + Shown(token) +
                         "' is not a FidoNet address: taken as " + FormatFidoAddress(taken));
    }
  }
  return problems;
}

// Compares the start of the line without regard to case and asks for no separator after the
// keyword, so "split100" matches Split and leaves "100" as the value. Null means that no keyword
// fits.
const Keyword* MatchKeyword(std::string_view line) {
  for (const Keyword& keyword : kKeywords)
    if (StartsWithNoCase(line, keyword.name)) return &keyword;
  return nullptr;
}

// "site/kelpie.cfg" gives "site" and "/kelpie.cfg" gives "/", where cutting at the slash would
// leave nothing. A bare file name gives an empty string.
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Lists the set letters in alphabetical order, for example "+A +C", and gives "none" when no
// letter from A to Z is set.
std::string FlagLettersText(AccessFlags flags) {
  std::string text;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!HasFlagLetter(letter, flags)) continue;
    if (!text.empty()) text.push_back(' ');
    text.push_back('+');
    text.push_back(letter);
  }
  return text.empty() ? "none" : text;
}

// Walks the keyword table, so the result follows its order. Each entry is rendered by the target
// it has, and the keywords served by handlers are told apart by name.
std::vector<SettingText> DescribeSettings(const Settings& settings) {
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  std::vector<SettingText> described;
  for (const Keyword& keyword : kKeywords) {
    std::string_view name = keyword.name;
    std::string value;
    // Has to come before the general text branch: PacketPassword is an ordinary text setting in
    // the table, and that branch would print its contents.
    if (keyword.text == &Settings::PacketPassword) {
      // A password is never shown, only whether one is set.
      value = settings.PacketPassword.empty() ? "unset" : "set";
    } else if (keyword.text) {
      value = quoted(settings.*keyword.text);
    } else if (keyword.flag) {
      value = settings.*keyword.flag ? "on" : "off";
    } else if (keyword.number) {
      value = Format("%d", static_cast<int>(settings.*keyword.number));
    } else if (keyword.address) {
      value = FormatFidoAddress(settings.*keyword.address);
    } else if (name == "NewsHost") {
      value = quoted(settings.NewsHost) + ", alias " + quoted(settings.NewsHostAlias);
    } else if (name == "UnArc") {
      value = quoted(settings.UnArcProgram) + ", arguments " + quoted(settings.UnArcArguments);
    } else if (name == "SetAttr") {
      // The hexadecimal number shows the whole value, including bits that have no name in
      // kAttributes; 0x0003 appears as "0x0003 (Private Crash)".
      value = Format("0x%04x", settings.MessageAttributes);
      std::string names;
      for (const Attribute& attribute : kAttributes)
        if (settings.MessageAttributes & attribute.bit)
          names += std::string(names.empty() ? "" : " ") + attribute.name;
      if (!names.empty()) value += " (" + names + ")";
    } else if (name == "FidoCharset") {
      value = settings.FidoCharset;
    } else if (name == "RfcCharset") {
      value = settings.RfcCharset;
    } else if (name == "UserFlags") {
      value = FlagLettersText(settings.UserFlags);
    } else if (name == "NodeFlags") {
      value = FlagLettersText(settings.NodeFlags);
    } else {
      continue;  // a list keyword, or one without effect
    }
    described.push_back({name, std::move(value)});
  }
  return described;
}

// The views point at string literals in the constant table, so they stay valid for the whole run.
// Keywords that are accepted without effect are included.
std::vector<std::string_view> ConfigurationKeywords() {
  std::vector<std::string_view> names;
  for (const Keyword& keyword : kKeywords) names.emplace_back(keyword.name);
  return names;
}

// With program version 0.32 on system version 6.1, MailerId becomes "kelpie-032-OS/2-61" and
// MailerName "kelpie 0.32 (OS/2 6.1)". TearLine is built from MailerName and so has to come last.
void BuildIdentificationTexts(Gateway& gateway) {
  OsVersion version = QueryOsVersion();
  Settings& settings = gateway.settings;
  settings.MailerId =
      Format("kelpie-%d%02d-OS/2-%d%d", kVersionMajor, kVersionMinor, version.major, version.minor);
  settings.MailerName = Format("kelpie %d.%02d (OS/2 %d.%d)", kVersionMajor, kVersionMinor,
                               version.major, version.minor);
  settings.TearLine = "--- " + settings.MailerName;
}

// Goes on to the end so that the last line with the keyword wins. Lines are counted from 1, which
// leaves 0 to mean that the keyword was not found. The comparison is exact and expects the table's
// spelling, whatever case the file used.
int ConfigurationReport::LineOf(std::string_view keyword) const {
  int found = 0;
  for (const Line& line : lines)
    if (line.keyword == keyword) found = line.line;
  return found;
}

std::string_view NearestKeyword(std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::string_view best;
  // The largest possible size_t, so the first keyword compared always becomes the best so far.
  std::size_t bestDistance = static_cast<std::size_t>(-1);
  for (const Keyword& keyword : kKeywords) {
    std::string_view name = keyword.name;
    if (name == "xxxxxx") continue;
    // Levenshtein distance over one row.
    std::vector<std::size_t> row(name.size() + 1);
    // Before any letter of the word is used, reaching the first j letters of the name costs j
    // insertions.
    for (std::size_t j = 0; j <= name.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= word.size(); ++i) {
      // Updating in place overwrites the previous row, so its value one column to the left is
      // carried in diagonal. For "Splt" against "Split" the row is 2 1 0 1 2 3 after "Sp" and 4 3
      // 2 1 1 1 at the end, which makes the distance 1.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= name.size(); ++j) {
        std::size_t above = row[j];
        std::size_t change = diagonal + (lower(word[i - 1]) == lower(name[j - 1]) ? 0 : 1);
        // Takes the cheapest of changing or keeping the letter, dropping one from the word, and
        // inserting one from the name.
        row[j] = std::min({change, above + 1, row[j - 1] + 1});
        diagonal = above;
      }
    }
    // The strict comparison keeps the earlier keyword of the table when two are equally near.
    if (row[name.size()] < bestDistance) {
      bestDistance = row[name.size()];
      best = name;
    }
  }
  return best;
}

// False means that the file was not opened; unknown keywords and bad values still give true. The
// identification texts are built first, so they are set even then. The report may be null and is
// only added to, never cleared.
bool ReadConfiguration(Gateway& gateway, const std::string& path, ConfigurationReport* report) {
  BuildIdentificationTexts(gateway);
  // A regular file of a bounded size only (a FIFO would wait, a link to
  // /dev/zero read, for ever); otherwise as a missing file.
  constexpr std::int64_t kConfigFileLimit = 16 << 20;
  RegularFile opened = OpenRegularFile(path, kConfigFileLimit);
  if (opened.status != RegularFileStatus::kOpened) {
    // A missing file is left to the caller to report through the false result; the other problems
    // are logged here because that result cannot tell them apart.
    if (opened.status != RegularFileStatus::kMissing)
      gateway.log(0, "config: %s %s", path.c_str(),
                  RegularFileProblem(opened.status, kConfigFileLimit, opened.error).c_str());
    return false;
  }
  FileHandle file = std::move(opened.file);
  ReadContext context{gateway, DirectoryOf(path)};
  // The reader works on the handle that file owns, so file has to stay alive until the loop is
  // done.
  LineReader reader(file.get());
  std::string line;
  int lineNumber = 0;
  while (reader.ReadPiece(piece_rules::kConfigLine, line)) {
    // Counted before comments and empty lines are skipped, so that the numbers in warnings include
    // them.
    ++lineNumber;
    CutAtLineEnd(line);
    // The comment sign must be the very first character; a ";" after a blank is no comment and
    // ends up in the warning about a leading blank.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Sends one text to both the log and the report, prefixed as path:line. It is logged through
    // "%s" so that a percent sign taken from the file is not read as a format, and moved into the
    // report only after that.
    auto warn = [&](const std::string& text) {
      std::string warning = Format("%s:%d: ", path.c_str(), lineNumber) + text;
      gateway.log(0, "config: %s", warning.c_str());
      if (report) report->warnings.push_back(std::move(warning));
    };
    const Keyword* keyword = MatchKeyword(line);
    if (!keyword) {
      gateway.log(0, "config: error in line (%d) '%s'", lineNumber, line.c_str());
      // Without a blank or tab the search gives npos, and substr then takes the whole line as the
      // word. A blank in the first place gives an empty word.
      std::size_t wordEnd = line.find_first_of(" \t");
      std::string word = line.substr(0, wordEnd);
      if (word.empty())
        warn("a line beginning with a blank names no keyword: skipped");
      else
        warn("unknown keyword '" + Shown(word) + "' (the nearest is " +
             std::string(NearestKeyword(word)) + "): the line is skipped");
      continue;
    }
    // The value is a view into line, with any leading blank kept, and the next ReadPiece
    // overwrites that buffer. The report therefore stores a copy below.
    std::string_view value = std::string_view(line).substr(std::string_view(keyword->name).size());
    ApplyKeyword(context, *keyword, value);
    for (const std::string& text : CheckValue(context, *keyword, value)) warn(text);
    // Every line with a known keyword is recorded, even if its value drew a warning or the keyword
    // has no effect; LineOf searches these entries.
    if (report) report->lines.push_back({keyword->name, lineNumber, std::string(value)});
  }
  return true;
}

}  // namespace kelpie
