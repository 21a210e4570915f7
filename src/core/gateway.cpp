#include "core/gateway.h"

#include <cstdio>
#include <cstdlib>

#include "core/sequence_file.h"

namespace kelpie {

namespace {
constexpr std::uint64_t kSequenceCycle = 65535;
}

std::int32_t NextSequenceNumber(Gateway& gateway) {
  // Computed wide and unsigned: a kelpie.dat holding 0x80000000 or more
  // neither overflows nor gives a negative value.
  std::uint64_t current = static_cast<std::uint32_t>(gateway.sequenceNumber);
  std::int32_t next = static_cast<std::int32_t>((current + 1) % kSequenceCycle);
  if (!gateway.sequenceFilePath.empty() && gateway.sequenceValuesReserved <= 0) {
    std::int32_t blockEnd = static_cast<std::int32_t>(
        (static_cast<std::uint64_t>(next) + kSequenceBlock - 1) % kSequenceCycle);
    // Inside a unit of work the save needs no sync of its own: the commit
    // syncs it before any file named from the block has its name.
    bool deferred = gateway.deferredSync.Deferring();
    if (WriteSequenceFile(gateway.sequenceFilePath, blockEnd, !deferred)) {
      if (deferred) gateway.deferredSync.AddUnsynced(gateway.sequenceFilePath);
      gateway.sequenceValuesReserved = kSequenceBlock;
    } else if (!gateway.sequenceSaveFailureLogged) {
      gateway.sequenceSaveFailureLogged = true;
      gateway.log(0, "kelpie: cannot save the sequence counter in %s",
                  gateway.sequenceFilePath.c_str());
    }
  }
  if (gateway.sequenceValuesReserved > 0) --gateway.sequenceValuesReserved;
  gateway.sequenceNumber = next;
  return next;
}

void ExitProgram(Gateway& gateway, int code) {
  gateway.log.CloseFile();
  gateway.directories.PopAll();
  std::fflush(nullptr);
  std::exit(code);
}

void ExitFatal(Gateway& gateway) { ExitProgram(gateway, kFatalExitCode); }

}  // namespace kelpie
