// Reading kelpie.cfg into the Settings and the configuration tables.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct Gateway;

/// Builds the identification texts, then reads the configuration file.
/// 1 on success, 0 when the file cannot be opened.
[[nodiscard]] int ReadConfiguration(Gateway& gateway, const std::string& path = "kelpie.cfg");

/// Reads the next token of `text` from `position` into `token` (blanks and
/// tabs skipped, double quotes group blanks, bytes < 32 or >= 128 dropped).
/// Returns the position after the token.
std::size_t NextToken(std::string_view text, std::size_t position, std::string& token);

}  // namespace kelpie
