#include "uucp_input/job_execution.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/text.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "rfc_input/mail_delivery.h"
#include "uucp_input/execute_file.h"
#include "uucp_input/own_files.h"
#include "uucp_input/spool_names.h"

namespace kelpie {

namespace {

// The null device: the input of a job without an I line.
constexpr const char* kNullInputName = "nul";
constexpr const char* kNullDevice = "/dev/null";

// RunJobCommand's result for an rmail job whose mail for some recipient
// can be neither delivered nor returned, all others being delivered.
constexpr int kJobUnreturnable = 2;
// RunJobCommand's result for an rmail job whose mail loops.
constexpr int kJobMailLoop = 3;

// A regular file at the path.
bool IsFile(const std::string& path) { return FileSize(path).has_value(); }

// Sets the job aside under its B name. An existing file of that name is
// never replaced; the job then stays pending.
void SetJobAside(Gateway& gateway, const std::string& path, const std::string& fileName,
                 const std::string& systemName) {
  std::string target = SetAsidePath(gateway, systemName, fileName);
  if (FileExists(target)) {
    gateway.log(0, "uuxqt: cannot set %s aside, %s exists", path.c_str(), target.c_str());
    return;
  }
  (void)MoveFile(path, target);
}

}  // namespace

int ExecuteSystemJobs(Gateway& gateway, const std::string& systemName, int& jobFlag) {
  gateway.log(1, "uuxqt: scanning %s", systemName.c_str());

  // One listing serves both the job list and every prefix lookup of the
  // scan, so a directory of many jobs is read once.
  std::vector<DirEntry> entries = ListDirectory(SpoolDirectory(gateway, systemName), "*");
  SpoolDirectoryIndex index;
  OwnOutgoingFiles ownFiles(gateway, systemName);
  index.ownFiles = &ownFiles;
  index.names.reserve(entries.size());
  std::vector<DirEntry> jobs;
  std::string pattern = ExecuteFilePattern(gateway);
  for (DirEntry& entry : entries) {
    // Hidden files (a leading dot) are no jobs.
    if (entry.name.front() != '.' && MatchWildcard(pattern, entry.name)) jobs.push_back(entry);
    index.names.push_back(std::move(entry.name));
  }
  // The listing is sorted by name, so equal times keep name order.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.modifiedTime < b.modifiedTime; });

  for (const DirEntry& job : jobs) {
    ExecuteJobFile(gateway, SpoolFilePath(gateway, systemName, job.name), job.name, systemName, &index);
    jobFlag = 1;
  }
  return 0;
}

int ExecuteNamedJob(Gateway& gateway, const std::string& systemName, const std::string& fileName, int& jobFlag) {
  gateway.log(1, "uuxqt: scanning %s", systemName.c_str());
  ExecuteJobFile(gateway, SpoolFilePath(gateway, systemName, fileName), fileName, systemName);
  jobFlag = 1;
  return 0;
}

int ProcessBagFiles(Gateway&, const std::string&) {
  // News unpacking is not part of this gateway yet: no BAG file is touched.
  return 0;
}

void ExecuteJobFile(Gateway& gateway, const std::string& path, const std::string& fileName,
                    const std::string& systemName, const SpoolDirectoryIndex* index) {
  gateway.log(1, "uuxqt: executing %s for %s", path.c_str(), systemName.c_str());
  gateway.currentJobSystem = FindSystem(gateway.tables, systemName);

  ExecuteFileRecord job;
  if (!ReadExecuteFile(gateway, path, systemName, index, job)) return;

  if (job.command.empty() && !job.missing && !job.unsafe) {
    gateway.log(0, "uuxqt: command %s not executed", path.c_str());
    job.refused = true;
  }

  if (job.missing || job.unsafe) {
    SetJobAside(gateway, path, fileName, systemName);
    return;
  }
  if (job.refusedName && !job.refused) {
    gateway.log(0, "uuxqt: refused %s: input or output of a job from %s is not a data file", path.c_str(),
                systemName.c_str());
    job.refused = true;
  }
  if (job.refused) {
    (void)RemoveFile(path);
    return;
  }

  if (!job.hasInput) {
    job.input = kNullInputName;
    job.resolvedInput = kNullInputName;
  }

  std::string command = job.command;
  std::string arguments;
  if (std::size_t blank = job.command.find(' '); blank != std::string::npos) {
    command = job.command.substr(0, blank);
    std::size_t start = SkipSpaces(job.command, blank);
    arguments = job.command.substr(start);
  }
  gateway.log(0, "uuxqt: (exec) %s %s for %s - %s", command.c_str(), arguments.c_str(), systemName.c_str(),
              job.resolvedInput.c_str());

  int result = RunJobCommand(gateway, command, arguments, job.resolvedInput, systemName);
  if (result == kJobUnreturnable) {
    // Running it again would only deliver its other recipients again.
    gateway.log(0, "uuxqt: %s set aside: its mail can be neither delivered nor returned to the sender",
                path.c_str());
    SetJobAside(gateway, path, fileName, systemName);
    return;
  }
  if (result == kJobMailLoop) {
    gateway.log(0, "uuxqt: %s set aside: its mail loops", path.c_str());
    SetJobAside(gateway, path, fileName, systemName);
    return;
  }
  if (result != 0) return;

  (void)RemoveFile(path);
  gateway.log(1, "uuxqt: removed %s", path.c_str());
  if (IsDataFileName(job.resolvedInput)) {
    // The file the command read, under the name it was read from.
    std::string inputPath = IncomingSpoolPath(gateway, systemName, job.resolvedInput);
    (void)RemoveFile(inputPath);
    gateway.log(1, "uuxqt: removed %s", inputPath.c_str());
  }
}

int RunJobCommand(Gateway& gateway, const std::string& command, const std::string& arguments,
                  const std::string& resolvedInput, const std::string& systemName) {
  std::string inputPath =
      resolvedInput == kNullInputName ? std::string(kNullDevice) : IncomingSpoolPath(gateway, systemName, resolvedInput);

  if (command == "rmail") {
    // Every recipient is handed the mail; when any delivery fails the job
    // stays and all of them get it again next run: twice beats lost.
    bool failed = false, unreturnable = false, loop = false;
    std::size_t start = 0;
    for (;;) {
      std::size_t blank = arguments.find(' ', start);
      std::string recipient = arguments.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
      int errorCode = 0;
      DeliveryOutcome outcome = RouteMail(gateway, errorCode, recipient, std::string(), inputPath, systemName);
      if (outcome == DeliveryOutcome::kFailed) failed = true;
      if (outcome == DeliveryOutcome::kUnreturnable) unreturnable = true;
      if (outcome == DeliveryOutcome::kLoop) loop = true;
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    if (failed) return 1;
    if (loop) return kJobMailLoop;
    return unreturnable ? kJobUnreturnable : 0;
  }
  if (command == "rnews") {
    gateway.log(0, "uuxqt: rnews from %s (%s) kept: news unpacking is not available", systemName.c_str(),
                resolvedInput.c_str());
    return 1;
  }
  return 0;
}

int ResolveSpoolFile(const Gateway& gateway, const std::string& systemName, const std::string& uucpName,
                     std::string& resolved, const SpoolDirectoryIndex* index) {
  resolved = uucpName;
  if (!IsSafeSpoolFileName(uucpName)) return 1;
  if (IsFile(SpoolFilePath(gateway, systemName, uucpName))) return 0;

  // Names beginning with the UUCP name, in name order; the exact name would
  // have come first and is known to be absent.
  SpoolDirectoryIndex listed;
  if (index == nullptr) {
    for (DirEntry& entry : ListDirectory(SpoolDirectory(gateway, systemName), "*"))
      listed.names.push_back(std::move(entry.name));
    index = &listed;
  }
  auto it = std::lower_bound(index->names.begin(), index->names.end(), uucpName);
  for (; it != index->names.end() && it->compare(0, uucpName.size(), uucpName) == 0; ++it) {
    // Never one of the gateway's own outgoing files.
    if (HasOwnNamePrefix(gateway, *it) || (index->ownFiles != nullptr && index->ownFiles->Names(*it))) continue;
    if (IsFile(SpoolFilePath(gateway, systemName, *it))) {
      resolved = *it;
      return 0;
    }
  }
  return 1;
}

}  // namespace kelpie
