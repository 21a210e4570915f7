// Reading kelpie.cfg into the Settings and the configuration tables.
//
// Each line is a keyword, matched without regard to case against the
// beginning of the line (no separator needed), and its value. Lines are read
// at most 254 characters at a time: a longer line goes on as the next line
// and counts as one. Empty lines and lines beginning with ";" or "#" are
// comments; any other line that names no keyword is logged as
// "config: error in line (%d) '%s'" and skipped. Values longer than their
// setting's capacity are cut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/access_flags.h"

namespace kelpie {

struct Gateway;
struct Settings;

/// What reading a configuration file found, for kelpie --check: the line
/// that last set each keyword, the record lines, and the warnings, each
/// "FILE:LINE: text".
struct ConfigurationReport {
  struct Line {
    std::string keyword;  // as the table names it
    int line = 0;
    std::string value;  // the text after the keyword
  };
  std::vector<Line> lines;  // every line that named a keyword, in order
  std::vector<std::string> warnings;
  /// The line that last named `keyword`; 0 when none did.
  int LineOf(std::string_view keyword) const;
};

/// Builds the identification texts, then reads the configuration file.
/// False when the file cannot be opened (errno tells why).
///
/// Besides "config: error in line (%d) '%s'", a line the reader cannot take
/// as it stands is logged at level 0 as "config: FILE:LINE: ..." naming
/// what was taken instead: an unknown keyword (with the nearest known one),
/// a flag followed by a value (the flag is on whatever the value says), a
/// number or an address that does not parse whole, a SetAttr word, a
/// NewsBatch line for no System, an access pattern or a table address that
/// does not parse. The same texts go to `report` when one is given.
[[nodiscard]] bool ReadConfiguration(Gateway& gateway, const std::string& path = "kelpie.cfg",
                                     ConfigurationReport* report = nullptr);

/// The keyword of the table nearest to `word` (fewest letters to change,
/// without regard to case).
std::string_view NearestKeyword(std::string_view word);

/// The keywords of kelpie.cfg in the reader's fixed order.
std::vector<std::string_view> ConfigurationKeywords();

/// A setting as the reader holds it: its keyword and its value as text.
struct SettingText {
  std::string_view keyword;
  std::string value;
};
/// Every keyword that sets a value of its own (not the list keywords, not
/// those accepted without effect), in table order, with the value it holds
/// in `settings`: texts quoted, flags "on"/"off", numbers in decimal,
/// addresses in their text form, the attribute word and flag sets spelled
/// out; of PacketPassword only "set" or "unset".
std::vector<SettingText> DescribeSettings(const Settings& settings);
/// The letters of a flag set, each with a "+" ("+A +L"); "none" when empty.
std::string FlagLettersText(AccessFlags flags);

/// Builds MailerId, MailerName and TearLine from the host's release numbers.
void BuildIdentificationTexts(Gateway& gateway);

}  // namespace kelpie
