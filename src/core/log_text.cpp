/*
 * Makes text fit for a log line by replacing control bytes with four-character escapes. One
 * function escapes the whole text; the other also stops at the length limit, counted in output
 * characters.
 */
#include "core/log_text.h"

namespace kelpie {
namespace {

bool IsControlByte(unsigned char c) { return c < 32 || c == 127; }

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (IsControlByte(u))
      AppendEscaped(out, u);
    else
      out.push_back(c);
  }
  return out;
}

std::string LogText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kLogTextLimit) return out + "...";
    unsigned char u = static_cast<unsigned char>(c);
    if (!IsControlByte(u)) {
      // With 196 characters out an escape still fits exactly; with 197 it would reach 201, so the
      // text is cut before it.
      out.push_back(c);
    } else if (out.size() + 4 <= kLogTextLimit) {
      AppendEscaped(out, u);
    } else {
      return out + "...";
    }
  }
  return out;
}

}  // namespace kelpie
