#include "fidonet_input/message_text.h"

namespace kelpie {
namespace {

bool IsTrailerLine(std::string_view line) {
  bool tear = line.starts_with("---") && (line.size() == 3 || line[3] != '-');
  return tear || line.starts_with("SEEN-BY:");
}

// After a full piece of a line: its CR (behind any LF bytes) is taken too,
// so a line that just fills the buffer is not followed by an empty one.
void TakeLineEnd(std::FILE* stream) {
  int c;
  while ((c = std::getc(stream)) == '\n') {
  }
  if (c != '\r' && c != EOF) std::ungetc(c, stream);
}

void SkipRestOfText(std::FILE* stream) {
  int c;
  while ((c = std::getc(stream)) != EOF && c != '\0') {
  }
}

}  // namespace

int ReadBodyLine(std::FILE* stream, bool keepAll, std::string& line) {
  line.clear();
  const std::size_t limit = kTextLineCapacity - 1;
  for (;;) {
    if (line.size() >= limit) {  // a piece of an over-long line
      TakeLineEnd(stream);
      break;
    }
    int c = std::getc(stream);
    if (c == EOF || c == '\0') {
      if (line.empty()) return 0;
      // The text's last line ended without its CR: it is still part of the
      // message. The NUL goes back, so the next call ends the body.
      if (c == '\0') std::ungetc(c, stream);
      break;
    }
    if (c == '\r') break;
    if (c == '\n') continue;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line[0] == '\x01') {
    line.clear();
    return 1;
  }
  if (keepAll) return 1;
  if (IsTrailerLine(line)) {
    line.clear();
    SkipRestOfText(stream);
    return 0;
  }
  return 1;
}

void WriteWrapped(std::FILE* out, std::string_view line, int width) {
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
      std::fwrite(line.data(), 1, cut, out);
      std::fputc('\n', out);
      line.remove_prefix(atBlank ? cut + 1 : cut);
    }
  }
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

}  // namespace kelpie
