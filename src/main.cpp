// The program entry: one run of the gateway.
//
// Start: take the instance lock, set idle priority, read the options, open
// the log, require TZ, read kelpie.cfg, move into the spool directory, read
// kelpie.dat. Then at most one mode runs (job execution, FidoNet, netmail),
// and the end sequence packs the outgoing news of every neighbour, logs the
// run's counters and writes the state files back.
//
// Exit codes: 9 for an invalid option, a missing TZ, a kelpie.cfg or
// newsrc.cfg that cannot be opened; otherwise the mode's run result.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/config_reader.h"
#include "core/config_tables.h"
#include "core/dates.h"
#include "core/directory_stack.h"
#include "core/gateway.h"
#include "core/required_directories.h"
#include "core/run_directories.h"
#include "core/scratch_names.h"
#include "core/site_check.h"
#include "core/stale_temporaries.h"
#include "core/state_files.h"
#include "core/thread_map.h"
#include "core/thread_map_file.h"
#include "fidonet_input/netmail_scan.h"
#include "fidonet_input/packet_unpack.h"
#include "news/message_id_history.h"
#include "news/news_unpack.h"
#include "platform/instance_lock.h"
#include "platform/priority.h"
#include "platform/spawn.h"
#include "uucp_input/bag_files.h"
#include "uucp_input/job_execution.h"
#include "uucp_input/requeue.h"
#include "uucp_output/news_batch.h"

namespace kelpie {
namespace {

// newsrc.cfg could not be opened: the run ends, saying which file and why.
[[noreturn]] void ExitAreaMapUnread(Gateway& gateway) {
  int error = errno;
  std::string path = gateway.settings.HomeDir + "/newsrc.cfg";
  gateway.log(0, "kelpie: cannot read %s: %s", path.c_str(), std::strerror(error));
  ExitFatal(gateway);
}

struct ModeOutcome {
  ExitStatus exitStatus = 0;  // of the run
  std::int64_t elapsedSeconds = 0;
  bool historyLoaded = false;  // the Message-ID history is saved at the end
};

// Job execution mode: the queued UUCP jobs of one system, of all systems,
// of one named job file, or the news batch files matching a pattern.
ModeOutcome RunJobExecution(Gateway& gateway, const CommandLine& commandLine) {
  if (!ReadAreaMap(gateway)) ExitAreaMapUnread(gateway);
  if (gateway.settings.UseRfcDupeCheck) LoadMessageIdHistory(gateway);
  ModeOutcome outcome;
  JobsExecuted executed = JobsExecuted::kNone;
  auto note = [&executed](JobsExecuted scan) {
    if (scan == JobsExecuted::kSome) executed = scan;
  };
  std::int64_t start = gateway.clock.Now();
  if (commandLine.bagFlag) {
    outcome.exitStatus = ProcessBagFiles(gateway, commandLine.fileName);
  } else if (commandLine.namedJobFlag) {
    note(ExecuteNamedJob(gateway, commandLine.systemName, commandLine.fileName));
  } else if (commandLine.systemName == "all") {
    for (const SystemEntry* system = NextSystem(gateway.tables, nullptr); system != nullptr;
         system = NextSystem(gateway.tables, system)) {
      std::string name = system->name;
      note(ExecuteSystemJobs(gateway, name));
    }
  } else {
    note(ExecuteSystemJobs(gateway, commandLine.systemName));
  }
  // A run that executed a job reports 1.
  if (!commandLine.bagFlag) outcome.exitStatus = executed == JobsExecuted::kSome ? 1 : 0;
  outcome.elapsedSeconds = gateway.clock.Now() - start;
  outcome.historyLoaded = gateway.settings.UseRfcDupeCheck;
  return outcome;
}

// FidoNet mode: the netmail directory, then the inbound packets.
ModeOutcome RunFidonet(Gateway& gateway) {
  if (!ReadAreaMap(gateway)) ExitAreaMapUnread(gateway);
  if (gateway.settings.UseRfcDupeCheck) LoadMessageIdHistory(gateway);
  ModeOutcome outcome;
  std::int64_t start = gateway.clock.Now();
  (void)ChangeDirectory(gateway.settings.Spooldir);
  NetmailScanEnd netmail = ScanNetmailDir(gateway);
  InboundEnd inbound = ProcessInbound(gateway);
  // The exit status counts the last netmail not delivered and an inbound
  // pass that ran to its end, one each.
  outcome.exitStatus = (netmail == NetmailScanEnd::kLastNotDelivered ? 1 : 0) +
                       (inbound == InboundEnd::kComplete ? 1 : 0);
  outcome.elapsedSeconds = gateway.clock.Now() - start;
  outcome.historyLoaded = gateway.settings.UseRfcDupeCheck;
  return outcome;
}

// Netmail mode: only the netmail directory; no area map, no history.
ModeOutcome RunNetmail(Gateway& gateway) {
  ModeOutcome outcome;
  std::int64_t start = gateway.clock.Now();
  (void)ChangeDirectory(gateway.settings.Spooldir);
  outcome.exitStatus = ScanNetmailDir(gateway) == NetmailScanEnd::kLastNotDelivered ? 1 : 0;
  outcome.elapsedSeconds = gateway.clock.Now() - start;
  return outcome;
}

// kelpie --check and kelpie --requeue FILE: the operator's commands.
enum class OperatorCommand { kNone, kCheck, kRequeue };

// Takes the operator command out of the arguments; the rest are options
// (-c, -p, -w) as for a run.
OperatorCommand FindOperatorCommand(std::vector<std::string>& arguments, std::string& file) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--check") {
      arguments.erase(arguments.begin() + static_cast<long>(i));
      return OperatorCommand::kCheck;
    }
    if (arguments[i] == "--requeue" && i + 1 < arguments.size()) {
      file = arguments[i + 1];
      arguments.erase(arguments.begin() + static_cast<long>(i),
                      arguments.begin() + static_cast<long>(i) + 2);
      return OperatorCommand::kRequeue;
    }
  }
  return OperatorCommand::kNone;
}

constexpr int kOperatorProblem = 1;

// The options of an operator command and its site directory; false (said
// on standard error) when they are wrong.
bool PrepareOperatorCommand(Gateway& gateway, const std::vector<std::string>& arguments,
                            CommandLine& commandLine) {
  if (!ParseCommandLine(arguments, commandLine, [](int) { return true; })) {
    std::string message = InvalidOptionMessage(commandLine);
    std::fwrite(message.data(), 1, message.size(), stderr);
    return false;
  }
  if (!commandLine.siteDirectory.empty() && !ChangeDirectory(commandLine.siteDirectory)) {
    std::fprintf(stderr, "kelpie: cannot change to the site directory %s: %s\n",
                 commandLine.siteDirectory.c_str(), std::strerror(errno));
    return false;
  }
  if (commandLine.newsHostAliasGiven) gateway.settings.NewsHostAlias = commandLine.newsHostAlias;
  return true;
}

// kelpie --check: every problem on standard output; no lock, no log file,
// no file written.
ExitStatus RunCheck(Gateway& gateway, const std::vector<std::string>& arguments) {
  CommandLine commandLine;
  if (!PrepareOperatorCommand(gateway, arguments, commandLine)) return kFatalExitCode;
  std::vector<std::string> problems = CheckSite(gateway, "kelpie.cfg");
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  std::fflush(stdout);
  return problems.empty() ? 0 : kOperatorProblem;
}

// kelpie --requeue FILE: under the lock, as a run would change the spool.
ExitStatus RunRequeue(Gateway& gateway, InstanceLock& lock,
                      const std::vector<std::string>& arguments, const std::string& file) {
  CommandLine commandLine;
  if (!PrepareOperatorCommand(gateway, arguments, commandLine)) return kFatalExitCode;
  std::string lockPath = InstanceLockPath();
  int waitSeconds = LockWaitSeconds(arguments, std::getenv(kLockWaitVariable));
  if (lock.Acquire(lockPath, waitSeconds) != LockResult::kTaken) {
    std::fprintf(stderr, "kelpie: the lock file %s is not free: nothing requeued\n",
                 lockPath.c_str());
    return kFatalExitCode;
  }
  gateway.log.debugLevel = commandLine.debugLevel;
  int logError = 0;
  if (!gateway.log.OpenFile(commandLine.logFileName)) logError = errno;
  if (logError != 0)
    gateway.log(0, "kelpie: cannot open the log file %s: %s (logging to standard error only)",
                commandLine.logFileName.c_str(), std::strerror(logError));
  if (!ReadConfiguration(gateway, "kelpie.cfg")) {
    int error = errno;
    gateway.log(0, "kelpie: cannot read kelpie.cfg: %s", std::strerror(error));
    return kFatalExitCode;
  }
  RequeueResult result = RequeueFile(gateway, file);
  if (!result.done)
    gateway.log(0, "kelpie: %s not requeued: %s", file.c_str(), result.reason.c_str());
  gateway.log.CloseFile();
  return result.done ? 0 : kOperatorProblem;
}

// Takes the instance lock, waiting as the arguments or the environment
// say; false (told on standard error) when it is not free.
bool TakeInstanceLock(InstanceLock& lock, const std::vector<std::string>& arguments) {
  std::string lockPath = InstanceLockPath();
  int waitSeconds = LockWaitSeconds(arguments, std::getenv(kLockWaitVariable));
  switch (lock.Acquire(lockPath, waitSeconds)) {
    case LockResult::kTaken:
      return true;
    case LockResult::kCannotOpen:
      std::fprintf(stderr, "kelpie: cannot open the lock file %s: %s\n", lockPath.c_str(),
                   std::strerror(lock.error()));
      return false;
    case LockResult::kTimedOut:
      std::fprintf(stderr, "kelpie: the lock file %s is still held after %d s: no run\n",
                   lockPath.c_str(), waitSeconds);
      return false;
  }
  return false;
}

// The start-of-run repairs, all of them, in their order: what a run that
// was stopped (killed, or the machine down) left behind is mended before
// any new work is taken.
void RepairWhatAStoppedRunLeft(Gateway& gateway) {
  // The work of a unit that a killed run had not committed is put back as
  // it was before it began; one it had committed is finished (its files
  // named, its send lines appended, its inputs removed).
  StartUndoJournal(gateway);
  // A killed run may have left temporary files behind; none of them holds
  // anything not also in the input it came from (the journal gave its
  // names to those a commit held).
  RemoveStaleTemporaries(gateway);
  // A run stopped while appending may have left half an article behind.
  for (const SystemEntry* system = NextSystem(gateway.tables, nullptr); system != nullptr;
       system = NextSystem(gateway.tables, system))
    RepairNewsBatch(gateway, system->name);
}

// The state files of the run (the Message-ID history, the thread map,
// kelpie.dat) are written whole without a sync and named by the run's last
// commit, which also finishes the journal.
void SaveStateFiles(Gateway& gateway, const ModeOutcome& outcome) {
  DeferredSyncSet& unit = gateway.deferredSync;
  {
    DeferredSyncScope end(unit);
    if (outcome.historyLoaded) SaveMessageIdHistory(gateway);
    SaveThreadMap(gateway);
    WriteStateFile(gateway, std::string(HomeFileName(HomeFile::kState)));
  }
  if (!unit.CloseAll())
    for (const std::string& failure : unit.failures())
      gateway.log(0, "kelpie: cannot finish the run's last commit: %s", failure.c_str());
}

// The end of a run: the outputs made durable, the batches packed, the
// summary logged and the state files written.
void EndRun(Gateway& gateway, const ModeOutcome& outcome) {
  (void)MakeNewsOutputsDurable(gateway, false);
  for (const SystemEntry* system = NextSystem(gateway.tables, nullptr); system != nullptr;
       system = NextSystem(gateway.tables, system)) {
    std::string name = system->name;
    PackNewsBatch(gateway, name);
  }
  const Statistics& stats = gateway.stats;
  int elapsed = static_cast<int>(outcome.elapsedSeconds);
  gateway.log(0, "\nProcessed %5d/%5d Mails, %5d/%5d Articles ( %d s )", stats.mailsQueued,
              stats.mailsDelivered, stats.articlesQueued, stats.articlesRouted, elapsed);
  gateway.log(0, "    Gated %5d/%5d Mails, %5d/%5d Articles ( %d s )", stats.netmailGated,
              stats.mailGated, stats.echomailGated, stats.newsGated, elapsed);
  (void)AppendNewAreas(gateway, "newsrc.cfg");
  WriteMailStatistics(gateway);
  WriteNewsStatistics(gateway);
  SaveStateFiles(gateway, outcome);
  gateway.log.CloseFile();
}

ExitStatus Run(Gateway& gateway, InstanceLock& lock, const std::vector<std::string>& arguments) {
  if (!TakeInstanceLock(lock, arguments)) return kFatalExitCode;
  bool idle = SetPriorityClass(kPriorityIdleTime);

  CommandLine commandLine;
  if (!ParseCommandLine(arguments, commandLine,
                        [](int priorityClass) { return SetPriorityClass(priorityClass); })) {
    std::string message = InvalidOptionMessage(commandLine);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputs(kOptionsHint, stderr);
    return kFatalExitCode;
  }
  // -c: the site is the working directory from here on, before the log.
  if (!commandLine.siteDirectory.empty() && !ChangeDirectory(commandLine.siteDirectory)) {
    std::fprintf(stderr, "kelpie: cannot change to the site directory %s: %s\n",
                 commandLine.siteDirectory.c_str(), std::strerror(errno));
    return kFatalExitCode;
  }
  gateway.log.debugLevel = commandLine.debugLevel;
  if (commandLine.newsHostAliasGiven) gateway.settings.NewsHostAlias = commandLine.newsHostAlias;

  std::string startTime = FormatLocalTime(gateway.clock);
  bool logOpened = gateway.log.OpenFile(commandLine.logFileName);
  int logError = errno;
  gateway.log(0, "\n%s - kelpie - up at %s", kBanner.c_str(), startTime.c_str());
  if (!logOpened)
    gateway.log(0, "kelpie: cannot open the log file %s: %s (logging to standard error only)",
                commandLine.logFileName.c_str(), std::strerror(logError));
  // The priority is set before the log exists; a refusal is told here.
  if (!idle)
    gateway.log(1, "kelpie: cannot set priority class %d", static_cast<int>(kPriorityIdleTime));
  for (int refused : commandLine.refusedPriorityClasses)
    gateway.log(1, "kelpie: cannot set priority class %d", refused);

  if (!SetTimeZoneFromTz()) {
    gateway.log(0, "kelpie: no TZ environment variable");
    ExitFatal(gateway);
  }
  if (!ReadConfiguration(gateway, "kelpie.cfg")) {
    int error = errno;
    gateway.log(0, "kelpie: cannot read kelpie.cfg: %s", std::strerror(error));
    ExitFatal(gateway);
  }
  // An empty directory setting would put the run's files into "/".
  if (std::string_view keyword = EmptyRequiredDirectory(gateway.settings, commandLine);
      !keyword.empty()) {
    gateway.log(0, "config: %.*s names no directory", static_cast<int>(keyword.size()),
                keyword.data());
    ExitFatal(gateway);
  }
  if (std::string_view keyword = OverlongPathSetting(gateway.settings); !keyword.empty()) {
    gateway.log(0, "config: %.*s is longer than the system's path limit",
                static_cast<int>(keyword.size()), keyword.data());
    ExitFatal(gateway);
  }
  if (std::string reason = DirectoryAccessProblem(gateway.settings.Spooldir, true); !reason.empty())
    gateway.log(0, "kelpie: Spooldir %s: %s", gateway.settings.Spooldir.c_str(), reason.c_str());
  // From here on every exit goes back to the starting directory.
  gateway.directories.Push(gateway.settings.Spooldir);
  LogDirectoryProblems(gateway, CheckRunDirectories(gateway, commandLine));
  ReadStateFile(gateway, std::string(HomeFileName(HomeFile::kState)));
  RepairWhatAStoppedRunLeft(gateway);

  ModeOutcome outcome;
  if (commandLine.jobModeFlag) {
    outcome = RunJobExecution(gateway, commandLine);
  } else if (commandLine.fidonetFlag) {
    outcome = RunFidonet(gateway);
  } else if (commandLine.netmailFlag) {
    outcome = RunNetmail(gateway);
  }

  EndRun(gateway, outcome);
  lock.Release();
  return outcome.exitStatus;
}

}  // namespace
}  // namespace kelpie

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Help and the version need no lock, no log and no configuration.
  if (kelpie::InformationRequest request = kelpie::FindInformationRequest(arguments);
      request != kelpie::InformationRequest::kNone) {
    std::fputs(request == kelpie::InformationRequest::kHelp ? kelpie::UsageText().c_str()
                                                            : kelpie::VersionText().c_str(),
               stdout);
    return 0;
  }
  kelpie::Gateway gateway;
  // The tests of the whole program fix the run's clock (calendar seconds),
  // so that they compare whole output files; no site sets this.
  if (const char* fixed = std::getenv("KELPIE_TEST_CLOCK"); fixed != nullptr && *fixed != '\0')
    gateway.clock.Set(std::strtoll(fixed, nullptr, 10));
  kelpie::InstanceLock lock;
  std::string file;
  kelpie::OperatorCommand command = kelpie::FindOperatorCommand(arguments, file);
  if (command == kelpie::OperatorCommand::kCheck)
    kelpie::ExitProgram(gateway, kelpie::RunCheck(gateway, arguments));
  if (command == kelpie::OperatorCommand::kRequeue)
    kelpie::ExitProgram(gateway, kelpie::RunRequeue(gateway, lock, arguments, file));
  int result = kelpie::Run(gateway, lock, arguments);
  kelpie::ExitProgram(gateway, result);
}
