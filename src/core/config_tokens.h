// The pieces kelpie.cfg and its export files are read in: tokens of a
// value and pieces of a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelpie {

/// Reads the next token of `text` from `position` into `token` (blanks and
/// tabs skipped, double quotes group blanks, bytes < 32 or >= 128 dropped).
/// Returns the position after the token.
std::size_t NextToken(std::string_view text, std::size_t position, std::string& token);

/// Reads one piece of a text line: up to and including the next LF, or
/// `maxChars` characters, whichever comes first; when the piece is
/// `maxChars` long and the line ends right after it, its LF is taken too, so
/// a line of exactly `maxChars` characters is one piece. The rest of a
/// longer line is the next piece. The piece is cut at a NUL byte;
/// `complete` (when given) tells whether it held its line's end. False at
/// the end of the file (nothing read).
bool ReadLinePiece(std::FILE* file, std::size_t maxChars, std::string& piece, bool* complete = nullptr);

}  // namespace kelpie
