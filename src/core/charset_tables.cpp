#include "core/charset_tables.h"

#include <fnmatch.h>

#include "core/config_tokens.h"
#include "core/settings.h"

namespace kelpie {
namespace {

constexpr std::size_t kPatternCapacity = 79;

// The first two blank-separated words of a value.
void TwoWords(std::string_view value, std::string& first, std::string& second) {
  std::size_t position = NextToken(value, 0, first);
  NextToken(value, position, second);
}

bool Matches(const FidoAddress& pattern, const FidoAddress& address) {
  const std::int16_t wanted[4] = {pattern.zone, pattern.net, pattern.node, pattern.point};
  const std::int16_t fields[4] = {address.zone, address.net, address.node, address.point};
  for (int i = 0; i < 4; ++i) {
    if (wanted[i] == -1) return true;  // this field and all after it match anything
    if (wanted[i] != fields[i]) return false;
  }
  return true;
}

bool PatternMatches(const std::string& pattern, std::string_view name) {
  if (name.empty()) return false;
  std::string text(name);
  return fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace

bool SetFidoCharset(Settings& settings, std::string_view value) {
  std::string word;
  NextToken(value, 0, word);
  std::optional<Charset> charset = FidoCharsetByName(word);
  if (!charset) return false;
  settings.FidoCharset = charset->fidoName;
  return true;
}

bool SetRfcCharset(Settings& settings, std::string_view value) {
  std::string word;
  NextToken(value, 0, word);
  std::optional<Charset> charset = MimeCharsetByName(word);
  if (!charset) return false;
  settings.RfcCharset = word;
  return true;
}

bool AddAreaCharsetLine(CharsetTables& tables, std::string_view value) {
  std::string pattern;
  std::string name;
  TwoWords(value, pattern, name);
  std::optional<Charset> charset = FidoCharsetByName(name);
  if (pattern.empty() || pattern.size() > kPatternCapacity || !charset) return false;
  tables.areas.push_back({pattern, *charset});
  return true;
}

bool AddNodeCharsetLine(CharsetTables& tables, std::string_view value) {
  std::string pattern;
  std::string name;
  TwoWords(value, pattern, name);
  std::optional<Charset> charset = FidoCharsetByName(name);
  FidoAddress address;
  if (!charset || !ParseFidoAddressPattern(pattern, address)) return false;
  tables.nodes.push_back({address, *charset});
  return true;
}

const Charset* FindAreaCharset(const CharsetTables& tables, std::string_view newsgroup,
                               std::string_view areaTag) {
  for (const AreaCharsetEntry& entry : tables.areas)
    if (PatternMatches(entry.pattern, newsgroup) || PatternMatches(entry.pattern, areaTag))
      return &entry.charset;
  return nullptr;
}

const Charset* FindNodeCharset(const CharsetTables& tables, const FidoAddress& address) {
  for (const NodeCharsetEntry& entry : tables.nodes)
    if (Matches(entry.pattern, address)) return &entry.charset;
  return nullptr;
}

}  // namespace kelpie
