/*
 * Keeps each descriptor with one owner, -1 meaning none, and works out from the soft limit how
 * many may be open.
 */
#include "platform/descriptor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace kelpie {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    // Release empties `other`, so its destructor does not close the number taken here.
    fd_ = other.Release();
  }
  return *this;
}

int Descriptor::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Descriptor::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t DescriptorBudget(std::size_t wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t needed = static_cast<rlim_t>(wanted + kDescriptorReserve);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    struct rlimit raised = limit;
    // With wanted 1000, needed is 1256: a soft limit of 1024 under a hard 4096 rises to 1256 and
    // gives 1000; a hard 1024 leaves 768.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  if (limit.rlim_cur <= static_cast<rlim_t>(kDescriptorReserve)) return 0;
  return std::min(wanted, static_cast<std::size_t>(limit.rlim_cur - kDescriptorReserve));
}

}  // namespace kelpie
