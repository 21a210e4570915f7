#include "core/gateway.h"

#include <cstdio>
#include <cstdlib>

namespace kelpie {

std::int32_t NextSequenceNumber(Gateway& gateway) {
  // Computed wide: a kelpie.dat holding the largest 32-bit value must not
  // overflow. The remainder is signed, like the counter.
  gateway.sequenceNumber = static_cast<std::int32_t>((static_cast<std::int64_t>(gateway.sequenceNumber) + 1) % 65535);
  return gateway.sequenceNumber;
}

void ExitProgram(Gateway& gateway, int code) {
  gateway.log.CloseFile();
  gateway.directories.PopAll();
  std::fflush(nullptr);
  std::exit(code);
}

void ExitFatal(Gateway& gateway) { ExitProgram(gateway, kFatalExitCode); }

}  // namespace kelpie
