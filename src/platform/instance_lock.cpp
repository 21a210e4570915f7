#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  if (fd_ >= 0) return true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A lock file made by another user may be read-only for us; flock works
  // on a descriptor opened for reading as well.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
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

void InstanceLock::Acquire(const std::string& path) {
  if (TryAcquire(path)) return;
  std::printf("Waiting for %s to clear...\n", kInstanceLockName);
  std::fflush(stdout);
  for (;;) {
    bool taken = TryAcquire(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (taken) return;
  }
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kelpie
