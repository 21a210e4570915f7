/*
 * Turns header values with encoded words into UTF-8 and writes UTF-8 back as Q words. Decoding
 * unfolds the value and walks it with two buffers, one for undeclared bytes and one for the joined
 * bytes of neighbouring words; a buffer is converted as a whole when the other kind of text
 * begins. Encoding takes one character at a time and closes the word when the next character would
 * pass the word or line limit.
 */
#include "core/encoded_words.h"

#include <optional>

#include "core/text.h"
#include "core/transfer_encoding.h"

namespace kelpie {
namespace {

struct EncodedWord {
  std::size_t end = 0;  // the byte after "?="
  // A view into the scanned text, which must outlive it; DecodeEncodedWords copies it before use.
  std::string_view charset;
  DecodedBytes bytes;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The encoded word at `at` ("=?" already seen there), if it is one. Every
// scan stops at the next "?" or blank, so reading a whole value stays
// linear in its length whatever it holds.
std::optional<EncodedWord> ReadEncodedWord(std::string_view text, std::size_t at) {
  std::size_t charsetEnd = at + 2;
  while (charsetEnd < text.size() && text[charsetEnd] != '?' && !IsBlank(text[charsetEnd]))
    ++charsetEnd;
  // An empty charset is refused, and two more bytes must exist after its "?": the encoding letter
  // and the next "?".
  if (charsetEnd + 2 >= text.size() || text[charsetEnd] != '?' || charsetEnd == at + 2)
    return std::nullopt;
  char encoding = ToUpperAscii(text[charsetEnd + 1]);
  if ((encoding != 'B' && encoding != 'Q') || text[charsetEnd + 2] != '?') return std::nullopt;
  // In "=?UTF-8?Q?J=C3=BCrgen?=" read from 0, the charset ends at 7, the data runs from 10 up to
  // 21 and `end` becomes 23.
  std::size_t dataStart = charsetEnd + 3;
  std::size_t dataEnd = dataStart;
  while (dataEnd < text.size() && text[dataEnd] != '?' && !IsBlank(text[dataEnd])) ++dataEnd;
  if (dataEnd + 1 >= text.size() || text[dataEnd] != '?' || text[dataEnd + 1] != '=')
    return std::nullopt;
  EncodedWord word;
  word.end = dataEnd + 2;
  word.charset = text.substr(at + 2, charsetEnd - at - 2);
  std::size_t star = word.charset.find('*');  // RFC 2231 language
  if (star != std::string_view::npos) word.charset = word.charset.substr(0, star);
  std::string_view data = text.substr(dataStart, dataEnd - dataStart);
  word.bytes = encoding == 'B' ? DecodeBase64(data) : DecodeQEncoding(data);
  return word;
}

std::string Unfold(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') text.push_back(c);
  return text;
}

void BlankControls(std::string& text) {
  // The cast matters where char is signed: UTF-8 bytes would be negative there and would be
  // blanked too.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
}

// The restricted Q alphabet of RFC 2047 section 5 (3): what may stand
// as it is in a phrase or a comment.
bool IsPlainQByte(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '!' || byte == '*' || byte == '+' || byte == '-' ||
         byte == '/';
}

std::string QCharacter(std::string_view character) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : character) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == ' ') {
      out.push_back('_');
    } else if (IsPlainQByte(byte)) {
      // "_" and "=" are not in the plain alphabet, so they are escaped and cannot be taken for a
      // blank or an escape when read back.
      out.push_back(c);
    } else {
      out.push_back('=');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

}  // namespace

DecodedHeaderText DecodeEncodedWords(std::string_view value, const Charset& fallback) {
  DecodedHeaderText result;
  std::string text = Unfold(value);
  std::string raw;  // undeclared bytes waiting for conversion
  std::string pendingBytes;
  std::string pendingCharset;
  auto flushRaw = [&] {
    if (raw.empty()) return;
    Converted converted = UndeclaredToUtf8(raw, fallback);
    result.text += converted.text;
    result.replaced += converted.replaced;
    raw.clear();
  };
  auto flushWords = [&] {
    if (pendingCharset.empty()) return;
    std::optional<Charset> charset = MimeCharsetByName(pendingCharset);
    Converted converted;
    if (charset) {
      converted = ConvertToUtf8(pendingBytes, *charset);
    } else {
      // Only the first unknown name is reported; the bytes still reach the result, read as
      // undeclared text.
      if (result.unknownCharset.empty()) result.unknownCharset = pendingCharset;
      converted = UndeclaredToUtf8(pendingBytes, fallback);
    }
    result.text += converted.text;
    result.replaced += converted.replaced;
    pendingBytes.clear();
    pendingCharset.clear();
  };

  std::size_t at = 0;
  std::size_t blanksStart = std::string::npos;  // blanks after the last word
  while (at < text.size()) {
    if (text[at] == '=' && at + 1 < text.size() && text[at + 1] == '?') {
      if (std::optional<EncodedWord> word = ReadEncodedWord(text, at)) {
        std::string charset(word->charset);
        // Bytes of two charsets cannot be converted in one go, so a change of charset ends the run
        // of joined words.
        if (!pendingCharset.empty() && !EqualsNoCase(charset, pendingCharset)) flushWords();
        if (pendingCharset.empty()) {
          // The blanks between the text before and this word stay.
          if (blanksStart != std::string::npos) raw.append(text, blanksStart, at - blanksStart);
          // Text before the word goes out first, so the result keeps the order of the value.
          flushRaw();
          pendingCharset = charset;
        }
        pendingBytes += word->bytes.bytes;
        at = word->end;
        blanksStart = std::string::npos;
        // Blanks up to the next encoded word are dropped; before other text
        // they stay.
        std::size_t next = at;
        while (next < text.size() && IsBlank(text[next])) ++next;
        // The whole word is tried, not just its "=?": a "=?" that begins no encoded word is
        // ordinary text, and the blanks before it must stay.
        if (next + 1 < text.size() && text[next] == '=' && text[next + 1] == '?' &&
            ReadEncodedWord(text, next)) {
          at = next;
        } else if (next > at) {
          blanksStart = at;
          at = next;
        }
        continue;
      }
    }
    flushWords();
    if (blanksStart != std::string::npos) {
      raw.append(text, blanksStart, at - blanksStart);
      blanksStart = std::string::npos;
    }
    raw.push_back(text[at]);
    ++at;
  }
  flushWords();
  if (blanksStart != std::string::npos) raw.append(text, blanksStart, std::string::npos);
  flushRaw();
  // Done after decoding, because an encoded word can itself yield a control byte, as "=0A" does.
  BlankControls(result.text);
  return result;
}

std::string EncodeHeaderText(std::string_view utf8, std::size_t startColumn, std::size_t reserve) {
  if (IsAscii(utf8)) return std::string(utf8);
  constexpr std::size_t kLineLimit = 76;
  constexpr std::size_t kWordLimit = 75;
  constexpr std::string_view kOpen = "=?UTF-8?Q?";
  constexpr std::string_view kClose = "?=";
  std::string out;
  std::size_t column = startColumn;
  std::string word;
  // Words are filled while they fit the line and the word limit; a line
  // too full to hold even one character's word begins on a new line.
  auto finishWord = [&] {
    if (word.empty()) return;
    out += kOpen;
    out += word;
    out += kClose;
    column += kOpen.size() + word.size() + kClose.size();
    word.clear();
  };
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t length = Utf8SequenceLength(utf8, at);
    // When the length is 0, a "?" (=3F) is written and one byte is consumed, so the loop still
    // advances.
    std::string encoded = length == 0 ? std::string("=3F") : QCharacter(utf8.substr(at, length));
    if (length == 0) length = 1;
    bool last = at + length >= utf8.size();
    std::size_t lineRoom = kLineLimit - (last ? reserve : 0);
    // The frame takes 12 bytes, which leaves 63 for the content: ten characters like "=C3=BC" (60
    // bytes) fit, an eleventh would make the word 78 bytes.
    std::size_t wordSize = kOpen.size() + word.size() + encoded.size() + kClose.size();
    if (wordSize > kWordLimit || column + wordSize > lineRoom) {
      if (!word.empty()) {
        finishWord();
      }
      // After a finished word the next one begins on a new line. With nothing written yet, the
      // fold comes only if the first character's word does not fit: from column 60, "=C3=BC" would
      // end at 78. The column restarts at 1 for the folding blank.
      if (!out.empty() || column + kOpen.size() + encoded.size() + kClose.size() > lineRoom) {
        out += "\n ";
        column = 1;
      }
    }
    word += encoded;
    at += length;
  }
  finishWord();
  return out;
}

}  // namespace kelpie
