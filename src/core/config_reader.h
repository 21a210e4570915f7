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

/// Builds the identification texts, then reads the configuration file.
/// 1 on success, 0 when the file cannot be opened.
[[nodiscard]] int ReadConfiguration(Gateway& gateway, const std::string& path = "kelpie.cfg");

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
