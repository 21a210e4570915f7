/*
 * Byte-level helpers that cut, trim, split, fold, compare, parse and format text. The functions
 * that take a std::string reference change the caller's string in place, while the others build a
 * new result. TextLines and SplitAt return views into the bytes they were given, so those bytes
 * must outlive the pieces and stay unchanged. Letter case is folded for ASCII only, through the
 * one-character forms in the header, so bytes from 128 up pass through folding as they are.
 */
#include "core/text.h"

#include <algorithm>

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace kelpie {

std::string CutToCapacity(std::string_view text, std::size_t capacity) {
  if (text.size() > capacity) text = text.substr(0, capacity);
  return std::string(text);
}

void CutInPlace(std::string& text, std::size_t capacity) {
  // The size test matters: resize on a shorter text would pad it with zero bytes up to the
  // capacity.
  if (text.size() > capacity) text.resize(capacity);
}

std::vector<std::string_view> TextLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final LF opens no further line: "a\n" gives one line, "a\n\nb" gives three with an empty one
  // in the middle, and an empty text gives none.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // When the text ends in the separator, `start` equals the size here and the last piece is
      // empty: "a," gives "a" and "".
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void CutAtLineEnd(std::string& text) {
  // Without a CR or LF the search returns end(), and the erase below removes nothing.
  auto end = std::find_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
  text.erase(end, text.end());
}

void StripNewline(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

std::size_t SkipSpaces(std::string_view text, std::size_t from) {
  while (from < text.size() && text[from] == ' ') ++from;
  return from;
}

void TrimTrailingSpaces(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

void UnderscoresToSpaces(std::string& text) {
  for (char& c : text)
    if (c == '_') c = ' ';
}

void CleanFileName(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where plain char is signed, bytes from 128 up would be negative and the test against 128
    // could not hold; the cast prevents that.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c >= 128) {
      text.resize(i);
      break;
    }
    if (c == '\\') text[i] = '/';
  }
}

std::string& StripHighBit(bool strip, std::string& text) {
  if (strip) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
  }
  return text;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned so that bytes from 128 up sort after ASCII, the order strcmp gives.
    unsigned char ca = static_cast<unsigned char>(ToLowerAscii(a[i]));
    unsigned char cb = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Equal over the common length, so the shorter text sorts first: "ab" comes before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

long long ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  // A blank, or one of TAB, LF, VT, FF and CR (9 to 13).
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  // Below this no digit can overflow the value.
  constexpr long long kSafe = (LLONG_MAX - 9) / 10;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // The division is reached only near the limit. With value 922337203685477580 a digit 7 still
    // fits exactly, while a digit 8 saturates. Once saturated, the value exceeds the quotient for
    // every further digit and stays there.
    if (value > kSafe && value > (LLONG_MAX - digit) / 10) {
      value = LLONG_MAX;
      // Skip the remaining digits: the value saturates.
      continue;
    }
    value = value * 10 + digit;
  }
  // A saturated negative number is -LLONG_MAX, not LLONG_MIN, so the negation cannot overflow.
  return negative ? -value : value;
}

std::string FormatArguments(const char* format, va_list args) {
  // Most texts fit a small buffer: they are formatted once.
  char small[256];
  va_list copy;
  // The measuring call uses up its argument list, so it works on a copy and `args` stays fresh for
  // a second pass.
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string out;
  // The count leaves out the terminator: 255 bytes still fit the buffer, 256 need the second pass.
  // An error (negative) or an empty result gives an empty string.
  if (needed > 0 && static_cast<std::size_t>(needed) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(needed));
  } else if (needed > 0) {
    // One byte extra for the terminator vsnprintf writes; the last resize takes it off again.
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatArguments(format, args);
  va_end(args);
  return out;
}

bool HasControlBytes(std::string_view text) {
  // Eight bytes at a time: none below 32, and none DEL (127 turned to 0).
  constexpr std::uint64_t kDel = ~std::uint64_t{0} / 255 * 127;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = LoadWord(text.data() + at);
    if (BytesBelow(word, 32) != 0 || BytesBelow(word ^ kDel, 1) != 0) return true;
  }
  // The up to seven bytes left over are tested singly by the same rule: a 20-byte text takes two
  // words and four single bytes.
  for (char c : text.substr(at)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
  }
  return false;
}

}  // namespace kelpie
