// The body of a FidoNet message on its way into an RFC mail or a news
// article: reading body lines and breaking them to the line width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/line_reader.h"

namespace kelpie {

/// Capacity of the text-line buffer of the conversions (terminator
/// included): a line holds at most 16383 bytes (piece_rules::kFidoTextLine).
inline constexpr std::size_t kTextLineCapacity = 16384;

/// Reads the next body line of a FidoNet text into `line`: bytes up to CR,
/// LF bytes dropped. True when `line` holds a line to write, false when
/// the body has ended: at the NUL or at the end of the input. The last
/// line of a text need not end with CR: a partial line before the NUL or
/// the end of the input is returned as a line of its own, and the next
/// call ends the body. A kludge line (0x01 first) comes back empty. With
/// `keepAll` off (echomail) a tear line ("---" not followed by "-") or a
/// "SEEN-BY:" line ends the body: the rest of the text is skipped up to its
/// NUL. A line longer than 16383 bytes comes back in pieces of 16383
/// bytes, so no byte of it is lost.
[[nodiscard]] bool ReadBodyLine(LineReader& text, bool keepAll, std::string& line);

/// Appends `line` to `out` broken to `width` bytes, every piece followed by
/// LF. A piece ends at the last blank within the width (the blank is
/// dropped) or, when there is none, after `width` bytes (nothing dropped).
/// A width below 1 appends the line whole.
void AppendWrapped(std::string& out, std::string_view line, int width);

}  // namespace kelpie
