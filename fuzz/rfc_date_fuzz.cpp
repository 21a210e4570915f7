// RFC 822 dates of mail and articles, and the 20-byte FidoNet date field.
#include "core/dates.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::fuzz::FixTimeZone();
  std::string_view text = kelpie::fuzz::AsText(data, size);
  std::int64_t when = kelpie::ParseRfcDate(kelpie::Clock(), text);
  if (when > 0) (void)kelpie::FormatRfcDate(when);
  (void)kelpie::FidoDateToRfc(kelpie::Clock(), text);
  (void)kelpie::LookUpZoneName(text);
  return 0;
}
