#include "uucp_input/job_execution.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int ExecuteSystemJobs(Gateway&, const std::string&, int&) { return 0; }
int ExecuteNamedJob(Gateway&, const std::string&, const std::string&, int&) { return 0; }
int ProcessBagFiles(Gateway&, const std::string&) { return 0; }

}  // namespace kelpie
