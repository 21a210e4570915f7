#include "core/control_lines.h"

#include <string_view>

#include "core/text.h"

namespace kelpie {
namespace {

constexpr char kKludge = '\x01';
constexpr char kMark = '+';

// Neutralises the line that starts at `line` (`size` bytes left in the text).
void NeutraliseLine(char* line, std::size_t size) {
  std::string_view rest(line, size);
  if (rest.empty()) return;
  if (rest[0] == kKludge) {
    line[0] = '@';
  } else if (StartsWithNoCase(rest, "SEEN-BY:")) {
    line[4] = kMark;
  } else if (StartsWithNoCase(rest, "AREA:")) {
    line[4] = kMark;
  } else if (rest.starts_with("---") && (rest.size() == 3 || rest[3] != '-')) {
    line[1] = kMark;
  } else if (StartsWithNoCase(rest, " * Origin:")) {
    line[1] = kMark;
  }
}

}  // namespace

void NeutraliseControlLines(char* text, std::size_t size) {
  bool lineStart = true;
  for (std::size_t i = 0; i < size; ++i) {
    if (lineStart) NeutraliseLine(text + i, size - i);
    lineStart = text[i] == '\r' || text[i] == '\n';
  }
}

void NeutraliseControlLines(std::string& text) { NeutraliseControlLines(text.data(), text.size()); }

}  // namespace kelpie
