#include "platform/priority.h"

#include <sys/resource.h>

namespace kelpie {

std::optional<int> NiceValueOfClass(int priorityClass) {
  switch (priorityClass) {
    case kPriorityIdleTime:
      return 19;
    case kPriorityRegular:
      return 0;
    case kPriorityTimeCritical:
      return -20;
    case kPriorityForegroundServer:
      return -10;
    default:
      return std::nullopt;
  }
}

bool SetPriorityClass(int priorityClass) {
  std::optional<int> niceValue = NiceValueOfClass(priorityClass);
  if (!niceValue) return false;
  // The gateway runs one thread, so the calling thread is the process.
  return ::setpriority(PRIO_PROCESS, 0, *niceValue) == 0;
}

}  // namespace kelpie
