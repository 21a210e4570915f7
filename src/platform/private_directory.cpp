/*
 * Prepares, lists and deletes directories without following links in the entries it handles.
 * RemoveTree hands its path to the recursive RemoveAt, which works relative to open directory
 * descriptors. MakePrivateDirectory clears whatever holds the name, using the listing and
 * RemoveTree, and then sets the mode.
 */
#include "platform/private_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kelpie {
namespace {

// Removes the entry `name` of the open directory `dirFd`, a directory
// with what it holds. Links are removed as links.
bool RemoveAt(int dirFd, const char* name, int depth) {
  // Unlinking first handles files and links alike; an entry already gone counts as removed. A
  // directory is refused with EISDIR on Linux, EPERM under POSIX, and only those lead on to the
  // descent.
  if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  // Each level keeps a descriptor and a stack frame in use, so the depth is bounded.
  if (depth > 256) return false;
  int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes it; only the failure path closes it by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  // Names are gathered before anything is deleted, since removing entries during readdir can
  // disturb the iteration.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(std::move(child));
  }
  for (const std::string& child : names)
    if (!RemoveAt(::dirfd(dir), child.c_str(), depth + 1)) ok = false;
  ::closedir(dir);
  if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  return ok;
}

}  // namespace

bool IsRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveTree(const std::string& path) {
  if (path.empty()) return false;
  return RemoveAt(AT_FDCWD, path.c_str(), 0);
}

bool MakePrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !RemoveTree(path)) return false;
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST || !IsRealDirectory(path)) return false;
    bool emptied = true;
    for (const DirectoryEntry& entry : ListDirectoryEntries(path))
      if (!RemoveTree(path + "/" + entry.name)) emptied = false;
    if (!emptied) return false;
  }
  // The umask may have taken bits from mkdir's mode, and a directory that already existed still
  // has its old one.
  return ::chmod(path.c_str(), 0700) == 0 && IsRealDirectory(path);
}

std::vector<DirectoryEntry> ListDirectoryEntries(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return entries;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return entries;
  }
  while (dirent* raw = ::readdir(dir)) {
    DirectoryEntry entry;
    entry.name = raw->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    struct stat st {};
    // When the entry cannot be examined it is still listed, as kOther with size 0.
    if (::fstatat(::dirfd(dir), raw->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(st.st_mode)) {
        entry.kind = DirectoryEntry::kRegular;
        entry.size = static_cast<std::int64_t>(st.st_size);
      } else if (S_ISDIR(st.st_mode)) {
        entry.kind = DirectoryEntry::kDirectory;
      } else if (S_ISLNK(st.st_mode)) {
        entry.kind = DirectoryEntry::kLink;
      }
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace kelpie
