// Executing the jobs UUCP neighbours queued in the spool.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// Executes every execute file in the system's spool directory, oldest
/// first; sets `jobFlag` to 1 when it executes one. Returns 0.
int ExecuteSystemJobs(Gateway& gateway, const std::string& systemName, int& jobFlag);
/// Executes the one execute file `fileName` of the system. Returns 0.
int ExecuteNamedJob(Gateway& gateway, const std::string& systemName, const std::string& fileName, int& jobFlag);
/// Unpacks every news batch file matching the pattern; the result of the
/// last unpacking, 0 when nothing matched.
int ProcessBagFiles(Gateway& gateway, const std::string& pattern);

}  // namespace kelpie
