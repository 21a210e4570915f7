// A test seam for disk-full tests: make the n-th write, fsync or rename of
// the gateway's own file services fail, as a full disk would.
//
// The plan comes from the environment variable KELPIE_FAIL_AT, read once, on
// the first call: a comma-separated list of "<kind>:<n>" with kind "write",
// "fsync" or "rename" and n counting from 1 ("write:7" fails the seventh
// write, "rename:2,fsync:5" the second rename and the fifth fsync). The
// failing call reports ENOSPC; every other call is untouched. Without the
// variable nothing ever fails here.
//
// The counts live in this layer's own state object, touched only by the
// calls below; the writes, fsyncs and renames of AtomicFile, AppendFile and
// the moves and copies of platform/fs go through it. Nothing in a real run
// sets the variable.
#pragma once

#include <string_view>

namespace kelpie {

enum class FaultKind { kWrite, kFsync, kRename };

/// Counts one call of `kind` and tells whether it is the one planned to
/// fail (errno is then set to ENOSPC).
[[nodiscard]] bool InjectFault(FaultKind kind);

/// Replaces the plan (same form as KELPIE_FAIL_AT; empty: none) and resets
/// the counts. For the tests that run the file services in-process.
void SetFaultPlan(std::string_view plan);

}  // namespace kelpie
