#include "uucp_input/job_execution.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/mail_file.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "mail/mail_delivery.h"
#include "news/news_unpack.h"
#include "platform/atomic_file.h"
#include "platform/deferred_sync.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "uucp_input/own_files.h"

namespace kelpie {

namespace {

// An execute file is read whole; one larger than this is no job of any
// neighbour's and is set aside unread.
constexpr std::size_t kExecuteFileLimit = 16 * 1024 * 1024;

// The null device: the input of a job without an I line.
constexpr const char* kNullInputName = "nul";
constexpr const char* kNullDevice = "/dev/null";

// Words of a line, separated by any of `separators`.
std::vector<std::string> SplitWords(std::string_view line, const char* separators) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = line.find_first_not_of(separators, pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = line.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = line.size();
    words.emplace_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// The words of an argument text split at every single blank: two blanks in
// a row give an empty word, and an empty text one empty word.
std::vector<std::string> SplitAtEveryBlank(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : SplitAt(text, ' ')) words.emplace_back(word);
  return words;
}

// ---- Step 1: read ---------------------------------------------------------

// The bytes of one execute file.
struct ExecuteFile {
  std::string text;
};

enum class ReadStatus { kRead, kCannotOpen, kTooLarge };

ReadStatus ReadJob(Gateway& gateway, const std::string& path, ExecuteFile& file) {
  WholeFile read = ReadWholeFile(path, {.limit = static_cast<std::int64_t>(kExecuteFileLimit),
                                        .kinds = FileKinds::kAny,
                                        .closeLater = &gateway.closeLater});
  if (read.status == RegularFileStatus::kTooLarge) {
    gateway.log(0, "uuxqt: %s is larger than %zu bytes, job set aside", path.c_str(),
                kExecuteFileLimit);
    return ReadStatus::kTooLarge;
  }
  if (!read.read()) {
    gateway.log(0, "uuxqt: failed to open %s", path.c_str());
    return ReadStatus::kCannotOpen;
  }
  file.text = std::move(read.bytes);
  return ReadStatus::kRead;
}

// Whether an F or I line of an execute file in the directory names the
// file exactly.
bool IsNamedByAJob(const Gateway& gateway, const std::string& systemName, std::string_view fileName,
                   const SpoolDirectoryIndex& index) {
  const std::string pattern = ExecuteFilePattern(gateway);
  for (const std::string& name : index.names) {
    if (name.front() == '.' || IsTemporaryName(name) || !MatchWildcard(pattern, name)) continue;
    std::string path = SpoolFilePath(gateway, systemName, name);
    std::optional<std::int64_t> size = FileSize(path);
    if (!size || *size > static_cast<std::int64_t>(kExecuteFileLimit)) continue;
    WholeFile read = ReadWholeFile(path, {.kinds = FileKinds::kAny});
    if (!read.read()) continue;
    const std::string& text = read.bytes;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line = std::string_view(text).substr(pos, end - pos);
      pos = end + 1;
      if (line.empty() || (line[0] != 'F' && line[0] != 'I')) continue;
      std::vector<std::string> words = SplitWords(line.substr(1), " \t\r");
      if (!words.empty() && words[0] == fileName) return true;
    }
  }
  return false;
}

// ---- Step 2: decide -------------------------------------------------------

// Reads the lines of one execute file into its job record, logging what
// job execution logs for them.
class JobLineReader {
 public:
  JobLineReader(Gateway& gateway, const std::string& path, const std::string& systemName,
                SpoolDirectoryIndex* index, JobFileCheck check, JobRecord& job)
      : gateway_(gateway),
        path_(path),
        systemName_(systemName),
        index_(index),
        checkFiles_(check == JobFileCheck::kNamedFiles),
        fromOtherSystem_(systemName != gateway.settings.Nodename),
        job_(job) {
    // The gateway's own outgoing files, as the command file lists them now.
    ownFiles_ = index != nullptr ? index->ownFiles : nullptr;
    if (ownFiles_ != nullptr)
      ownFiles_->RefreshAfterAppends();  // reads what the run appended since the last job
    else
      ownFiles_ = &localOwnFiles_.emplace(gateway, systemName);
  }

  // Reads the lines until the end or one that sets the job aside. Lines
  // are read whole (piece_rules::kExecuteFileLine): a longer one sets the
  // job aside.
  void ReadLines(std::string_view text) {
    LineReader reader(text);
    std::string line;
    while (!job_.missing && !job_.unsafe) {
      const std::size_t lineStart = reader.offset();
      PieceEnd end = reader.Read(piece_rules::kExecuteFileLine, line);
      if (end == PieceEnd::kTooLong) {
        gateway_.log(0, "uuxqt: line longer than %zu bytes in %s, job set aside",
                     piece_rules::kExecuteFileLine.bound, path_.c_str());
        job_.unsafe = true;
        break;
      }
      if (line.empty() && end == PieceEnd::kEndOfInput) break;
      const std::size_t lineEnd = reader.offset();
      CutAtLineEnd(line);
      TrimTrailingSpaces(line);
      if (!line.empty()) ReadLine(line, lineStart, lineEnd);
    }
  }

 private:
  void ReadLine(const std::string& line, std::size_t lineStart, std::size_t lineEnd) {
    switch (line[0]) {
      case 'C':
        job_.command = line.size() > 2 ? line.substr(2) : std::string();
        job_.commandLineStart = lineStart;
        job_.commandLineEnd = lineEnd;
        break;
      case 'I':
        ReadInput(line);
        break;
      case 'F':
        ReadRequired(line);
        break;
      case 'U':
        SecondWord(line, " \t\n", "user on U", job_.user);
        break;
      case 'J':
        if (!SecondWord(line, " \t", "jobId on J", job_.jobId)) job_.refused = true;
        break;
      case 'R':
        SecondWord(line, " \t", "requestor on R", job_.requestor);
        break;
      case 'M':
        SecondWord(line, " \t", "filename on M", job_.statusFile);
        break;
      case 'O':
        ReadOutput(line);
        break;
      default:
        ReadFlag(line[0]);
        break;
    }
  }

  // The second word of a U, J, R or M line into `field`; false, logged as
  // "<what> not found", when there is none.
  bool SecondWord(const std::string& line, const char* separators, const char* what,
                  std::string& field) {
    std::vector<std::string> words = SplitWords(line, separators);
    if (words.size() < 2) {
      gateway_.log(0, "uuxqt: %s not found %s", what, path_.c_str());
      return false;
    }
    field = words[1];
    return true;
  }

  void ReadFlag(char kind) {
    switch (kind) {
      case 'Z':
        job_.reportFailure = true;
        break;
      case 'N':
        job_.reportFailure = false;
        break;
      case 'n':
        job_.reportSuccess = true;
        break;
      case 'z':
        job_.reportSuccess = false;
        break;
      case 'B':
        job_.returnInput = true;
        break;
      case 'E':
        job_.directExecution = true;
        break;
      case 'e':
        job_.directExecution = false;
        break;
      default:
        break;
    }
  }

  void ReadInput(const std::string& line) {
    job_.input = line.size() > 2 ? line.substr(2) : std::string();
    job_.hasInput = true;
    if (!IsSafeSpoolFileName(job_.input)) {
      RefuseUnsafe('I');
      return;
    }
    if (!checkFiles_) {
      job_.resolvedInput = job_.input;
      return;
    }
    job_.resolvedInput =
        ResolveSpoolFile(gateway_, systemName_, job_.input, index_).value_or(job_.input);
    if (RefuseOwn('I', job_.input, StoredSpoolName(gateway_, job_.resolvedInput))) return;
    if (fromOtherSystem_ && !IsDataFileName(job_.input)) job_.refusedName = true;
  }

  void ReadRequired(const std::string& line) {
    std::vector<std::string> words = SplitWords(std::string_view(line).substr(1), " ");
    std::string required = words.empty() ? std::string() : words[0];
    if (!IsSafeSpoolFileName(required)) {
      RefuseUnsafe('F');
      return;
    }
    job_.requiredFiles.push_back(required);
    if (!checkFiles_) return;
    if (RefuseOwn('F', required, StoredSpoolName(gateway_, required))) return;
    std::string requiredPath = IncomingSpoolPath(gateway_, systemName_, required);
    int error = 0;
    std::string found;
    bool present = IsRequiredFilePresent(required, requiredPath, found, error);
    if (present && RefuseOwn('F', found, found)) return;
    if (!present) {
      gateway_.log(0, "uuxqt: failed accessing %s (%s), %s", LogText(requiredPath).c_str(),
                   LogText(required).c_str(), std::strerror(error));
      job_.missing = true;
    }
  }

  void ReadOutput(const std::string& line) {
    std::vector<std::string> words = SplitWords(line, " \t");
    if (words.size() < 2) return;
    job_.outputFile = words[1];
    if (!IsSafeSpoolFileName(job_.outputFile)) {
      RefuseUnsafe('O');
      return;
    }
    if (checkFiles_ && RefuseOwn('O', job_.outputFile, StoredSpoolName(gateway_, job_.outputFile)))
      return;
    if (words.size() >= 3)
      job_.outputSystem = words[2];
    else if (fromOtherSystem_ && !IsDataFileName(job_.outputFile))
      job_.refusedName = true;
  }

  void RefuseUnsafe(char kind) {
    gateway_.log(0, "uuxqt: unsafe file name on %c line of %s, job set aside", kind, path_.c_str());
    job_.unsafe = true;
  }

  bool RefuseOwn(char kind, const std::string& name, const std::string& stored) {
    const std::string& own = ownFiles_->Names(name) ? name : stored;
    if (!ownFiles_->Names(own)) return false;
    gateway_.log(0, "uuxqt: %c line of %s names the gateway's own file %s, job set aside", kind,
                 path_.c_str(), LogText(own).c_str());
    job_.unsafe = true;
    return true;
  }

  // Whether the file an F line requires is in the neighbour's directory;
  // `found` gets its stored name. A name the listing does not hold is
  // looked for on the disk, since the transport may have brought it after
  // the listing.
  bool IsRequiredFilePresent(const std::string& required, const std::string& requiredPath,
                             std::string& found, int& error) {
    error = 0;
    found = StoredSpoolName(gateway_, required);
    if (index_ != nullptr) {
      if (index_->names.contains(found)) return true;
      if (gateway_.settings.UseHPFS) {
        if (std::optional<std::string> resolved =
                ResolveSpoolFile(gateway_, systemName_, required, index_)) {
          found = *resolved;
          return true;
        }
      }
    }
    // A file an earlier job of the unit removes at its commit is gone.
    bool removing = gateway_.deferredSync.WillRemove(requiredPath);
    if (!removing && FileSize(requiredPath)) return true;
    error = errno == 0 || removing ? ENOENT : errno;
    if (index_ == nullptr && gateway_.settings.UseHPFS) {
      std::optional<std::string> resolved = ResolveSpoolFile(gateway_, systemName_, required);
      found = resolved.value_or(required);
      return resolved.has_value();
    }
    return false;
  }

  Gateway& gateway_;
  const std::string& path_;
  const std::string& systemName_;
  SpoolDirectoryIndex* index_;
  const bool checkFiles_;
  const bool fromOtherSystem_;
  JobRecord& job_;
  std::optional<OwnOutgoingFiles> localOwnFiles_;
  OwnOutgoingFiles* ownFiles_ = nullptr;
};

}  // namespace

JobPlan DecideJob(Gateway& gateway, const std::string& path, const std::string& systemName,
                  std::string_view text, SpoolDirectoryIndex* index, JobFileCheck check) {
  JobPlan plan;
  JobRecord& job = plan.job;
  JobLineReader(gateway, path, systemName, index, check, job).ReadLines(text);

  if (job.missing || job.unsafe) {
    plan.action = JobAction::kSetAside;
    return plan;
  }
  if (job.command.empty()) {
    gateway.log(0, "uuxqt: command %s not executed", path.c_str());
    job.refused = true;
  }
  if (job.refusedName && !job.refused) {
    gateway.log(0, "uuxqt: refused %s: input or output of a job from %s is not a data file",
                path.c_str(), systemName.c_str());
    job.refused = true;
  }
  if (job.refused) {
    plan.action = JobAction::kRefuse;
    return plan;
  }

  if (!job.hasInput) {
    job.input = kNullInputName;
    job.resolvedInput = kNullInputName;
  }
  plan.commandWord = job.command;
  if (std::size_t blank = job.command.find(' '); blank != std::string::npos) {
    plan.commandWord = job.command.substr(0, blank);
    plan.arguments = job.command.substr(SkipSpaces(job.command, blank));
  }
  plan.action = JobAction::kRun;
  return plan;
}

namespace {

// ---- Step 3: act ----------------------------------------------------------

// A refused job goes at the unit's commit. A failure is logged.
void RemoveRefusedJob(Gateway& gateway, const std::string& path, const std::string& fileName,
                      SpoolDirectoryIndex* index) {
  if (!gateway.deferredSync.RemoveAfterCommit(path))
    gateway.log(0, "uuxqt: failed to remove refused job %s (%s)", path.c_str(),
                std::strerror(errno));
  else if (index != nullptr)
    index->names.erase(fileName);
}

// Sets the job aside under its B name. An existing file of that name is
// never replaced; the job then stays pending. A failure is logged.
void SetJobAside(Gateway& gateway, const std::string& path, const std::string& fileName,
                 const std::string& systemName, SpoolDirectoryIndex* index) {
  std::string target = SetAsidePath(gateway, systemName, fileName);
  if (FileExists(target)) {
    gateway.log(0, "uuxqt: cannot set %s aside, %s exists", path.c_str(), target.c_str());
    return;
  }
  // Inside a unit of work the job is set aside at its commit, after what
  // it did for the recipients served (and its progress) is held.
  bool moved = gateway.deferredSync.Deferring()
                   ? gateway.deferredSync.AddNewName(path, target, false)
                   : MoveFile(path, target);
  if (!moved) {
    gateway.log(0, "uuxqt: cannot set %s aside as %s: %s", path.c_str(), target.c_str(),
                std::strerror(errno));
    return;
  }
  if (index != nullptr) index->names.erase(fileName);
  gateway.log(0, "uuxqt: %s set aside as %s (kelpie --requeue puts it back)", path.c_str(),
              target.c_str());
}

// Removes a file of a job whose work is done (`identity`, may be null: as
// the scan found it). A file already gone counts as removed; any other
// failure is logged at level 0 and gives false.
bool RemoveDoneFile(Gateway& gateway, const std::string& path,
                    const FileIdentity* identity = nullptr) {
  // Inside a unit of work the file goes at its commit.
  if (identity != nullptr && identity->path == path
          ? gateway.deferredSync.RemoveAfterCommit(*identity)
          : gateway.deferredSync.RemoveAfterCommit(path)) {
    gateway.log(1, "uuxqt: removed %s", path.c_str());
    return true;
  }
  gateway.log(0, "uuxqt: failed to remove %s (%s) after its job was done", path.c_str(),
              std::strerror(errno));
  return false;
}

// The execute file with its C line holding only the arguments left,
// replaced whole. False (logged) when it cannot be written.
bool RecordJobProgress(Gateway& gateway, const std::string& path, const ExecuteFile& file,
                       const JobPlan& plan, std::string_view remainingArguments) {
  const JobRecord& job = plan.job;
  std::string text = file.text.substr(0, job.commandLineStart);
  text += "C ";
  text += plan.commandWord;
  text += ' ';
  text.append(remainingArguments);
  text += '\n';
  text += std::string_view(file.text).substr(job.commandLineEnd);
  // The progress recorded before in this unit of work is replaced.
  gateway.deferredSync.Supersede(path);
  AtomicFile out(path, CommitMode::kReplace);
  if (!out.IsOpen() || !out.Write(text) || !gateway.deferredSync.Commit(out)) {
    gateway.log(0, "uuxqt: cannot record in %s what is left of its job: %s", path.c_str(),
                out.ErrorText().c_str());
    return false;
  }
  gateway.log(1, "uuxqt: %s left for %s %s", path.c_str(), LogText(plan.commandWord).c_str(),
              LogText(remainingArguments).c_str());
  return true;
}

// The path a job's command reads its input from.
std::string InputPath(const Gateway& gateway, const std::string& systemName,
                      const std::string& resolvedInput) {
  if (resolvedInput == kNullInputName) return kNullDevice;
  return IncomingSpoolPath(gateway, systemName, resolvedInput);
}

// "rnews": unpacks the input and routes its articles. The job removes the
// data file it brought once done; the unpacking never removes its input, so
// neither the null device nor a file the job did not bring goes.
Outcome RunRnewsCommand(Gateway& gateway, JobCommandCall& call) {
  call.inputBytes = FileSize(call.inputPath).value_or(0);
  // The news file commits the work of the jobs before it with its own.
  UnheldLog direct(gateway.log);
  NewsUnpackResult unpacked =
      UnpackNews(gateway, call.inputPath, FindSystem(gateway.tables, call.systemName),
                 NewsFileDisposal::kKeep);
  Outcome outcome = unpacked.outcome();
  if (outcome == Outcome::kSetAside) call.setAsideReason = "its news file can never be unpacked";
  return outcome;
}

constexpr JobCommandEntry kJobCommands[] = {
    {"rmail", RunRmailCommand},
    {"rnews", RunRnewsCommand},
};

// Runs the command of the table; a word not in it runs nothing: done.
Outcome DispatchJobCommand(Gateway& gateway, JobCommandCall& call) {
  for (const JobCommandEntry& entry : kJobCommands)
    if (entry.word == call.command) return entry.run(gateway, call);
  return Outcome::kDone;
}

// Where a job's execute file lies: its path, its name in the directory of
// `systemName`, and the listing of that directory (may be null).
struct JobPlace {
  const std::string& path;
  const std::string& fileName;
  const std::string& systemName;
  SpoolDirectoryIndex* index;
};

JobResult ActOnJob(Gateway& gateway, const JobPlace& place, const ExecuteFile& file,
                   const JobPlan& plan) {
  const std::string& path = place.path;
  const std::string& fileName = place.fileName;
  const std::string& systemName = place.systemName;
  SpoolDirectoryIndex* index = place.index;
  JobResult result;
  switch (plan.action) {
    case JobAction::kSetAside:
      SetJobAside(gateway, path, fileName, systemName, index);
      result.outcome = Outcome::kSetAside;
      return result;
    case JobAction::kRefuse:
      RemoveRefusedJob(gateway, path, fileName, index);
      result.outcome = Outcome::kRefused;
      return result;
    case JobAction::kRun:
      break;
  }

  const JobRecord& job = plan.job;
  gateway.log(0, "uuxqt: (exec) %s %s for %s - %s", LogText(plan.commandWord).c_str(),
              LogText(plan.arguments).c_str(), systemName.c_str(),
              LogText(job.resolvedInput).c_str());
  JobCommandCall call;
  call.command = plan.commandWord;
  call.arguments = plan.arguments;
  call.resolvedInput = job.resolvedInput;
  call.inputPath = InputPath(gateway, systemName, job.resolvedInput);
  call.systemName = systemName;
  call.recordProgress = [&](std::string_view remaining) {
    return RecordJobProgress(gateway, path, file, plan, remaining);
  };
  result.outcome = DispatchJobCommand(gateway, call);
  result.inputBytes = static_cast<std::int64_t>(file.text.size()) + call.inputBytes;

  switch (result.outcome) {
    case Outcome::kDone: {
      // The output is committed: the execute file goes first, at once, so
      // that a run killed now does the work again as seldom as can be.
      const FileIdentity* scanned = nullptr;
      if (index != nullptr)
        if (auto found = index->executeFiles.find(fileName); found != index->executeFiles.end())
          scanned = &found->second;
      bool removed = RemoveDoneFile(gateway, path, scanned);
      if (removed && index != nullptr) index->names.erase(fileName);
      if (IsDataFileName(job.resolvedInput)) {
        // The file the command read, under the name it was read from
        // (news unpacking may have removed it already).
        std::string inputPath = IncomingSpoolPath(gateway, systemName, job.resolvedInput);
        bool inputRemoved = RemoveDoneFile(gateway, inputPath);
        if (inputRemoved && index != nullptr)
          index->names.erase(StoredSpoolName(gateway, job.resolvedInput));
        removed = inputRemoved && removed;
      }
      result.directoryUsable = removed;
      return result;
    }
    case Outcome::kSetAside:
      gateway.log(0, "uuxqt: %s set aside: %s", path.c_str(),
                  call.setAsideReason.empty() ? "its command cannot be carried out"
                                              : call.setAsideReason.c_str());
      SetJobAside(gateway, path, fileName, systemName, index);
      return result;
    case Outcome::kRefused:
      RemoveRefusedJob(gateway, path, fileName, index);
      return result;
    case Outcome::kTryAgainLater:
      return result;
  }
  return result;
}

}  // namespace

namespace {

// Commits the group's unit of work; when that fails, its work is given up
// (its jobs stay for the next run) and false is returned.
bool CommitJobGroup(Gateway& gateway, const std::string& systemName, InputGroup& group) {
  group.Restart();
  DeferredSyncSet& unit = gateway.deferredSync;
  if (unit.Flush()) {
    // The commit holds the jobs' work: the send lines that could not be
    // appended are appended at the next start, and the run ends as a
    // failed command file always ends it.
    for (const std::string& path : unit.failedAppends())
      gateway.log(0, "futoss: failed appending to %s", path.substr(path.rfind('/') + 1).c_str());
    if (!unit.failedAppends().empty()) ExitFatal(gateway);
    return true;
  }
  for (const std::string& failure : unit.failures())
    gateway.log(0, "uuxqt: cannot commit the jobs of %s: %s, they are kept", systemName.c_str(),
                failure.c_str());
  for (const std::string& line : unit.Rollback()) gateway.log(1, "uuxqt: undo: %s", line.c_str());
  return false;
}

}  // namespace

JobsExecuted ExecuteSystemJobs(Gateway& gateway, const std::string& systemName,
                               const GroupBounds& bounds) {
  gateway.log(1, "uuxqt: scanning %s", systemName.c_str());

  // One listing serves both the job list and every lookup of the scan, so
  // a directory of many jobs is read once and a job's files are not looked
  // up again.
  SpoolDirectoryIndex index;
  OwnOutgoingFiles ownFiles(gateway, systemName);
  index.ownFiles = &ownFiles;
  struct PendingJob {
    std::string name;
    std::int64_t modifiedTime;
  };
  // (One lstat a job: its time for the order, its identity for the commit.)
  std::vector<PendingJob> jobs;
  const std::string pattern = ExecuteFilePattern(gateway);
  for (std::string& name : ListFileNames(SpoolDirectory(gateway, systemName))) {
    // Hidden files (a leading dot) and files being written (a temporary
    // name, also one an execute file rewritten by a killed run left) are
    // no jobs.
    if (name.front() != '.' && !IsTemporaryName(name) && MatchWildcard(pattern, name)) {
      std::string path = SpoolFilePath(gateway, systemName, name);
      if (std::optional<FileIdentity> identity = IdentifyFile(path)) {
        jobs.push_back({name, identity->mtimeSeconds});
        index.executeFiles.emplace(name, std::move(*identity));
      } else if (std::optional<std::int64_t> time = FileModificationTime(path)) {
        jobs.push_back({name, *time});
      }
    }
    index.names.insert(index.names.end(), std::move(name));
  }
  // The listing is sorted by name, so equal times keep name order.
  std::stable_sort(jobs.begin(), jobs.end(), [](const PendingJob& a, const PendingJob& b) {
    return a.modifiedTime < b.modifiedTime;
  });

  // The jobs go in groups, each one unit of work: their outputs are synced
  // and named, their send lines appended and the jobs removed once for the
  // group (CommitJobGroup). The names the group's outputs draw are tested
  // against one listing of each directory (SpoolListingScope), and its log
  // lines go out together, before its commit.
  InputGroup group;
  HeldLog heldLog(gateway.log);
  std::optional<SpoolListingScope> listing(std::in_place, gateway);
  auto commit = [&] {
    listing.reset();
    UnheldLog direct(gateway.log);
    bool committed = CommitJobGroup(gateway, systemName, group);
    gateway.closeLater.CloseAll();
    listing.emplace(gateway);
    return committed;
  };
  JobsExecuted executed = JobsExecuted::kNone;
  for (const PendingJob& job : jobs) {
    JobResult result;
    {
      DeferredSyncScope unit(gateway.deferredSync);
      result = ExecuteJob(gateway, SpoolFilePath(gateway, systemName, job.name), job.name,
                          systemName, &index);
    }
    executed = JobsExecuted::kSome;
    bool committed = !group.Full(bounds, result.inputBytes) || commit();
    if (!result.directoryUsable || !committed) {
      if (result.directoryUsable) (void)commit();
      gateway.log(0, "uuxqt: no more jobs taken from %s in this run", systemName.c_str());
      return executed;
    }
  }
  (void)commit();
  return executed;
}

JobsExecuted ExecuteNamedJob(Gateway& gateway, const std::string& systemName,
                             const std::string& fileName) {
  gateway.log(1, "uuxqt: scanning %s", systemName.c_str());
  ExecuteJobFile(gateway, SpoolFilePath(gateway, systemName, fileName), fileName, systemName);
  return JobsExecuted::kSome;
}

JobResult ExecuteJob(Gateway& gateway, const std::string& path, const std::string& fileName,
                     const std::string& systemName, SpoolDirectoryIndex* index) {
  gateway.log(1, "uuxqt: executing %s for %s", path.c_str(), systemName.c_str());

  ExecuteFile file;
  switch (ReadJob(gateway, path, file)) {
    case ReadStatus::kCannotOpen:
      return JobResult{Outcome::kTryAgainLater, true};
    case ReadStatus::kTooLarge:
      SetJobAside(gateway, path, fileName, systemName, index);
      return JobResult{Outcome::kSetAside, true};
    case ReadStatus::kRead:
      break;
  }
  JobPlan plan = DecideJob(gateway, path, systemName, file.text, index);
  return ActOnJob(gateway, {path, fileName, systemName, index}, file, plan);
}

void ExecuteJobFile(Gateway& gateway, const std::string& path, const std::string& fileName,
                    const std::string& systemName, SpoolDirectoryIndex* index) {
  (void)ExecuteJob(gateway, path, fileName, systemName, index);
}

std::span<const JobCommandEntry> JobCommands() { return kJobCommands; }

Outcome RunRmailCommand(Gateway& gateway, JobCommandCall& call) {
  const std::vector<std::string> recipients = SplitAtEveryBlank(call.arguments);
  // The mail is read once for all its recipients.
  const MailFile mail = ReadMailFile(call.inputPath, &gateway.closeLater);
  call.inputBytes = static_cast<std::int64_t>(mail.bytes.size());
  const std::string systemName(call.systemName);
  std::vector<bool> served(recipients.size(), false);
  Outcome job = Outcome::kDone;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    Outcome outcome =
        RouteMail(gateway, {recipients[i], BounceReason::kNone, std::string(), systemName}, mail);
    if (outcome != Outcome::kDone) {
      job = CombineOutcomes(job, outcome);
      continue;
    }
    served[i] = true;
    // The recipients not served yet (those that failed, and those still to
    // come) are all the job keeps: a later run hands the mail to them alone.
    std::string left;
    bool anyLeft = false;
    for (std::size_t j = 0; j < recipients.size(); ++j) {
      if (served[j]) continue;
      if (anyLeft) left += ' ';
      left += recipients[j];
      anyLeft = true;
    }
    if (anyLeft && call.recordProgress) (void)call.recordProgress(left);
  }
  if (job == Outcome::kSetAside)
    call.setAsideReason = "its mail can be neither delivered nor returned to the sender";
  return job;
}

std::optional<std::string> ResolveSpoolFile(const Gateway& gateway, const std::string& systemName,
                                            const std::string& uucpName,
                                            const SpoolDirectoryIndex* index) {
  if (!IsSafeSpoolFileName(uucpName)) return std::nullopt;

  SpoolDirectoryIndex listed;
  if (index == nullptr) {
    if (FileSize(SpoolFilePath(gateway, systemName, uucpName))) return uucpName;
    for (std::string& name : ListFileNames(SpoolDirectory(gateway, systemName)))
      listed.names.insert(listed.names.end(), std::move(name));
    index = &listed;
  }
  // The name itself comes first in name order, then the names that begin
  // with it; never one of the gateway's own outgoing files.
  std::vector<std::string_view> candidates;
  for (auto it = index->names.lower_bound(uucpName);
       it != index->names.end() && it->compare(0, uucpName.size(), uucpName) == 0; ++it) {
    if (HasOwnNamePrefix(gateway, *it) ||
        (index->ownFiles != nullptr && index->ownFiles->Names(*it)))
      continue;
    if (*it == uucpName) return std::string(*it);
    candidates.push_back(*it);
  }
  // Another name is taken only when it is the one file that begins with
  // the name and no execute file of the directory names it: D.upstrmB0012
  // of another job never stands in for an absent D.upstrmB001.
  if (candidates.size() != 1 || IsNamedByAJob(gateway, systemName, candidates.front(), *index))
    return std::nullopt;
  return std::string(candidates.front());
}

}  // namespace kelpie
