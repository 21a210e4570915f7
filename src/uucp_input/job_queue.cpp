/*
 * Turns one rmail or rnews call, made up of arguments, environment and standard input, into a pair
 * of spool files that job execution can run later; nothing is delivered here. RunQueueEntry
 * settles the neighbour, user and recipients, enters the site directory, reads the data into
 * memory and loads the configuration, and only then calls QueueIncomingJob. That checks the job
 * and writes a "D." file with the data and an "X." file with the job's lines, both named with one
 * tag. Its Outcome becomes the exit status, which tells the caller whether to drop, reject or
 * repeat the job.
 */
#include "uucp_input/job_queue.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/config_reader.h"
#include "core/config_tables.h"
#include "core/directory_stack.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/recipient_check.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

constexpr int kExitQueued = 0;
constexpr int kExitUsage = 64;     // EX_USAGE
constexpr int kExitRefused = 65;   // EX_DATAERR
constexpr int kExitTryLater = 75;  // EX_TEMPFAIL
constexpr const char* kDefaultSite = "/etc/kelpie";
// At most 16, because NameTag has four bits for the try number (0 to 15) and a larger one would
// run into the process id's bits.
constexpr int kNameTries = 16;

const char* ProgramName(QueuedCommand command) {
  return command == QueuedCommand::kRmail ? "kelpie-rmail" : "kelpie-rnews";
}

// A user name from the environment: letters, digits, ".", "_", "-", not
// beginning with "-"; anything else is dropped.
bool IsPlainWord(std::string_view word) {
  // The user name is written unquoted between blanks on the U line, so a blank in it would shift
  // the system name to another field.
  if (word.empty() || word.size() > 32 || word.front() == '-') return false;
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

// Sixteen hex digits: the process id and the clock in nanoseconds, mixed
// with the try number.
std::string NameTag(int attempt) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanoseconds = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  unsigned long long pid = static_cast<unsigned long long>(::getpid());
  // The low 40 bits hold the clock, which wraps after about 18 minutes, and the process id fills
  // the 24 bits above. The try number flips bits 36 to 39, the seventh hex digit. For process
  // 0x1234 the tag begins with 001234, and try 1 differs from try 0 in that seventh digit even if
  // the clock has not moved.
  unsigned long long value = (nanoseconds & 0xffffffffffULL) ^ (pid << 40) ^
                             (static_cast<unsigned long long>(attempt) << 36);
  return Format("%016llx", value);
}

std::string ExecuteText(const IncomingJob& job, const std::string& system,
                        const std::string& dataName) {
  bool rmail = job.command == QueuedCommand::kRmail;
  std::string user = job.user.empty() ? (rmail ? "uucp" : "news") : job.user;
  std::string text = Format("U %s %s\n", user.c_str(), system.c_str());
  text += Format("F %s\n", dataName.c_str());
  text += Format("I %s\n", dataName.c_str());
  if (rmail) {
    text += "C rmail";
    // The recipients are joined without quoting, and rmail splits them again at single blanks. A
    // blank or line feed inside one would change the job, which is why the caller puts each
    // through IsRecipientAddress first.
    for (const std::string& recipient : job.recipients) text += " " + recipient;
    text += "\n";
  } else {
    text += "C rnews\n";
  }
  return text;
}

// Sets error only on failure, taking errno when the file object recorded no error of its own.
// Callers treat EEXIST as a taken name and any other value as a failure to write.
bool WriteNew(const std::string& path, std::string_view bytes, int& error) {
  AtomicFile out(path);
  if (out.IsOpen() && out.Write(bytes) && out.Commit()) return true;
  error = out.error() != 0 ? out.error() : errno;
  return false;
}

}  // namespace

// Gives kRefused for a job that would fail the same way again (unknown system, no recipient, bad
// address) and kTryAgainLater for trouble in the spool. One bad recipient refuses the whole job,
// before a file is written.
Outcome QueueIncomingJob(Gateway& gateway, const IncomingJob& job, std::string_view data) {
  const char* what = job.command == QueuedCommand::kRmail ? "rmail" : "rnews";
  const SystemEntry* entry = FindSystem(gateway.tables, job.system);
  if (entry == nullptr) {
    gateway.log(0, "uuxqt: %s job from %s, which is no configured System, not queued", what,
                LogText(job.system).c_str());
    return Outcome::kRefused;
  }
  if (job.command == QueuedCommand::kRmail) {
    if (job.recipients.empty()) {
      gateway.log(0, "uuxqt: rmail job from %s names no recipient, not queued",
                  entry->name.c_str());
      return Outcome::kRefused;
    }
    for (const std::string& recipient : job.recipients) {
      if (!IsRecipientAddress(recipient)) {
        gateway.log(0, "uuxqt: rmail job from %s: recipient %s is not an address, not queued",
                    entry->name.c_str(), LogText(recipient).c_str());
        return Outcome::kRefused;
      }
    }
  }
  IncomingJob checked = job;
  // Unlike a bad recipient, an unfit user name does not refuse the job: once cleared, ExecuteText
  // puts "uucp" or "news" in its place.
  if (!IsPlainWord(checked.user)) checked.user.clear();
  // File names and the U line use the name from the configured entry, not the text the caller
  // passed.
  const std::string& system = entry->name;

  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string tag = NameTag(attempt);
    std::string dataName = "D." + system + "K" + tag;
    std::string executeName = "X." + system + "K" + tag;
    std::string dataPath = IncomingSpoolPath(gateway, system, dataName);
    std::string executePath = IncomingSpoolPath(gateway, system, executeName);
    // Both names must be free, since the pair shares one tag; if either is taken, the next try
    // makes a new tag for both.
    if (FileExists(dataPath) || FileExists(executePath)) continue;
    int error = 0;
    // The data goes first: once the execute file exists, a scan of the directory may take the job,
    // and its F line needs the data file to be there.
    if (!WriteNew(dataPath, data, error)) {
      if (error == EEXIST) continue;
      gateway.log(0, "uuxqt: cannot write %s: %s, %s job from %s not queued", dataPath.c_str(),
                  std::strerror(error), what, system.c_str());
      return Outcome::kTryAgainLater;
    }
    if (!WriteNew(executePath, ExecuteText(checked, system, dataName), error)) {
      // A data file without its execute file would never be run.
      RemoveFile(dataPath);
      if (error == EEXIST) continue;
      gateway.log(0, "uuxqt: cannot write %s: %s, %s job from %s not queued", executePath.c_str(),
                  std::strerror(error), what, system.c_str());
      return Outcome::kTryAgainLater;
    }
    gateway.log(1, "uuxqt: queued %s job %s from %s", what, executePath.c_str(), system.c_str());
    return Outcome::kDone;
  }
  gateway.log(0, "uuxqt: no free job name in %s, %s job not queued",
              SpoolDirectory(gateway, system).c_str(), what);
  return Outcome::kTryAgainLater;
}

ExitStatus RunQueueEntry(QueuedCommand command, const std::vector<std::string>& arguments) {
  const char* program = ProgramName(command);
  auto usage = [&](const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    std::fprintf(stderr, "usage: %s [-c DIR] [-s SYSTEM]%s\n", program,
                 command == QueuedCommand::kRmail ? " [--] RECIPIENT..." : "");
    return kExitUsage;
  };

  std::string site;
  std::string system;
  // The environment is read before the options, so -s overrides UU_MACHINE.
  if (const char* machine = std::getenv("UU_MACHINE")) system = machine;
  IncomingJob job;
  job.command = command;
  if (const char* user = std::getenv("UU_USER")) job.user = user;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "--" is skipped and ends the options, so that a recipient beginning with "-" can follow it.
    if (argument == "--") {
      ++i;
      break;
    }
    // A lone "-" or a word without a leading "-" also ends the options, and is itself kept as the
    // first recipient.
    if (argument.size() < 2 || argument[0] != '-') break;
    char letter = argument[1];
    if (letter != 'c' && letter != 's') return usage("unknown option " + LogText(argument));
    // Both "-salpha" and "-s alpha" are accepted. In the second form the next argument is taken
    // whatever it holds, even if it begins with "-".
    std::string value = argument.substr(2);
    if (value.empty()) {
      if (i + 1 >= arguments.size()) return usage(Format("-%c needs a value", letter));
      value = arguments[++i];
    }
    (letter == 'c' ? site : system) = value;
  }
  for (; i < arguments.size(); ++i) job.recipients.push_back(arguments[i]);
  if (command == QueuedCommand::kRnews && !job.recipients.empty())
    return usage("takes no arguments");
  // Also reached by -s with an empty argument, which replaces the value from UU_MACHINE.
  if (system.empty()) return usage("no neighbour: neither -s SYSTEM nor UU_MACHINE");
  job.system = system;

  if (site.empty()) {
    const char* fromEnvironment = std::getenv("KELPIE_SITE");
    site = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : kDefaultSite;
  }
  // Must come before ReadConfiguration, which is given the relative name "kelpie.cfg".
  if (!ChangeDirectory(site)) {
    std::fprintf(stderr, "%s: cannot change to the site directory %s: %s\n", program, site.c_str(),
                 std::strerror(errno));
    return kExitTryLater;
  }

  // The job's data, whole, before anything is written.
  std::string data;
  {
    char buffer[65536];
    for (;;) {
      std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
      data.append(buffer, got);
      // A short count means end of file or an error, told apart by ferror below. 70000 bytes
      // arrive as 65536 and then 4464; input of exactly 65536 bytes takes one more read, which
      // returns 0.
      if (got < sizeof buffer) break;
    }
    // After a read error the data may be cut short, so the job is given up here instead of queuing
    // part of a message.
    if (std::ferror(stdin)) {
      std::fprintf(stderr, "%s: cannot read the job's data: %s\n", program, std::strerror(errno));
      return kExitTryLater;
    }
  }

  Gateway gateway;
  // Configuration trouble is reported as temporary, so the caller can offer the same job again
  // once the site is in order.
  if (!ReadConfiguration(gateway, "kelpie.cfg")) {
    std::fprintf(stderr, "%s: cannot read %s/kelpie.cfg\n", program, site.c_str());
    return kExitTryLater;
  }
  if (gateway.settings.Spooldir.empty()) {
    std::fprintf(stderr, "%s: %s/kelpie.cfg names no Spooldir\n", program, site.c_str());
    return kExitTryLater;
  }
  switch (QueueIncomingJob(gateway, job, data)) {
    case Outcome::kDone:
      return kExitQueued;
    case Outcome::kRefused:
    // QueueIncomingJob does not return kSetAside; the case is grouped with refusal because neither
    // asks for another try.
    case Outcome::kSetAside:
      std::fprintf(stderr, "%s: job from %s refused (see the line above)\n", program,
                   LogText(system).c_str());
      return kExitRefused;
    case Outcome::kTryAgainLater:
      break;
  }
  std::fprintf(stderr, "%s: job from %s not queued, to be tried again\n", program,
               LogText(system).c_str());
  return kExitTryLater;
}

}  // namespace kelpie
