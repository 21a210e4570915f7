// The names in one directory, listed once and kept current.
#pragma once

#include <string>
#include <unordered_set>

#include "platform/descriptor.h"

namespace kelpie {

/// The names of a directory's entries as they are at the last Refresh():
/// listed once, then kept current from the kernel's notices of the names
/// made, moved and removed there (inotify), so that a refresh costs what
/// changed since the last one, not the size of the directory. Where there
/// are no notices (none to be had, or more came than the kernel queues) a
/// refresh lists the directory again. Changes made on another host of a
/// network file system are seen only by a new listing; a writer that must
/// never replace a file still creates or renames without replacing.
class KeptListing {
 public:
  explicit KeptListing(std::string directory);

  /// Brings the names up to date: every name made in the directory since
  /// the last refresh is held, every one removed is not.
  void Refresh();
  bool Contains(const std::string& name) const { return names_.contains(name); }
  /// Whether the names are kept from notices (false: listed at each refresh).
  bool Watched() const { return static_cast<bool>(notices_); }
  /// Stops the notices: each refresh lists the directory again. For a
  /// directory the run fills with many names of its own, where a notice of
  /// each would cost more than a listing.
  void StopNotices() { notices_.Close(); }

 private:
  void ListAgain();
  // Applies the queued notices; false when they cannot tell the changes
  // (the queue overflowed, the directory went, a read failed).
  bool ApplyNotices();

  std::string directory_;
  Descriptor notices_;
  std::unordered_set<std::string> names_;
};

}  // namespace kelpie
