// A failure plan of the fault injection (platform/fault_injection) for one
// test: set when the guard is made, cleared when it goes.
#pragma once

#include <string_view>

#include "platform/fault_injection.h"

namespace kelpie::test {

class FaultPlanGuard {
 public:
  explicit FaultPlanGuard(std::string_view plan) { SetFaultPlan(plan); }
  ~FaultPlanGuard() { SetFaultPlan(""); }
  FaultPlanGuard(const FaultPlanGuard&) = delete;
  FaultPlanGuard& operator=(const FaultPlanGuard&) = delete;
};

}  // namespace kelpie::test
