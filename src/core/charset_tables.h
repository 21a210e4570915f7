// The AreaCharset and NodeCharset tables of kelpie.cfg, and the readers
// of the four character set settings (core/charset_settings tells which
// set a message has).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/charset.h"
#include "core/fido_address.h"

namespace kelpie {

struct Settings;

struct AreaCharsetEntry {
  std::string pattern;
  Charset charset;
};

struct NodeCharsetEntry {
  FidoAddress pattern;  // -1 in a field: any value
  Charset charset;
};

struct CharsetTables {
  std::vector<AreaCharsetEntry> areas;
  std::vector<NodeCharsetEntry> nodes;
};

/// Reads the value of a FidoCharset line; false (and nothing set) for an
/// identifier outside FTS-5003.
[[nodiscard]] bool SetFidoCharset(Settings& settings, std::string_view value);
/// Reads the value of an RfcCharset line; false for a name iconv does not
/// know.
[[nodiscard]] bool SetRfcCharset(Settings& settings, std::string_view value);
/// Reads "pattern identifier" of an AreaCharset line; false when it holds
/// no pattern or no known identifier.
[[nodiscard]] bool AddAreaCharsetLine(CharsetTables& tables, std::string_view value);
/// Reads "address-pattern identifier" of a NodeCharset line.
[[nodiscard]] bool AddNodeCharsetLine(CharsetTables& tables, std::string_view value);

/// The first AreaCharset entry whose pattern matches the newsgroup or the
/// area tag (shell-style, without regard to case), or null.
const Charset* FindAreaCharset(const CharsetTables& tables, std::string_view newsgroup,
                               std::string_view areaTag);
/// The first NodeCharset entry whose pattern matches the address, or null.
const Charset* FindNodeCharset(const CharsetTables& tables, const FidoAddress& address);

}  // namespace kelpie
