// Text helpers shared by every reader and writer of the gateway.
//
// Texts are std::string. A record field with a capacity is cut with
// CutToCapacity() where the value is stored, so no field ever grows past
// what the file formats and peers expect.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

/// Eight bytes read as one word (any alignment).
inline std::uint64_t LoadWord(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
/// Nonzero exactly when one of the word's eight bytes is below `limit` (at
/// most 128); which bits are set says no more.
inline std::uint64_t BytesBelow(std::uint64_t word, unsigned limit) {
  constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;
  return (word - kOnes * limit) & ~word & (kOnes * 128);
}

/// Returns at most `capacity` bytes of `text` (the capacity excludes the
/// terminator the original fixed fields had).
std::string CutToCapacity(std::string_view text, std::size_t capacity);
/// The text up to its first zero byte, as printf's "%s" writes it.
inline std::string_view CutAtNul(std::string_view text) { return text.substr(0, text.find('\0')); }
/// Cuts `text` in place to at most `capacity` bytes.
void CutInPlace(std::string& text, std::size_t capacity);
/// The lines of a text, each without its LF and a CR before it.
std::vector<std::string_view> TextLines(std::string_view bytes);
/// The pieces of `text` between every `separator`: two separators in a row
/// give an empty piece, and an empty text one empty piece.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

/// Ends the text at its first CR or LF.
void CutAtLineEnd(std::string& text);
/// Removes one final LF, if there is one (a CR before it stays).
void StripNewline(std::string& text);
/// Position of the first byte that is not a blank (tabs are not skipped).
std::size_t SkipSpaces(std::string_view text, std::size_t from = 0);
/// Removes blanks (not tabs) from the end.
void TrimTrailingSpaces(std::string& text);
/// Replaces every "_" by a blank.
void UnderscoresToSpaces(std::string& text);
/// Replaces "\" by "/" and ends the text at its first byte below 32 or
/// at or above 128.
void CleanFileName(std::string& text);
/// When `strip` is on (the StripHibit setting), replaces every byte >= 0x80
/// by "x"; otherwise the text is untouched. (settings.h has the form that
/// takes the Settings.)
std::string& StripHighBit(bool strip, std::string& text);

/// ASCII-only case folding (only the letters A-Z / a-z change).
inline char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
/// Case-blind equality over ASCII letters.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}
/// Case-blind "text begins with prefix".
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
/// strcmp-like case-blind ordering (letters A-Z equal a-z).
int CompareNoCase(std::string_view a, std::string_view b);

/// atoi-like decimal conversion: optional blanks, optional sign, digits up
/// to the first other character; no digits give 0. Saturates instead of
/// overflowing.
long long ParseDecimal(std::string_view text);

/// printf into a std::string (never a fixed buffer).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Format with the arguments of a variadic caller.
std::string FormatArguments(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

/// True when the text holds a CR, LF or any other byte below 32 or 127.
bool HasControlBytes(std::string_view text);

}  // namespace kelpie
