/*
 * Draws the next sequence number and, when the block saved ahead is used up, first writes the end
 * of a new block to the file.
 */
#include "core/sequence_counter.h"

#include "core/log.h"
#include "core/sequence_file.h"
#include "platform/deferred_sync.h"

namespace kelpie {

namespace {
constexpr std::uint64_t kSequenceCycle = 65535;
}

std::int32_t SequenceCounter::Next(Log& log, DeferredSyncSet* unit) {
  // Computed wide and unsigned: a kelpie.dat holding 0x80000000 or more
  // neither overflows nor gives a negative value.
  std::uint64_t current = static_cast<std::uint32_t>(value_);
  std::int32_t next = static_cast<std::int32_t>((current + 1) % kSequenceCycle);
  if (!filePath_.empty() && reserved_ <= 0) {
    // With 1 as the next value the block ends at 1 + 255 = 256; with 65400 it wraps to 65655 mod
    // 65535 = 120.
    std::int32_t blockEnd = static_cast<std::int32_t>(
        (static_cast<std::uint64_t>(next) + kSequenceBlock - 1) % kSequenceCycle);
    bool deferred = unit != nullptr && unit->Deferring();
    // After a failed save reserved_ stays 0: the number is still given out, and the next call
    // tries the save again.
    if (WriteSequenceFile(filePath_, blockEnd, !deferred)) {
      if (deferred) unit->AddUnsynced(filePath_);
      reserved_ = kSequenceBlock;
    } else if (!saveFailureLogged_) {
      saveFailureLogged_ = true;
      log(0, "kelpie: cannot save the sequence counter in %s", filePath_.c_str());
    }
  }
  if (reserved_ > 0) --reserved_;
  value_ = next;
  return next;
}

}  // namespace kelpie
