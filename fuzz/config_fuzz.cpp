// kelpie.cfg as a sysop (or a stray editor) leaves it.
#include "core/config_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = kelpie::fuzz::WriteScratchFile("kelpie.cfg", data, size);
  kelpie::Gateway gateway;
  kelpie::fuzz::QuietGateway(gateway);
  (void)kelpie::ReadConfiguration(gateway, path);
  return 0;
}
