// FidoNet addresses as they come in kludges, headers and configuration.
#include <cstdlib>

#include "core/fido_address.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::FidoAddress address;
  kelpie::ParsePartialFidoAddress(kelpie::fuzz::AsText(data, size), address);
  // What was read must read back the same from its text form.
  std::string text = kelpie::FormatFidoAddress(address);
  kelpie::FidoAddress again;
  kelpie::ParsePartialFidoAddress(text, again);
  if (kelpie::FormatFidoAddress(again) != text) std::abort();
  return 0;
}
