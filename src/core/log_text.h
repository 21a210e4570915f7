// Text from outside in log lines.
//
// A sender must not be able to write lines into the log, move the cursor of
// the sysop's terminal or fill the log. Every control byte (below 32, and
// 127) of a log line is shown escaped as "\x" and two lower-case hex digits
// (ESC becomes "\x1b"); the Log writer does this for the whole line, except
// for the line feeds its own format puts first (the banner and the summary
// begin with an empty line). A text from outside (a recipient, a name, a
// subject, a file name) is also passed through LogText(), which cuts it at
// 200 characters and marks the cut with "...".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpie {

/// Characters of an outside text kept in a log line.
inline constexpr std::size_t kLogTextLimit = 200;

/// The text with every control byte shown as "\xHH".
std::string EscapeControlBytes(std::string_view text);

/// The text escaped and, when longer than 200 characters, cut there with
/// "..." after it (an escape is never cut in two).
std::string LogText(std::string_view text);

}  // namespace kelpie
