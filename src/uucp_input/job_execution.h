// Executing the jobs UUCP neighbours queued in the spool.
//
// Execute file lines (kind in the first column, fields separated by blanks;
// CR before LF and trailing blanks ignored; the last C, I, U, J, R, M or O
// line counts, every F line is checked):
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
//
// A job runs in three steps: its execute file is read whole (ReadJob), the
// lines decide what becomes of it (DecideJob: set aside, refused, or run),
// and the decision is carried out (the command runs through the table of
// JobCommands(), and the job is removed, kept or set aside by its outcome).
// A job whose command has served part of its work (some recipients of an
// rmail) has its execute file rewritten, whole or not at all, so that only
// the work left stays pending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "platform/undo_journal.h"

namespace kelpie {

struct Gateway;
class OwnOutgoingFiles;

/// The names of one neighbour's directory, listed once per scan, for the
/// lookups of the F and I lines. The run takes out the names of the files
/// it removes, so the index stays true for the run's own changes; a file
/// the index does not name is looked for on the disk before a job is set
/// aside for it.
struct SpoolDirectoryIndex {
  std::set<std::string, std::less<>> names;
  /// The gateway's own outgoing files there (may be null); what the run
  /// appended to the command file since is read before each job.
  OwnOutgoingFiles* ownFiles = nullptr;
  /// The execute files as the scan found them (by name): a job done is
  /// removed at the commit only when its file is still that one.
  std::map<std::string, FileIdentity, std::less<>> executeFiles;
};

// What the lines of one execute file say about its job.
struct JobRecord {
  std::string command;
  // Where the C line that counts lies in the execute file: its first byte
  // and the byte after its line feed.
  std::size_t commandLineStart = 0, commandLineEnd = 0;
  bool hasInput = false;
  std::string input;
  std::string resolvedInput;
  std::vector<std::string> requiredFiles;  // the names of the F lines read, in order
  std::string user, jobId, requestor, statusFile, outputFile, outputSystem;
  bool reportFailure = false, reportSuccess = false, returnInput = false, directExecution = false;
  bool missing = false;  // a required file is absent: set aside
  bool unsafe = false;   // a file name would leave the directory, or names
                         // one of the gateway's own files: set aside
  bool refused = false;  // the job must not run: removed
  // A job from another system names an input or output that is not one of
  // its data files: removed like a refused job.
  bool refusedName = false;
};

enum class JobAction { kRun, kSetAside, kRefuse };

struct JobPlan {
  JobAction action = JobAction::kRefuse;
  JobRecord job;
  std::string commandWord;
  std::string arguments;
};

/// Whether DecideJob looks for the files the lines name.
enum class JobFileCheck {
  kNamedFiles,  // a job to run here: F files present, I resolved, own files refused
  kLinesOnly,   // a job the gateway sends (its names are the neighbour's): lines only
};

/// Step 2: what the lines of the execute file at `path`, holding `text`,
/// make of its job, logging what job execution logs for them. `index` (may
/// be null) is the listing of the system's directory.
JobPlan DecideJob(Gateway& gateway, const std::string& path, const std::string& systemName,
                  std::string_view text, SpoolDirectoryIndex* index,
                  JobFileCheck check = JobFileCheck::kNamedFiles);

/// Whether a scan executed any job (a run that did reports exit status 1).
enum class JobsExecuted { kNone, kSome };
/// Executes every execute file in the system's spool directory, oldest
/// first by last-write time (equal times by name); kSome when it executed
/// one. The list is fixed before the first job runs. When a finished job's
/// execute or data file cannot be removed, no further job of the directory
/// is taken in this run (its work would be done again).
/// The bounds of a group of jobs committed together (one unit of work):
/// whichever is reached first.
struct JobGroupBounds {
  int jobs = 1000;
  std::int64_t inputBytes = std::int64_t{64} << 20;  // of the execute and data files taken
  std::chrono::milliseconds time{2000};
};
JobsExecuted ExecuteSystemJobs(Gateway& gateway, const std::string& systemName,
                               const JobGroupBounds& bounds = {});
/// Executes the one execute file `fileName` of the system: always kSome (a
/// named file is taken as a job even when it cannot be read).
JobsExecuted ExecuteNamedJob(Gateway& gateway, const std::string& systemName,
                             const std::string& fileName);
/// How one job ended, and whether its directory may give more work in this
/// run (false when a finished job's input could not be removed).
struct JobResult {
  Outcome outcome = Outcome::kTryAgainLater;
  bool directoryUsable = true;
  std::int64_t inputBytes = 0;  // the execute file and what its command read
};

/// Processes one job: runs it and removes it (with its input data file)
/// when done, keeps it pending when its command must be tried again, sets
/// it aside when a required file is absent, a file name is unsafe or its
/// work can never be done, or removes it unrun when it is refused. `index`
/// (may be null) is the listing of the system's directory.
JobResult ExecuteJob(Gateway& gateway, const std::string& path, const std::string& fileName,
                     const std::string& systemName, SpoolDirectoryIndex* index = nullptr);
/// ExecuteJob without a result.
void ExecuteJobFile(Gateway& gateway, const std::string& path, const std::string& fileName,
                    const std::string& systemName, SpoolDirectoryIndex* index = nullptr);

/// What a job's command is given.
struct JobCommandCall {
  std::string_view command;        // the command word
  std::string_view arguments;      // the C line's text after the command word
  std::string_view resolvedInput;  // the input as found in the spool; "nul" without an I line
  std::string inputPath;           // the file to read: in the spool, or the null device
  std::string_view systemName;     // the neighbour whose directory the job lies in
  /// Called by a command that has served part of its work, with the
  /// argument text of the work left; true when that is recorded in the
  /// execute file. Empty when progress cannot be recorded.
  std::function<bool(std::string_view remainingArguments)> recordProgress;
  /// Set by a command whose outcome is kSetAside: why, for the log line.
  std::string setAsideReason;
  /// Set by the command: the bytes of input it read.
  std::int64_t inputBytes = 0;
};

/// A command a job may run: its outcome is the job's. kDone removes the job
/// and its input data file, kTryAgainLater keeps it pending, kSetAside sets
/// it aside, kRefused removes the execute file and keeps the data file.
using JobCommand = Outcome (*)(Gateway& gateway, JobCommandCall& call);
struct JobCommandEntry {
  std::string_view word;  // compared exactly
  JobCommand run;
};
/// The commands jobs may run. A command word not in the table runs nothing
/// and its job is done.
std::span<const JobCommandEntry> JobCommands();

/// "rmail": delivers the input to every recipient (the argument words, split
/// at every single blank). Done when every recipient is served; when some
/// are, the execute file keeps the others alone. Try again later when a
/// delivery failed (the served ones are not handed the mail again), else set
/// aside when some mail can be neither delivered nor returned to its sender.
Outcome RunRmailCommand(Gateway& gateway, JobCommandCall& call);

/// Finds the file for a UUCP name in the system's directory: the name
/// itself, or else the one file whose name begins with it, compared with
/// case, when exactly one does and no execute file of the directory names
/// that file on an F or I line (so another job's data file never stands in
/// for an absent one). Returns the found name; none when there is no such
/// file (callers then go on with the UUCP name itself). Unsafe names
/// (IsSafeSpoolFileName) are never looked up. With an index the names come
/// from it; without one the name is looked up on the disk and the directory
/// listed for the prefix search.
[[nodiscard]] std::optional<std::string> ResolveSpoolFile(
    const Gateway& gateway, const std::string& systemName, const std::string& uucpName,
    const SpoolDirectoryIndex* index = nullptr);

}  // namespace kelpie
