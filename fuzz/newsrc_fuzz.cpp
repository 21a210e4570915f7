// newsrc.cfg, the newsgroup-to-area map.
#include "core/state_files.h"
#include "fuzz_support.h"

// Feeds the input to ReadAreaMap as newsrc.cfg in the scratch directory, with HomeDir set there
// first; the result is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::fuzz::WriteScratchFile("newsrc.cfg", data, size);
  kelpie::Gateway gateway;
  kelpie::fuzz::QuietGateway(gateway);
  gateway.settings.HomeDir = kelpie::fuzz::ScratchDirectory();
  (void)kelpie::ReadAreaMap(gateway);
  return 0;
}
