/*
 * Holds an exclusive flock through an open descriptor: fd_ is 0 or more exactly while the lock is
 * owned. Acquire repeats TryAcquire and reads error_ to tell a file that cannot be opened, where
 * it stops, from a lock not obtained, where it waits. LockHolder only supplies the process number
 * for the waiting message and decides nothing.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kelpie {

std::string InstanceLockPath() {
  const char* path = std::getenv("KELPIE_LOCKFILE");
  if (path != nullptr && *path != '\0') return path;
  struct stat status {};
  if (::stat(kSystemLockDirectory, &status) == 0 && S_ISDIR(status.st_mode))
    return kDefaultLockFile;
  return kFallbackLockFile;
}

bool InstanceLock::TryAcquire(const std::string& path) {
  // An owned lock answers true whatever the path. Opening the file again would make a second open
  // file description, whose flock conflicts with our own.
  if (fd_ >= 0) return true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A lock file made by another user may be read-only for us; flock works
  // on a descriptor opened for reading as well.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  // Cleared before flock, so that a lock held elsewhere leaves 0 here and Acquire goes on waiting.
  error_ = 0;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

long LockHolder(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device in hex.
  if (std::FILE* locks = std::fopen("/proc/locks", "r")) {
    char line[256];
    long found = 0;
    while (found == 0 && std::fgets(line, sizeof line, locks)) {
      char kind[16], mode[16], access[16];
      long pid = 0;
      unsigned deviceMajor = 0, deviceMinor = 0;
      unsigned long inode = 0;
      // The skipped number before the colon is not counted, hence 7. The sample line gives process
      // 1234, device 8:1 and inode 5678; device and inode together identify the file. Widths of 15
      // leave room for the terminating null.
      if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid,
                      &deviceMajor, &deviceMinor, &inode) == 7 &&
          std::strcmp(kind, "FLOCK") == 0 && inode == status.st_ino &&
          deviceMajor == major(status.st_dev) && deviceMinor == minor(status.st_dev))
        found = pid;
    }
    std::fclose(locks);
    return found;
  }
  return 0;
}

LockResult InstanceLock::Acquire(const std::string& path, int waitSeconds) {
  if (TryAcquire(path)) return LockResult::kTaken;
  if (fd_ < 0 && error_ != 0) return LockResult::kCannotOpen;
  std::printf("Waiting for %s to clear...\n", kInstanceLockName);
  long holder = LockHolder(path);
  if (holder > 0)
    std::printf("kelpie: the lock file %s is held by process %ld\n", path.c_str(), holder);
  else
    std::printf("kelpie: the lock file %s is held by another process\n", path.c_str());
  // Flushed now, because buffered output could otherwise stay unseen during the whole wait.
  std::fflush(stdout);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    // The deadline is tested before each try: with 0 seconds no second try is made, with 2 there
    // are tries at about 0 and 1 seconds.
    if (waitSeconds >= 0 && std::chrono::steady_clock::now() >= deadline)
      return LockResult::kTimedOut;
    bool taken = TryAcquire(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (taken) return LockResult::kTaken;
    if (error_ != 0) return LockResult::kCannotOpen;
  }
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Makes a repeated Release, such as the destructor's, do nothing.
  fd_ = -1;
}

}  // namespace kelpie
