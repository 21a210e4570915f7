// File-system services: existence tests, removal, moves and copies.
//
// What is left on disk after a failure is stated for each call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/atomic_file.h"

namespace kelpie {

/// True when a file (of any kind) exists at the path.
bool FileExists(const std::string& path);
/// True when the path names a directory.
bool IsDirectory(const std::string& path);
/// Removes the file; false when it could not be removed (it stays).
bool RemoveFile(const std::string& path);
/// Size of a regular file, or none.
std::optional<std::int64_t> FileSize(const std::string& path);
/// Last-write time (seconds since 1970), or none.
std::optional<std::int64_t> FileModificationTime(const std::string& path);
/// Copies `from` to `to` through a temporary name beside `to`: `to` appears
/// only when the copy is whole (and, with kNewName, only when `to` did not
/// exist). On failure `to` is untouched and `from` stays.
bool CopyFile(const std::string& from, const std::string& to,
              CommitMode mode = CommitMode::kNewName);
/// Renames `from` to `to`, replacing `to` (kReplace) or only when `to` does
/// not exist (kNewName); where a rename cannot work (another file system)
/// copies and then removes `from`. On failure both files are as they were.
bool MoveFile(const std::string& from, const std::string& to,
              CommitMode mode = CommitMode::kReplace);
/// Creates a directory (and its parents); true when it exists afterwards.
bool MakeDirectories(const std::string& path);
/// Flushes the open stream and cuts its file to `size` bytes (also when
/// the flush fails); false when either failed.
bool TruncateOpenFile(std::FILE* file, std::int64_t size);

}  // namespace kelpie
