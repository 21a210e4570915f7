// The RFC 822 header of a mail handed over by a UUCP neighbour.
#include "core/rfc_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::fuzz::FixTimeZone();
  std::FILE* stream = kelpie::fuzz::OpenMemoryStream(data, size);
  if (!stream) return 0;
  kelpie::MailHeader header;
  std::int32_t total = 0;
  (void)kelpie::ParseMailHeader(kelpie::Clock(), stream, header, total);
  std::fclose(stream);
  return 0;
}
