#include "uucp_input/job_execution.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log_text.h"
#include "core/text.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "rfc_input/mail_delivery.h"
#include "uucp_input/news_unpack.h"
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

enum class LineRead { kLine, kEnd, kTooLong };

// Reads the next line, its LF included. kTooLong when it exceeds the
// execute-file line rule.
LineRead ReadJobLine(std::FILE* file, std::string& line) {
  LineReader reader(file);
  if (reader.Read(piece_rules::kExecuteFileLine, line) == PieceEnd::kTooLong) return LineRead::kTooLong;
  return line.empty() ? LineRead::kEnd : LineRead::kLine;
}

// Words of a line, separated by any of `separators`.
std::vector<std::string> SplitWords(const std::string& line, const char* separators) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = line.find_first_not_of(separators, pos);
    if (pos == std::string::npos) break;
    std::size_t end = line.find_first_of(separators, pos);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

bool StartsWithDataPrefix(const std::string& name) { return name.size() >= 2 && name[0] == 'D' && name[1] == '.'; }

// A regular file at the path.
bool IsFile(const std::string& path) { return FileSize(path).has_value(); }

// What the lines of one execute file say about its job.
struct JobRecord {
  std::string command;
  bool hasInput = false;
  std::string input;
  std::string resolvedInput;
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

void ExecuteJobFile(Gateway& gateway, const std::string& path, const std::string& fileName,
                    const std::string& systemName, const SpoolDirectoryIndex* index) {
  gateway.log(1, "uuxqt: executing %s for %s", path.c_str(), systemName.c_str());
  gateway.currentJobSystem = FindSystem(gateway.tables, systemName);

  FileHandle file = OpenFile(path, "rb");
  if (!file) {
    gateway.log(0, "uuxqt: failed to open %s", path.c_str());
    return;
  }

  const bool fromOtherSystem = systemName != gateway.settings.Nodename;
  JobRecord job;
  auto refuseUnsafe = [&](char kind) {
    gateway.log(0, "uuxqt: unsafe file name on %c line of %s, job set aside", kind, path.c_str());
    job.unsafe = true;
  };
  // The gateway's own outgoing files, as the command file lists them now.
  std::optional<OwnOutgoingFiles> localOwnFiles;
  OwnOutgoingFiles* ownFiles = index != nullptr ? index->ownFiles : nullptr;
  if (ownFiles != nullptr)
    ownFiles->Refresh();
  else
    ownFiles = &localOwnFiles.emplace(gateway, systemName);
  auto refuseOwn = [&](char kind, const std::string& name, const std::string& stored) {
    const std::string& own = ownFiles->Names(name) ? name : stored;
    if (!ownFiles->Names(own)) return false;
    gateway.log(0, "uuxqt: %c line of %s names the gateway's own file %s, job set aside", kind, path.c_str(),
                LogText(own).c_str());
    job.unsafe = true;
    return true;
  };

  std::string line;
  while (!job.missing && !job.unsafe) {
    LineRead read = ReadJobLine(file.get(), line);
    if (read == LineRead::kEnd) break;
    if (read == LineRead::kTooLong) {
      gateway.log(0, "uuxqt: line longer than %zu bytes in %s, job set aside", piece_rules::kExecuteFileLine.bound,
                  path.c_str());
      job.unsafe = true;
      break;
    }
    CutAtLineEnd(line);
    TrimTrailingSpaces(line);
    if (line.empty()) continue;
    switch (line[0]) {
      case 'C':
        job.command = line.size() > 2 ? line.substr(2) : std::string();
        break;
      case 'I': {
        job.input = line.size() > 2 ? line.substr(2) : std::string();
        job.hasInput = true;
        if (!IsSafeSpoolFileName(job.input)) {
          refuseUnsafe('I');
          break;
        }
        (void)ResolveSpoolFile(gateway, systemName, job.input, job.resolvedInput, index);
        if (refuseOwn('I', job.input, StoredSpoolName(gateway, job.resolvedInput))) break;
        if (fromOtherSystem && !StartsWithDataPrefix(job.input)) job.refusedName = true;
        break;
      }
      case 'F': {
        std::vector<std::string> words = SplitWords(line.substr(1), " ");
        std::string required = words.empty() ? std::string() : words[0];
        if (!IsSafeSpoolFileName(required)) {
          refuseUnsafe('F');
          break;
        }
        if (refuseOwn('F', required, StoredSpoolName(gateway, required))) break;
        std::string requiredPath = IncomingSpoolPath(gateway, systemName, required);
        bool present = IsFile(requiredPath);
        int error = errno;
        if (!present && gateway.settings.UseHPFS) {
          std::string found;
          present = ResolveSpoolFile(gateway, systemName, required, found, index) == 0;
          if (present && refuseOwn('F', found, found)) break;
        }
        if (!present) {
          if (error == 0) error = ENOENT;
          gateway.log(0, "uuxqt: failed accessing %s (%s), %s", requiredPath.c_str(), required.c_str(),
                      std::strerror(error));
          job.missing = true;
        }
        break;
      }
      case 'U': {
        std::vector<std::string> words = SplitWords(line, " \t\n");
        if (words.size() < 2)
          gateway.log(0, "uuxqt: user on U not found %s", path.c_str());
        else
          job.user = words[1];
        break;
      }
      case 'J': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2) {
          gateway.log(0, "uuxqt: jobId on J not found %s", path.c_str());
          job.refused = true;
        } else {
          job.jobId = words[1];
        }
        break;
      }
      case 'R': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2)
          gateway.log(0, "uuxqt: requestor on R not found %s", path.c_str());
        else
          job.requestor = words[1];
        break;
      }
      case 'M': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2)
          gateway.log(0, "uuxqt: filename on M not found %s", path.c_str());
        else
          job.statusFile = words[1];
        break;
      }
      case 'O': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2) break;
        job.outputFile = words[1];
        if (!IsSafeSpoolFileName(job.outputFile)) {
          refuseUnsafe('O');
          break;
        }
        if (refuseOwn('O', job.outputFile, StoredSpoolName(gateway, job.outputFile))) break;
        if (words.size() >= 3)
          job.outputSystem = words[2];
        else if (fromOtherSystem && !StartsWithDataPrefix(job.outputFile))
          job.refusedName = true;
        break;
      }
      case 'Z': job.reportFailure = true; break;
      case 'N': job.reportFailure = false; break;
      case 'n': job.reportSuccess = true; break;
      case 'z': job.reportSuccess = false; break;
      case 'B': job.returnInput = true; break;
      case 'E': job.directExecution = true; break;
      case 'e': job.directExecution = false; break;
      default: break;
    }
  }
  file.reset();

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
    // Running it again would only deliver its other recipients again, or
    // fail on the same news file.
    if (command == "rnews")
      gateway.log(0, "uuxqt: %s set aside: its news file can never be unpacked", path.c_str());
    else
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
  if (StartsWithDataPrefix(job.resolvedInput)) {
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
    NewsUnpackResult unpacked = UnpackNews(gateway, inputPath, NewsFileDisposal::kKeep);
    if (unpacked.result == 0) return 0;
    return unpacked.unusable ? kJobUnreturnable : 1;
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
