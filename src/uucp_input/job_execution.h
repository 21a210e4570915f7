// Executing the jobs UUCP neighbours queued in the spool.
//
// Execute file lines (kind in the first column, fields separated by blanks;
// lines of up to 255 characters, CR before LF and trailing blanks ignored;
// the last C, I, U, J, R, M or O line counts, every F line is checked):
//
//   #  comment                  ignored
//   C  command text             required: "rmail" recipients..., or "rnews"
//   I  input file (UUCP name)   absent: the null device "nul"; a job from
//                               another system must name a "D." file
//   F  required file [name]     must be in the neighbour's directory, else
//                               the job is set aside under its B name
//   U  user system              a missing user is reported
//   J  job id                   missing: the job is refused (removed)
//   R  requestor                a missing requestor is reported
//   M  status file              a missing name is reported
//   O  output file [system]     a job from another system naming no system
//                               and no "D." file is refused
//   Z N n z B E e               flags, recorded only
//
// A file name on an F, I or O line names a file in that neighbour's
// directory only: an empty name, or one holding "/", "\", "..", or a
// control byte, sets the job aside under its B name with a log line; none
// of its files is opened, removed or renamed. So does a name of one of the
// gateway's own outgoing files (uucp_input/own_files.h).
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
/// is then set aside, whole, under its B name; "rnews" unpacks the input
/// and routes its articles, fails (1) so the job is kept when the input
/// could not be unpacked or an article was not taken by every stage, and
/// gives 2 (set aside) when the input can never be unpacked; the job's
/// data file is removed by the job, never by the unpacking, so neither the
/// null device nor a file the job did not bring is removed. Any other
/// command word runs nothing and gives 0.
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
