#include "platform/kept_listing.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/dir_list.h"

namespace kelpie {
namespace {

// The notices that tell a name made or gone, and that the directory itself
// went (after which no notice comes).
constexpr std::uint32_t kNameNotices = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t kWatchGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

KeptListing::KeptListing(std::string directory) : directory_(std::move(directory)) {
  // The watch comes before the listing: a name made or removed while the
  // directory is listed is told by a notice too.
  Descriptor notices(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const std::string path = directory_.empty() ? std::string(".") : directory_;
  if (notices && ::inotify_add_watch(notices.get(), path.c_str(),
                                     kNameNotices | IN_ONLYDIR | IN_EXCL_UNLINK) >= 0)
    notices_ = std::move(notices);
  ListAgain();
}

void KeptListing::ListAgain() {
  names_.clear();
  for (std::string& name : ListFileNames(directory_)) names_.insert(std::move(name));
}

void KeptListing::Refresh() {
  if (!notices_ || !ApplyNotices()) {
    // Without notices to go by, the names are listed again (and the watch,
    // which can tell nothing more, dropped).
    notices_.Close();
    ListAgain();
  }
}

bool KeptListing::ApplyNotices() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(notices_.get(), buffer, sizeof buffer);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    for (ssize_t at = 0; at < got;) {
      struct inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & (IN_Q_OVERFLOW | kWatchGone)) != 0) return false;
      if (event.len == 0) continue;
      std::string text(name, ::strnlen(name, event.len));
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0)
        names_.insert(std::move(text));
      else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
        names_.erase(text);
    }
  }
}

}  // namespace kelpie
