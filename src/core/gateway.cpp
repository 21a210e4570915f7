/*
 * Draws spool sequence numbers and ends the run: the log is closed, directories popped and stdio
 * flushed before std::exit, which skips local destructors.
 */
#include "core/gateway.h"

#include <cstdio>
#include <cstdlib>

namespace kelpie {

std::int32_t NextSequenceNumber(Gateway& gateway) {
  return gateway.sequence.Next(gateway.log, &gateway.deferredSync);
}

void ExitProgram(Gateway& gateway, int code) {
  gateway.log.CloseFile();
  gateway.directories.PopAll();
  std::fflush(nullptr);
  std::exit(code);
}

void ExitFatal(Gateway& gateway) { ExitProgram(gateway, kFatalExitCode); }

}  // namespace kelpie
