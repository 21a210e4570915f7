// The directory stack that moves a run into the spool directory and back.
#pragma once

#include <string>
#include <vector>

namespace kelpie {

/// Changes the working directory; false when it cannot. There are no drive
/// letters here, so this is a plain change of directory.
[[nodiscard]] bool ChangeDirectory(const std::string& path);

class DirectoryStack {
 public:
  /// Remembers the current directory and changes to `path`; the change may
  /// fail (the run then stays where it is), the push still counts.
  void Push(const std::string& path);
  /// Returns to the directory remembered by the last push.
  void Pop();
  /// Pops everything: back to the directory of the first push.
  void PopAll();
  std::size_t depth() const { return saved_.size(); }

 private:
  std::vector<std::string> saved_;
};

}  // namespace kelpie
