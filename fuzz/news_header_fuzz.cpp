// The header of a news article, and the address forms inside it.
#include <cstdlib>

#include "core/rfc_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::fuzz::FixTimeZone();
  std::string_view text = kelpie::fuzz::AsText(data, size);
  kelpie::NewsHeader header;
  std::size_t bodyStart = kelpie::ParseNewsHeader(kelpie::Clock(), text, header);
  if (bodyStart > text.size()) std::abort();
  std::string out;
  kelpie::ExtractAddress(text, out);
  kelpie::ExtractPersonalName(text, out);
  return 0;
}
