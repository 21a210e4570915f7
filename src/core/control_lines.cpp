/*
 * Walks a text once and, at each line start, classifies what follows and overwrites one byte so
 * that it no longer reads as control. No byte is inserted or removed, so positions in the text
 * stay valid.
 */
#include "core/control_lines.h"

#include "core/text.h"

namespace kelpie {
namespace {

constexpr char kKludge = '\x01';
constexpr char kMark = '+';

// Neutralises the line that starts at `line` (`size` bytes left in the text).
void NeutraliseLine(char* line, std::size_t size) {
  switch (ClassifyControlLine(std::string_view(line, size))) {
    case ControlLine::kNone:
      break;
    case ControlLine::kKludge:
      line[0] = '@';
      break;
    case ControlLine::kSeenBy:  // "SEEN+BY:"
    case ControlLine::kArea:    // "AREA+"
      // Index 4 is the "-" of "SEEN-BY:" and the ":" of "AREA:".
      line[4] = kMark;
      break;
    case ControlLine::kTear:    // "-+-"
    case ControlLine::kOrigin:  // " + Origin:"
      line[1] = kMark;
      break;
  }
}

}  // namespace

ControlLine ClassifyControlLine(std::string_view line) {
  if (line.empty()) return ControlLine::kNone;
  if (line[0] == kKludge) return ControlLine::kKludge;
  if (StartsWithNoCase(line, "SEEN-BY:")) return ControlLine::kSeenBy;
  if (StartsWithNoCase(line, "AREA:")) return ControlLine::kArea;
  // The size test comes first so that line[3] exists when read; "----" is not a tear line.
  if (line.starts_with("---") && (line.size() == 3 || line[3] != '-')) return ControlLine::kTear;
  if (StartsWithNoCase(line, " * Origin:")) return ControlLine::kOrigin;
  return ControlLine::kNone;
}

void NeutraliseControlLines(char* text, std::size_t size) {
  bool lineStart = true;
  for (std::size_t i = 0; i < size; ++i) {
    if (lineStart) NeutraliseLine(text + i, size - i);
    // In a CR LF pair the LF counts as a line start too, which is harmless because no control line
    // begins with LF.
    lineStart = text[i] == '\r' || text[i] == '\n';
  }
}

void NeutraliseControlLines(std::string& text) { NeutraliseControlLines(text.data(), text.size()); }

}  // namespace kelpie
