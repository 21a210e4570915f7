#include "platform/priority.h"

#include <sys/resource.h>

namespace kelpie {

bool NiceValueOfClass(int priorityClass, int& niceValue) {
  switch (priorityClass) {
    case kPriorityIdleTime:
      niceValue = 19;
      return true;
    case kPriorityRegular:
      niceValue = 0;
      return true;
    case kPriorityTimeCritical:
      niceValue = -20;
      return true;
    case kPriorityForegroundServer:
      niceValue = -10;
      return true;
    default:
      return false;
  }
}

bool SetPriorityClass(int priorityClass) {
  int niceValue = 0;
  if (!NiceValueOfClass(priorityClass, niceValue)) return false;
  // The gateway runs one thread, so the calling thread is the process.
  return ::setpriority(PRIO_PROCESS, 0, niceValue) == 0;
}

}  // namespace kelpie
