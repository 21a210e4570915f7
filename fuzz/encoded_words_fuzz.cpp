// A header text with RFC 2047 encoded words, decoded; the decoded text
// encoded again reads back as itself, in lines of at most 76 columns.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/charset.h"
#include "core/encoded_words.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  const std::string_view value = fuzz::AsText(data, size);
  Charset latin1{"ISO-8859-1", "LATIN-1"};
  DecodedHeaderText decoded = DecodeEncodedWords(value, latin1);
  if (!IsValidUtf8(decoded.text)) std::abort();
  for (char c : decoded.text)
    if (static_cast<unsigned char>(c) < 0x20) std::abort();  // no control byte gets through
  if (IsAscii(decoded.text)) return 0;
  std::string encoded = EncodeHeaderText(decoded.text, 9);
  std::size_t column = 9;
  for (char c : encoded) {
    column = c == '\n' ? 0 : column + 1;
    if (column > 76) std::abort();
  }
  if (DecodeEncodedWords(encoded, latin1).text != decoded.text) std::abort();
  return 0;
}
