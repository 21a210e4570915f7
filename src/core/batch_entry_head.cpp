/*
 * Prints the head line of a batch entry and parses it byte by byte from a stdio stream. The parser
 * accepts loose spacing and a sign, but notes along the way whether spacing, sign and line end fit
 * the printed form. A mismatch returns at once with kNoEntry, and the bytes read up to then stay
 * consumed.
 */
#include "core/batch_entry_head.h"

#include <string_view>

#include "core/text.h"

namespace kelpie {
namespace {

// Skips white space; true when it was exactly one blank.
bool SkipOneBlank(std::FILE* file) {
  int c = 0;
  std::size_t skipped = 0;
  bool blanks = true;
  // A tab or a second blank is still skipped, but makes the result false, as does no white space
  // at all.
  for (; (c = std::getc(file)) != EOF && IsFormatSpace(c); ++skipped) blanks = blanks && c == ' ';
  if (c != EOF) std::ungetc(c, file);
  return skipped == 1 && blanks;
}

}  // namespace

std::string EntryHeadText(std::size_t length) {
  return "#! rnews " + std::to_string(length) + "\n";
}

bool IsFormatSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SkipFormatSpace(std::FILE* file) {
  int c = 0;
  while ((c = std::getc(file)) != EOF && IsFormatSpace(c)) {
  }
  if (c != EOF) std::ungetc(c, file);
}

EntryHead ReadEntryHead(std::FILE* file) {
  EntryHead head;
  if (std::getc(file) != '#' || std::getc(file) != '!') return head;
  bool written = SkipOneBlank(file);
  for (char expected : std::string_view("rnews"))
    if (std::getc(file) != expected) return head;
  // SkipOneBlank stands first in the condition so that it runs, and moves the stream, even when
  // written is already false.
  written = SkipOneBlank(file) && written;
  int c = std::getc(file);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    written = false;
    c = std::getc(file);
  }
  if (c == EOF || c < '0' || c > '9') return head;
  bool tooLarge = false;
  long long value = 0;
  std::size_t digits = 0;
  for (; c != EOF && c >= '0' && c <= '9'; c = std::getc(file), ++digits) {
    if (value > kLongestBatchEntry)
      tooLarge = true;
    else
      value = value * 10 + (c - '0');
  }
  constexpr std::size_t kWordSize = std::string_view("#! rnews ").size();
  // Holds only while written is true, when each gap was one blank: "#! rnews 1234" and LF give 9 +
  // 4 + 1 = 14.
  std::size_t size = kWordSize + digits + 1;
  written = written && c == '\n' && size <= kEntryHeadLimit;
  // The byte that ended the number goes back, so that SkipFormatSpace decides whether it is white
  // space or already content.
  if (c != EOF) std::ungetc(c, file);
  SkipFormatSpace(file);
  if (tooLarge) {
    head.kind = EntryHeadKind::kTooLarge;
    return head;
  }
  head.kind = EntryHeadKind::kEntry;
  head.length = negative ? -value : value;
  head.asWritten = written;
  head.writtenSize = written ? size : 0;
  return head;
}

}  // namespace kelpie
