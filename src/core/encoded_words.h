// RFC 2047 encoded words in header texts: "=?UTF-8?Q?J=C3=BCrgen?=".
//
// Reading: an encoded word is "=?" charset "?" B or Q "?" text "?=", the
// charset perhaps followed by "*" and a language. Words standing next to
// each other with only blanks between them are joined (the blanks go);
// the bytes of joined words of one charset are converted together, so a
// character that a careless encoder split across two words comes out
// whole. A word of an unknown charset is read as undeclared text. Bytes
// outside encoded words are undeclared text too: UTF-8 when they are
// valid UTF-8, else the fallback set. Folded headers are unfolded first.
// Every control byte of the result becomes a blank, so a decoded text
// never starts a line of its own.
//
// Writing: a UTF-8 text with any byte above 0x7f becomes a run of Q words
// of UTF-8 ("=?UTF-8?Q?...?="), each at most 75 bytes, no character ever
// split across two words, folded (LF and a blank) so no line passes 76
// columns. A text of ASCII only is written as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/charset.h"

namespace kelpie {

struct DecodedHeaderText {
  std::string text;            // UTF-8
  std::size_t replaced = 0;    // characters that could not be read
  std::string unknownCharset;  // the first charset name iconv does not know
};

/// Decodes the encoded words of a header value.
DecodedHeaderText DecodeEncodedWords(std::string_view value, const Charset& fallback);

/// Encodes a UTF-8 text for a header, to stand after `startColumn` bytes of
/// the line (the field name and whatever precedes it) with `reserve` more
/// bytes to follow it on its last line (a closing parenthesis). Q words
/// are written with the restricted alphabet of phrases and comments, so
/// the result stands in a display name, a comment or an unstructured text.
std::string EncodeHeaderText(std::string_view utf8, std::size_t startColumn,
                             std::size_t reserve = 0);

}  // namespace kelpie
