// BAG files: news files named by a file pattern on the command line (-b)
// instead of arriving as jobs.
//
// The pattern's directory part ends at its last "/" (or "\"); a pattern
// without either names files of the working directory, the spool root. The
// file part matches names without regard to case, regular files only, in
// name order; names beginning with "." and temporary names (ending in
// ".tmp", IsTemporaryName) never match.
#pragma once

#include <string>

#include "platform/spawn.h"

namespace kelpie {

struct Gateway;

/// Unpacks every news file matching the pattern with UnpackNewsFile (each
/// is removed once all of it was routed). No job system is current, so a
/// compressed batch has no decompressor. Returns the run's exit status: 0
/// when every file was done (or none matched), else that of the last file
/// that failed (NewsUnpackResult::exitCode), so a failure is reported even
/// when a later file succeeds.
ExitStatus ProcessBagFiles(Gateway& gateway, const std::string& pattern);

}  // namespace kelpie
