/*
 * Parses the values of the four character set settings and searches the two tables filled from
 * them. A value is checked before anything is stored, so a refused line changes nothing. Searches
 * stop at the first match, so a broad pattern hides narrower ones added after it.
 */
#include "core/charset_tables.h"

#include <fnmatch.h>

#include "core/config_tokens.h"
#include "core/settings.h"

namespace kelpie {
namespace {

constexpr std::size_t kPatternCapacity = 79;

struct PatternCharset {
  std::string pattern;
  std::optional<Charset> charset;  // none when the second word names no FidoNet set
};

// The two blank-separated words of an AreaCharset or NodeCharset line: a
// pattern and the name of a FidoNet character set.
PatternCharset PatternAndCharset(std::string_view value) {
  PatternCharset words;
  std::string name;
  // The inner call reads the pattern, and its result is where the outer call starts reading the
  // name.
  NextToken(value, NextToken(value, 0, words.pattern), name);
  words.charset = FidoCharsetByName(name);
  return words;
}

bool Matches(const FidoAddress& pattern, const FidoAddress& address) {
  const std::int16_t wanted[4] = {pattern.zone, pattern.net, pattern.node, pattern.point};
  const std::int16_t fields[4] = {address.zone, address.net, address.node, address.point};
  for (int i = 0; i < 4; ++i) {
    // The pattern 2, 240, -1, -1 accepts 2:240/17.3 at the third field, without looking at the
    // point.
    if (wanted[i] == -1) return true;  // this field and all after it match anything
    if (wanted[i] != fields[i]) return false;
  }
  return true;
}

bool PatternMatches(const std::string& pattern, std::string_view name) {
  // Without this test "*" would match a name the caller left empty.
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
  // Stores the main identifier, so "ibmpc" is kept as CP437.
  settings.FidoCharset = charset->fidoName;
  return true;
}

bool SetRfcCharset(Settings& settings, std::string_view value) {
  std::string word;
  NextToken(value, 0, word);
  std::optional<Charset> charset = MimeCharsetByName(word);
  if (!charset) return false;
  // The word is kept as written, since RfcCharsetOf resolves it again by name.
  settings.RfcCharset = word;
  return true;
}

bool AddAreaCharsetLine(CharsetTables& tables, std::string_view value) {
  auto [pattern, charset] = PatternAndCharset(value);
  if (pattern.empty() || pattern.size() > kPatternCapacity || !charset) return false;
  tables.areas.push_back({pattern, *charset});
  return true;
}

bool AddNodeCharsetLine(CharsetTables& tables, std::string_view value) {
  auto [pattern, charset] = PatternAndCharset(value);
  FidoAddress address;
  if (!charset || !ParseFidoAddressPattern(pattern, address)) return false;
  tables.nodes.push_back({address, *charset});
  return true;
}

// The pointer leads into the table's vector, so adding an area line can invalidate it.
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
