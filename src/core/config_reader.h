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

namespace kelpie {

struct Gateway;

/// Builds the identification texts, then reads the configuration file.
/// 1 on success, 0 when the file cannot be opened.
[[nodiscard]] int ReadConfiguration(Gateway& gateway, const std::string& path = "kelpie.cfg");

/// Builds MailerId, MailerName and TearLine from the host's release numbers.
void BuildIdentificationTexts(Gateway& gateway);

}  // namespace kelpie
