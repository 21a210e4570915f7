// The process priority classes of option -y.
//
// The four classes map to nice values of the whole process:
//   1 idle-time          nice 19 (runs when nothing else wants the CPU)
//   2 regular            nice 0
//   3 time-critical      nice -20 (needs the privilege to raise priority)
//   4 foreground server  nice -10 (likewise)
// A class the process may not take leaves the priority as it was.
#pragma once

#include <optional>

namespace kelpie {

enum PriorityClass : int {
  kPriorityIdleTime = 1,
  kPriorityRegular = 2,
  kPriorityTimeCritical = 3,
  kPriorityForegroundServer = 4,
};

/// Sets the priority of the whole process to the class. False, with the
/// priority unchanged, for a number outside 1-4 or when the system refuses
/// (raising the priority, even back to regular after idle-time, needs
/// privileges on most systems).
[[nodiscard]] bool SetPriorityClass(int priorityClass);

/// The nice value a class maps to; none for a number outside 1-4.
std::optional<int> NiceValueOfClass(int priorityClass);

}  // namespace kelpie
