// kelpie.dat, the spool sequence counter: whatever it holds, the counter
// stays in its range and the next value is a valid spool number.
#include <cstdlib>

#include "core/gateway.h"
#include "core/state_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = kelpie::fuzz::WriteScratchFile("kelpie.dat", data, size);
  kelpie::Gateway gateway;
  kelpie::fuzz::QuietGateway(gateway);
  kelpie::ReadStateFile(gateway, path);
  std::int32_t next = kelpie::NextSequenceNumber(gateway);
  if (next < 0 || next >= 65535) std::abort();
  return 0;
}
