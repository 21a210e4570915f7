// Executing the jobs UUCP neighbours queued in the spool.
//
// The execute files are read by ReadExecuteFile (uucp_input/execute_file.h,
// where their lines are described); this file decides what each job does
// and acts on it.
#pragma once

#include <string>
#include <vector>

namespace kelpie {

struct Gateway;
class OwnOutgoingFiles;

/// The names of one neighbour's directory, listed once per scan and sorted
/// by name, for the prefix lookups of ResolveSpoolFile. A name found here is
/// checked for existence again before use, since jobs remove files as they
/// run.
struct SpoolDirectoryIndex {
  std::vector<std::string> names;
  /// The gateway's own outgoing files there (may be null).
  OwnOutgoingFiles* ownFiles = nullptr;
};

/// Executes every execute file in the system's spool directory, oldest
/// first by last-write time (equal times by name); sets `jobFlag` to 1 when
/// it executes one. Returns 0. The list is fixed before the first job runs.
int ExecuteSystemJobs(Gateway& gateway, const std::string& systemName, int& jobFlag);
/// Executes the one execute file `fileName` of the system. Returns 0.
int ExecuteNamedJob(Gateway& gateway, const std::string& systemName, const std::string& fileName, int& jobFlag);
/// Unpacks every news batch file matching the pattern; the result of the
/// last unpacking, 0 when nothing matched.
int ProcessBagFiles(Gateway& gateway, const std::string& pattern);

/// Processes one job: runs it and removes it (with its input data file),
/// keeps it pending when its command fails, sets it aside when a required
/// file is absent, a file name is unsafe or its mail can be neither
/// delivered nor returned, or removes it unrun when it is refused.
/// `index` (may be null) is the listing of the system's directory.
void ExecuteJobFile(Gateway& gateway, const std::string& path, const std::string& fileName,
                    const std::string& systemName, const SpoolDirectoryIndex* index = nullptr);

/// Runs a job's command: "rmail" delivers the input to every recipient and
/// fails (1) when any delivery failed, so the job is kept and all
/// recipients get it again next run; it gives 2 when otherwise only mail
/// that can be neither delivered nor returned to its sender (no sender
/// address, or one holding a blank or a control byte) is left, and the job
/// is then set aside, whole, under its B name; "rnews" is kept pending; any
/// other command word runs nothing and gives 0.
[[nodiscard]] int RunJobCommand(Gateway& gateway, const std::string& command, const std::string& arguments,
                                const std::string& resolvedInput, const std::string& systemName);

/// Finds the file for a UUCP name in the system's directory: the name
/// itself, or else the first file (by name) whose name begins with it,
/// compared with case. Returns 0 with the found name in `resolved`, or 1
/// with the UUCP name itself. Unsafe names (IsSafeSpoolFileName) are never
/// looked up. Without an index the directory is listed for the prefix search.
[[nodiscard]] int ResolveSpoolFile(const Gateway& gateway, const std::string& systemName, const std::string& uucpName,
                                   std::string& resolved, const SpoolDirectoryIndex* index = nullptr);

}  // namespace kelpie
