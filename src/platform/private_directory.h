// A directory of the gateway's own into which an outside program (the
// unpacker of an inbound bundle) writes whatever it likes, and the removal
// of what it left there without following any link it made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelpie {

/// Makes `path` an empty directory of mode 0700 owned by the run: an entry
/// of that name that is no directory (a link, a file) is removed first, a
/// directory is emptied. False when that did not work (logged by the
/// caller); what it contained may be partly gone then.
[[nodiscard]] bool MakePrivateDirectory(const std::string& path);

/// An entry of a directory, as lstat sees it (a link is a link).
struct DirectoryEntry {
  enum Kind { kRegular, kDirectory, kLink, kOther };
  std::string name;
  Kind kind = kOther;
  std::int64_t size = 0;  // of a regular file
};
/// Every entry of `path` but "." and "..", sorted by name in byte order.
/// Empty when the directory cannot be read.
std::vector<DirectoryEntry> ListDirectoryEntries(const std::string& path);

/// Removes `path`: a file or link itself, a directory with everything
/// below it; no link is followed. False when something stayed.
[[nodiscard]] bool RemoveTree(const std::string& path);

/// True when `path` is a directory itself (not a link to one).
bool IsRealDirectory(const std::string& path);

}  // namespace kelpie
