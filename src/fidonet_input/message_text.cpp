#include "fidonet_input/message_text.h"

namespace kelpie {
namespace {

bool IsTrailerLine(std::string_view line) {
  bool tear = line.starts_with("---") && (line.size() == 3 || line[3] != '-');
  return tear || line.starts_with("SEEN-BY:");
}

}  // namespace

bool ReadBodyLine(LineReader& text, bool keepAll, std::string& line) {
  PieceEnd end = text.Read(piece_rules::kFidoTextLine, line);
  // The text's last line may end without its CR, at the NUL or at the end
  // of the file: it is still part of the message, and the next read ends
  // the body.
  if (line.empty() && (end == PieceEnd::kEndOfInput || end == PieceEnd::kTextEnd)) return false;
  if (!line.empty() && line[0] == '\x01') {
    line.clear();
    return true;
  }
  if (keepAll) return true;
  if (IsTrailerLine(line)) {
    line.clear();
    text.SkipText();
    return false;
  }
  return true;
}

void AppendWrapped(std::string& out, std::string_view line, int width) {
  if (width >= 1) {
    const std::size_t w = static_cast<std::size_t>(width);
    while (line.size() > w) {
      std::size_t cut = w;
      bool atBlank = line[w] == ' ';
      if (!atBlank) {
        for (std::size_t p = w - 1; p >= 1; --p) {
          if (line[p] == ' ') {
            cut = p;
            atBlank = true;
            break;
          }
        }
      }
      out.append(line.data(), cut);
      out.push_back('\n');
      line.remove_prefix(atBlank ? cut + 1 : cut);
    }
  }
  out.append(line);
  out.push_back('\n');
}

}  // namespace kelpie
