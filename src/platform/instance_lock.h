// The system-wide instance lock: at most one run of the gateway at a time.
//
// The lock is an flock() on a fixed lock file: the file named by the
// environment variable KELPIE_LOCKFILE, else /run/lock/kelpie.lock where
// /run/lock exists (Debian, any system with systemd), else /tmp/kelpie.lock. The file
// itself stays on disk; only the lock on it matters. The kernel drops the
// lock when the process ends, however it ends (exit 9, a signal), so a
// crashed run never keeps the next one waiting. The descriptor is closed on
// exec, so child programs never inherit the lock. A waiting run names the
// holder from the kernel's table of locks (/proc/locks).
#pragma once

#include <string>

namespace kelpie {

/// The name the waiting message gives for the lock.
inline constexpr const char* kInstanceLockName = "\\SEM32\\KELPIE";
/// The lock file used when KELPIE_LOCKFILE is not set (or empty), and the
/// one used when that system directory does not exist.
inline constexpr const char* kSystemLockDirectory = "/run/lock";
inline constexpr const char* kDefaultLockFile = "/run/lock/kelpie.lock";
inline constexpr const char* kFallbackLockFile = "/tmp/kelpie.lock";

/// KELPIE_LOCKFILE when it is set and not empty, else kDefaultLockFile when
/// kSystemLockDirectory is a directory, else kFallbackLockFile.
std::string InstanceLockPath();

/// How Acquire ended.
enum class LockResult { kTaken, kTimedOut, kCannotOpen };

/// The process that holds the lock on `path` (from /proc/locks); 0 when
/// none is known.
long LockHolder(const std::string& path);

/// The environment variable that bounds the wait for the lock (seconds),
/// like option -w.
inline constexpr const char* kLockWaitVariable = "KELPIE_LOCK_WAIT";

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }

  /// One try without waiting. False when another holder has the lock or the
  /// lock file cannot be opened or created; no lock is left taken then.
  [[nodiscard]] bool TryAcquire(const std::string& path);
  /// Takes the lock: when the first try fails, prints "Waiting for
  /// \SEM32\KELPIE to clear...\n" once on standard output, then a line
  /// naming the lock file and the process holding it, then tries again once
  /// a second (every try, the successful one included, is followed by a
  /// pause of 1000 ms). With `waitSeconds` >= 0 it gives up after that many
  /// seconds (kTimedOut); below 0 it waits as long as it takes. A lock file
  /// that cannot be opened or created is kCannotOpen (errno in `error()`)
  /// at once: waiting would never end.
  [[nodiscard]] LockResult Acquire(const std::string& path, int waitSeconds = -1);
  /// The errno of the last failed open of the lock file (0 after a success).
  int error() const { return error_; }
  /// Gives the lock up (nothing happens when it is not taken).
  void Release();
  bool owned() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace kelpie
