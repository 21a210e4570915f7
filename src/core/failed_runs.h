// The count of runs in a row in which a piece of outside work failed (an
// inbound bundle its unpacker refused, a compressed batch its decompressor
// refused), so that work which can never succeed is set aside after
// MaxFailedRuns runs instead of being tried in every run for ever.
//
// The counts live in a small file of HomeDir, one line a piece of work:
// "<count> <key>" (the key names the work: a path, with its size where the
// same name may come again with other bytes). The file is replaced whole
// at every change; a damaged or missing one counts from 0 again. It is a
// file of the gateway's own and is read only when it is a regular file of
// at most kFailedRunsFileLimit bytes.
#pragma once

#include <string>

#include "core/scratch_names.h"

namespace kelpie {

struct Gateway;

/// The largest counts file read; the oldest lines go first when it grows.
inline constexpr std::size_t kFailedRunsFileLimit = 1 << 20;

/// Counts one more failed run of `key` in the counts file (kBundleFailures,
/// kBatchFailures) and returns the count now (1 for the first failure). A
/// count that cannot be saved is still returned.
int CountFailedRun(Gateway& gateway, HomeFile file, const std::string& key);
/// Forgets the count of `key` (it succeeded, or was set aside).
void ForgetFailedRuns(Gateway& gateway, HomeFile file, const std::string& key);
/// True when `count` failed runs reach the MaxFailedRuns setting.
bool FailedTooOften(const Gateway& gateway, int count);

}  // namespace kelpie
