// Directory listing with wildcard patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct DirEntry {
  std::string name;               // the file's name, without the directory
  std::int64_t modifiedTime = 0;  // last-write time, seconds since 1970
};

/// True when `name` matches `pattern` without regard to case ("*" any run
/// of bytes, "?" one byte).
bool MatchWildcard(std::string_view pattern, std::string_view name);

/// The normal files of `directory` whose names match `pattern` (case-blind),
/// sorted by name in byte order. A directory that cannot be read gives an
/// empty list. An empty `directory` means the working directory.
std::vector<DirEntry> ListDirectory(const std::string& directory, std::string_view pattern);

/// The names of all normal files of `directory`, sorted by name in byte
/// order, with no times: the listing's own file type is taken where the
/// file system gives one, so only links and entries of unknown type are
/// looked up. A directory that cannot be read gives an empty list.
std::vector<std::string> ListFileNames(const std::string& directory);

}  // namespace kelpie
