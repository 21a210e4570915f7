#include "platform/dir_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace kelpie {
namespace {

// Case folding of the letters A-Z only, as the spool's names need.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  // Iterative matcher with one backtrack point for the last "*": linear in
  // practice and never recursive, so hostile patterns cannot blow the stack.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
struct DirCloser {
  void operator()(DIR* dir) const noexcept {
    if (dir) ::closedir(dir);
  }
};

// Gives `visit` the directory's path ("." for an empty one) and each entry
// of it but "." and ".."; nothing when it cannot be opened.
template <typename Visit>
void ForEachEntry(const std::string& directory, Visit visit) {
  std::string dirPath = directory.empty() ? std::string(".") : directory;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dirPath.c_str()));
  if (!dir) return;
  while (struct dirent* ent = ::readdir(dir.get())) {
    std::string_view name(ent->d_name);
    if (name != "." && name != "..") visit(dirPath, *ent);
  }
}

}  // namespace

std::vector<DirEntry> ListDirectory(const std::string& directory, std::string_view pattern) {
  std::vector<DirEntry> entries;
  ForEachEntry(directory, [&](const std::string& dirPath, const struct dirent& ent) {
    std::string_view name(ent.d_name);
    if (!MatchWildcard(pattern, name)) return;
    std::string full = dirPath + "/" + std::string(name);
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    entries.push_back(DirEntry{std::string(name), static_cast<std::int64_t>(st.st_mtime)});
  });
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::vector<std::string> ListFileNames(const std::string& directory) {
  std::vector<std::string> names;
  ForEachEntry(directory, [&](const std::string& dirPath, const struct dirent& ent) {
    std::string_view name(ent.d_name);
    bool regular = ent.d_type == DT_REG;
    if (ent.d_type == DT_LNK || ent.d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = dirPath + "/" + std::string(name);
      regular = ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(name);
  });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelpie
