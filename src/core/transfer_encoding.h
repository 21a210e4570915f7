// The MIME content transfer encodings (RFC 2045): quoted-printable and
// base64, read and written.
//
// Decoders take whatever they are given: a base64 text with bytes outside
// its alphabet has those bytes passed over (and says so), a "=" in a
// quoted-printable text that starts no escape stays as it is. The output is
// never longer than the input.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct DecodedBytes {
  std::string bytes;
  bool malformed = false;  // bytes were passed over or kept undecoded
};

/// Decodes a quoted-printable body: "=XX" escapes, soft line ends ("=" at
/// the end of a line), blanks at the end of a line dropped.
DecodedBytes DecodeQuotedPrintable(std::string_view text);
/// Decodes the "Q" form of an encoded word: as quoted-printable without
/// line ends, and "_" stands for a blank.
DecodedBytes DecodeQEncoding(std::string_view text);
/// Decodes base64; line ends and blanks are passed over silently, other
/// bytes outside the alphabet are passed over and make the result
/// malformed. Decoding stops at the first "=" pad.
DecodedBytes DecodeBase64(std::string_view text);

/// Encodes text (LF line ends) as quoted-printable: bytes above 0x7e, "="
/// and control bytes other than LF as "=XX", blanks before a line end
/// escaped, lines of at most 76 bytes (soft line ends).
std::string EncodeQuotedPrintable(std::string_view text);

}  // namespace kelpie
