// An Internet mail or article made ready for FidoNet: its MIME structure
// read, its text decoded and converted to the character set of the
// destination, its encoded words decoded, and the CHRS kludge that
// declares the result.
//
// A message without MIME fields, encoded words or 8-bit bytes is left
// exactly as it is (`rewritten` off): it is gated byte for byte. Any other
// is rewritten: the text is the first text/plain part (else an HTML part
// read as text, core/html_text), followed by one line per other part:
//
//   [attachment report.pdf, application/pdf, 48 KB, not gated]
//
// Everything is decoded to UTF-8 first (the declared charset; undeclared
// 8-bit text as UTF-8 when it is valid UTF-8, else RfcCharset) and then
// converted to the destination set. A character the set cannot hold
// becomes its transliteration or "?"; their number is logged once per
// message, as is each lie of the MIME structure (core/mime_structure).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/charset.h"
#include "core/rfc_header.h"

namespace kelpie {

struct Gateway;

struct FidonetText {
  bool rewritten = false;
  std::string message;  // the header as it stood and the converted text
  std::size_t bodyStart = 0;
  std::string chrsKludge;  // "\x01CHRS: CP866 2\r" when the result holds 8-bit bytes
};

/// What PrepareFidonetText reads: the message (header up to `bodyStart`,
/// then the body) and the name that log lines give it.
struct FidonetTextInput {
  std::string_view message;
  std::size_t bodyStart = 0;
  std::string_view messageName;
};

/// The header values a rewritten message sets to their decoded and
/// converted forms (cut to the header's capacities); `to` is null where the
/// header has none to set (an article).
struct DecodedHeaderValues {
  std::string& fromName;
  std::string& subject;
  std::string& from;
  std::string* to = nullptr;
};

/// Prepares `input.message` for a FidoNet destination whose set is
/// `target`. When the message is rewritten, the names, subject and From/To
/// values of `values` are set to their decoded and converted forms.
FidonetText PrepareFidonetText(Gateway& gateway, const FidonetTextInput& input,
                               const Charset& target, const DecodedHeaderValues& values);

}  // namespace kelpie
