// The tokens of a kelpie.cfg value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpie {

/// Reads the next token of `text` from `position` into `token` (blanks and
/// tabs skipped, double quotes group blanks, bytes < 32 or >= 128 dropped).
/// Returns the position after the token.
std::size_t NextToken(std::string_view text, std::size_t position, std::string& token);

}  // namespace kelpie
