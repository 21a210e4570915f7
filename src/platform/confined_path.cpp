/*
 * Tells whether a path's parent directory really lies in one of the given directories. The parent
 * and each directory are resolved through realpath, so symbolic links and ".." are gone before the
 * names are compared; the last component is judged separately, since it need not exist.
 */
#include "platform/confined_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace kelpie {
namespace {

// The real place of an existing directory; none when it has none.
std::optional<std::string> RealDirectory(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string real(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return real;
}

bool IsInside(const std::string& real, const std::string& directory) {
  if (real == directory) return true;
  if (directory == "/") return true;
  // The byte after the prefix must be a slash: with "/var/spool" allowed, "/var/spool2" has "2" at
  // index 10 and is refused.
  return real.size() > directory.size() && real.compare(0, directory.size(), directory) == 0 &&
         real[directory.size()] == '/';
}

}  // namespace

bool IsConfinedPath(const std::string& path, const std::vector<std::string>& directories) {
  // A NUL would end c_str() early, so the system calls would see a shorter path.
  if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos) return false;
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (name.empty() || name == "." || name == "..") return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  std::optional<std::string> real = RealDirectory(parent);
  if (!real) return false;
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    std::optional<std::string> allowed = RealDirectory(directory);
    if (allowed && IsInside(*real, *allowed)) return true;
  }
  return false;
}

}  // namespace kelpie
