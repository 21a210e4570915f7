#include "core/config_reader.h"

#include <climits>

#include "core/config_tables.h"
#include "core/config_tokens.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/os_version.h"

namespace kelpie {
namespace {

enum class ValueType { kToken, kFlag, kNumber, kAddress, kRest, kAppend, kRecord, kSpecial };

struct ReadContext {
  Gateway& gateway;
  // Where the ".exp" export files of System lines are read from.
  std::string exportDirectory;
};

using LineHandler = void (*)(ReadContext&, std::string_view value);

// One keyword of kelpie.cfg. A keyword without a target is accepted and has
// no effect.
struct Keyword {
  const char* name;
  ValueType type;
  std::string Settings::*text = nullptr;
  std::size_t capacity = 0;
  int Settings::*flag = nullptr;
  std::int32_t Settings::*number = nullptr;
  FidoAddress Settings::*address = nullptr;
  LineHandler handler = nullptr;
};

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
constexpr Keyword Accepted(const char* name, ValueType type) { return Keyword{name, type}; }

void FidoUserLine(ReadContext& context, std::string_view value) {
  AddFidoUserLine(context.gateway.tables, context.gateway.settings, value);
}
void FidoNodeLine(ReadContext& context, std::string_view value) {
  AddFidoNodeLine(context.gateway.tables, context.gateway.settings, value);
}
void SystemLine(ReadContext& context, std::string_view value) {
  AddSystemLine(context.gateway.tables, value, context.exportDirectory);
}
void NewsBatchLine(ReadContext& context, std::string_view value) {
  ApplyNewsBatchLine(context.gateway.tables, value);
}
void AutoSubscribeLine(ReadContext& context, std::string_view value) {
  AddAutoSubscribeLine(context.gateway.tables, value);
}
void FidoAccessLine(ReadContext& context, std::string_view value) {
  AddFidoAccessLine(context.gateway.tables, value);
}

// NewsHost host [alias]: the alias only while none is known (from -p or an
// earlier NewsHost line).
void NewsHostLine(ReadContext& context, std::string_view value) {
  Settings& settings = context.gateway.settings;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  settings.NewsHost = CutToCapacity(token, capacity::kNewsHost);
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
    Accepted("xxxxxx", ValueType::kFlag),
};

std::size_t SkipBlanksAndTabs(std::string_view text, std::size_t position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  return position;
}

std::int32_t ClampToInt32(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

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
      if (keyword.text)
        settings.*keyword.text =
            CutToCapacity(value.substr(SkipBlanksAndTabs(value, 0)), keyword.capacity);
      return;
    case ValueType::kAppend:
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

const Keyword* MatchKeyword(std::string_view line) {
  for (const Keyword& keyword : kKeywords)
    if (StartsWithNoCase(line, keyword.name)) return &keyword;
  return nullptr;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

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

std::vector<SettingText> DescribeSettings(const Settings& settings) {
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  std::vector<SettingText> described;
  for (const Keyword& keyword : kKeywords) {
    std::string_view name = keyword.name;
    std::string value;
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
      value = Format("0x%04x", settings.MessageAttributes);
      std::string names;
      for (const Attribute& attribute : kAttributes)
        if (settings.MessageAttributes & attribute.bit)
          names += std::string(names.empty() ? "" : " ") + attribute.name;
      if (!names.empty()) value += " (" + names + ")";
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

std::vector<std::string_view> ConfigurationKeywords() {
  std::vector<std::string_view> names;
  for (const Keyword& keyword : kKeywords) names.emplace_back(keyword.name);
  return names;
}

void BuildIdentificationTexts(Gateway& gateway) {
  OsVersion version = QueryOsVersion();
  Settings& settings = gateway.settings;
  settings.MailerId = Format("kelpie-032-OS/2-%d%d", version.major, version.minor);
  settings.MailerName = Format("kelpie 0.32 (OS/2 %d.%d)", version.major, version.minor);
  settings.TearLine = Format("--- kelpie 0.32 (OS/2 %d.%d)", version.major, version.minor);
}

int ReadConfiguration(Gateway& gateway, const std::string& path) {
  BuildIdentificationTexts(gateway);
  FileHandle file = OpenFile(path, "r");
  if (!file) return 0;
  ReadContext context{gateway, DirectoryOf(path)};
  LineReader reader(file.get());
  std::string line;
  int lineNumber = 0;
  while (reader.ReadPiece(piece_rules::kConfigLine, line)) {
    ++lineNumber;
    CutAtLineEnd(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const Keyword* keyword = MatchKeyword(line);
    if (!keyword) {
      gateway.log(0, "config: error in line (%d) '%s'", lineNumber, line.c_str());
      continue;
    }
    ApplyKeyword(context, *keyword,
                 std::string_view(line).substr(std::string_view(keyword->name).size()));
  }
  return 1;
}

}  // namespace kelpie
