/*
 * Decodes quoted-printable, the Q encoding and base64, and encodes quoted-printable. The decoders
 * go through the input once and never refuse it: what does not fit the encoding is kept or
 * skipped, `malformed` is set, and decoding goes on. They deal in bytes only and convert no
 * character set.
 */
#include "core/transfer_encoding.h"

namespace kelpie {
namespace {

// Takes both letter cases, although the encoder writes upper case; -1 tells the decoders that the
// character is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendEscape(std::string& out, unsigned char byte) {
  out.push_back('=');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 15]);
}

}  // namespace

DecodedBytes DecodeQuotedPrintable(std::string_view text) {
  DecodedBytes result;
  result.bytes.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    // Dropped here, and a bare LF is written below, so CRLF and LF input give the same result.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blanks at the end of an encoded line were added on the way.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    bool soft = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c != '=') {
        result.bytes.push_back(c);
        continue;
      }
      // A "=" at the end joins this line to the next: "ab=\ncd" gives "abcd". Blanks after it are
      // already gone, so "ab= " counts too.
      if (i + 1 == line.size()) {
        soft = true;
        break;
      }
      // Both digits must lie within the line; "=4" at its end is malformed.
      int high = i + 2 < line.size() ? HexValue(line[i + 1]) : -1;
      int low = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
      if (high < 0 || low < 0) {
        result.malformed = true;
        result.bytes.push_back(c);
        // Only the "=" is consumed, so the characters after it are decoded on their own: "=ZZ"
        // comes out unchanged.
        continue;
      }
      result.bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
    // A last line without LF gets none added.
    if (lf == std::string_view::npos) break;
    if (!soft) result.bytes.push_back('\n');
    at = lf + 1;
  }
  return result;
}

DecodedBytes DecodeQEncoding(std::string_view text) {
  DecodedBytes result;
  result.bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // "_" stands for a blank here, so a real underscore arrives escaped: "a_b=5F" gives "a b_".
      result.bytes.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      result.bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      if (c == '=') result.malformed = true;
      result.bytes.push_back(c);
    }
  }
  return result;
}

DecodedBytes DecodeBase64(std::string_view text) {
  DecodedBytes result;
  result.bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the data; anything after it is not looked at.
    if (c == '=') break;
    int value = Base64Value(c);
    if (value < 0) {
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') result.malformed = true;
      // Skipped without touching the group, so four characters may be spread over a line end.
      continue;
    }
    // Four values of six bits make 24 bits, or three bytes: "TWFu" gives 19, 22, 5 and 46, which
    // is "Man".
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      result.bytes.push_back(static_cast<char>((group >> 16) & 0xff));
      result.bytes.push_back(static_cast<char>((group >> 8) & 0xff));
      result.bytes.push_back(static_cast<char>(group & 0xff));
      group = 0;
      count = 0;
    }
  }
  // An incomplete group still holds whole bytes above some spare low bits. Two characters are 12
  // bits, so a shift by 4 leaves one byte ("TQ" gives "M"); three are 18 bits, so shifts by 10 and
  // 2 leave two.
  if (count == 2) {
    result.bytes.push_back(static_cast<char>((group >> 4) & 0xff));
  } else if (count == 3) {
    result.bytes.push_back(static_cast<char>((group >> 10) & 0xff));
    result.bytes.push_back(static_cast<char>((group >> 2) & 0xff));
  } else if (count == 1) {
    result.malformed = true;  // six bits make no byte
  }
  return result;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  constexpr std::size_t kLineLimit = 76;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // Line ends pass through as they are and restart the column; a CR is not literal and becomes
    // "=0D".
    if (byte == '\n') {
      out.push_back('\n');
      column = 0;
      continue;
    }
    // A blank or tab at the end of a line must be escaped, since the decoder strips it: "a \n"
    // becomes "a=20\n".
    bool beforeLineEnd = i + 1 == text.size() || text[i + 1] == '\n';
    bool literal = (byte >= 33 && byte <= 126 && byte != '=') ||
                   ((byte == ' ' || byte == '\t') && !beforeLineEnd);
    std::size_t width = literal ? 1 : 3;
    // Room for the soft line end "=" unless this is the line's last byte.
    std::size_t limit = beforeLineEnd ? kLineLimit : kLineLimit - 1;
    // Breaking before the whole unit keeps an escape in one piece. From column 72 an escape ends
    // at 75 and leaves room for "="; from column 73 it would reach 76 and moves to the next line,
    // unless it is the line's last byte.
    if (column + width > limit) {
      out += "=\n";
      column = 0;
    }
    if (literal)
      out.push_back(static_cast<char>(byte));
    else
      AppendEscape(out, byte);
    column += width;
  }
  return out;
}

}  // namespace kelpie
