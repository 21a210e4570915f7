// The RFC 822 header of a mail handed over by a UUCP neighbour.
#include <cstdlib>
#include <string_view>

#include "core/rfc_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::fuzz::FixTimeZone();
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  kelpie::MailHeader header;
  if (kelpie::ParseMailHeader(kelpie::Clock(), mail, header) > size) std::abort();
  return 0;
}
