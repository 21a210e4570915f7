/*
 * Makes chosen write, fsync or rename calls fail on demand. The plan comes from KELPIE_FAIL_AT at
 * first use, until SetFaultPlan replaces it. InjectFault counts the calls of each kind and, when a
 * count matches a planned one, sets errno and returns true for its caller to report as a failure.
 */
#include "platform/fault_injection.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelpie {
namespace {

struct PlannedFault {
  FaultKind kind;
  std::int64_t call;  // 1 is the first call of that kind
};

struct FaultPlan {
  std::vector<PlannedFault> faults;
  // Indexed by the FaultKind cast to int, so its values must stay within 0 to 2.
  std::int64_t counts[3] = {0, 0, 0};
};

bool ParseKind(std::string_view word, FaultKind& kind) {
  if (word == "write")
    kind = FaultKind::kWrite;
  else if (word == "fsync")
    kind = FaultKind::kFsync;
  else if (word == "rename")
    kind = FaultKind::kRename;
  else
    return false;
  return true;
}

// "<kind>:<n>[,<kind>:<n>...]"; entries that do not parse are ignored.
std::vector<PlannedFault> ParsePlan(std::string_view text) {
  std::vector<PlannedFault> faults;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    // Moves on before the entry is checked, so a `continue` below cannot loop on the same entry.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    std::size_t colon = entry.find(':');
    FaultKind kind;
    if (colon == std::string_view::npos || !ParseKind(entry.substr(0, colon), kind)) continue;
    std::string number(entry.substr(colon + 1));
    char* end = nullptr;
    long long call = std::strtoll(number.c_str(), &end, 10);
    // "write:2x" stops at the x and "write:0" is below the first call, so both are dropped.
    if (number.empty() || *end != '\0' || call < 1) continue;
    faults.push_back(PlannedFault{kind, call});
  }
  return faults;
}

FaultPlan& Plan() {
  static FaultPlan plan = [] {
    FaultPlan initial;
    if (const char* text = std::getenv("KELPIE_FAIL_AT")) initial.faults = ParsePlan(text);
    return initial;
  }();
  return plan;
}

}  // namespace

bool InjectFault(FaultKind kind) {
  FaultPlan& plan = Plan();
  // Calls made while the plan is empty are not counted.
  if (plan.faults.empty()) return false;
  std::int64_t call = ++plan.counts[static_cast<int>(kind)];
  for (const PlannedFault& fault : plan.faults) {
    if (fault.kind == kind && fault.call == call) {
      errno = ENOSPC;
      return true;
    }
  }
  return false;
}

void SetFaultPlan(std::string_view plan) {
  FaultPlan& state = Plan();
  state.faults = ParsePlan(plan);
  // Counting restarts, so "fsync:1" means the first fsync after this call.
  for (std::int64_t& count : state.counts) count = 0;
}

}  // namespace kelpie
