// The instance lock of a test site, held by the test itself: a run given
// KELPIE_LOCKFILE=<path> finds it taken.
#pragma once

#include <unistd.h>

#include <string>

#include "platform/instance_lock.h"
#include "support/test_support.h"

namespace kelpie::test {

/// Takes the site's lock file held.lock; `held` tells that it did.
struct HeldSiteLock {
  explicit HeldSiteLock(const TempDir& site)
      : path(site / "held.lock"), held(lock.TryAcquire(path)) {}
  std::string path;
  InstanceLock lock;
  bool held;
  /// The line a waiting run writes of it: "kelpie: the lock file PATH is
  /// held by process PID".
  std::string HolderLine() const {
    return "kelpie: the lock file " + path + " is held by process " + std::to_string(::getpid()) +
           "\n";
  }
};

}  // namespace kelpie::test
