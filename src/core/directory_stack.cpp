/*
 * Moves the process between directories and keeps each directory it left, so that the moves are
 * undone last in, first out.
 */
#include "core/directory_stack.h"

#include "platform/directory.h"

namespace kelpie {

bool ChangeDirectory(const std::string& path) { return SetCurrentDirectory(path); }

void DirectoryStack::Push(const std::string& path) {
  // Read before the change, which would lose it.
  saved_.push_back(CurrentDirectory());
  (void)ChangeDirectory(path);
}

void DirectoryStack::Pop() {
  if (saved_.empty()) return;
  std::string target = std::move(saved_.back());
  saved_.pop_back();
  (void)ChangeDirectory(target);
}

void DirectoryStack::PopAll() {
  while (!saved_.empty()) Pop();
}

}  // namespace kelpie
