#include "uucp_output/mail_jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/recipient_check.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/deferred_sync.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "uucp_output/uux_jobs.h"

namespace kelpie {

namespace {

// Every recipient word of the rmail line must be an address: a blank would
// add a recipient, a control byte (a line end above all) a line of its own
// in the execute file, and a leading "-" or a shell character would steer
// the neighbour's rmail. The Cc list is blank-separated by design.
bool IsSafeRecipientList(std::string_view list) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t blank = list.find(' ', start);
    if (blank == std::string_view::npos) blank = list.size();
    if (!IsRecipientAddress(list.substr(start, blank - start))) return false;
    start = blank + 1;
  }
  return list.empty() || list.back() != ' ';
}

std::string ExecuteFileText(const Gateway& gateway, const std::string& system,
                            const std::string& dataSeq, const std::string& destination,
                            const std::string& ccList) {
  std::string remoteData = RemoteDataName(system, dataSeq);
  std::string text = Format("U uucp %s\n", gateway.settings.Nodename.c_str());
  text += Format("F %s\n", remoteData.c_str());
  text += Format("I %s\n", remoteData.c_str());
  if (!ccList.empty())
    text += Format("C rmail %s %s\n", destination.c_str(), ccList.c_str());
  else
    text += Format("C rmail %s\n", destination.c_str());
  return text;
}

}  // namespace

Outcome QueueMail(Gateway& gateway, const std::string& destination, const std::string& ccList,
                  const std::string& systemName, const std::string& mailPath) {
  return QueueMail(gateway, destination, ccList, systemName, ReadMailFile(mailPath));
}

Outcome QueueMail(Gateway& gateway, const std::string& destination, const std::string& ccList,
                  const std::string& systemName, const MailFile& mail) {
  const std::string& mailPath = mail.path;
  ++gateway.stats.mailsQueued;

  std::string system = gateway.settings.MailHost;
  if (!systemName.empty())
    system = systemName;
  else
    FindMailRoute(gateway, destination, system);

  if (!IsRecipientAddress(destination)) {
    gateway.log(0, "smail: destination of %s is not an address, not queued: %s", mailPath.c_str(),
                LogText(destination).c_str());
    return Outcome::kTryAgainLater;
  }
  if (!IsSafeRecipientList(ccList)) {
    gateway.log(0, "smail: Cc list of %s holds something that is not an address, not queued: %s",
                mailPath.c_str(), LogText(ccList).c_str());
    return Outcome::kTryAgainLater;
  }
  if (system.empty()) {
    gateway.log(0, "smail: no UUCP system to send %s to, not queued", mailPath.c_str());
    return Outcome::kTryAgainLater;
  }

  gateway.log(0, "smail: %s via %s", LogText(destination).c_str(), system.c_str());

  // Only the rmail line loses the high bit; the mail is copied unchanged.
  std::string dest = destination;
  std::string cc = ccList;
  StripHighBit(gateway.settings, dest);
  StripHighBit(gateway.settings, cc);

  if (!mail.readable) {
    gateway.log(0, "smail: cannot read %s, not queued", mailPath.c_str());
    return Outcome::kTryAgainLater;
  }
  if (QueuesThroughUux(gateway)) {
    std::vector<std::string> recipients = SplitArguments(cc);
    recipients.insert(recipients.begin(), dest);
    return RunUux(gateway, UuxMailArguments(gateway, system, mail.bytes, recipients), mail.bytes,
                  "smail", mailPath)
               ? Outcome::kDone
               : Outcome::kTryAgainLater;
  }

  std::optional<DrawnSpoolName> data = DrawOutgoingName(gateway, system, OutgoingFile::kData);
  if (!data) {
    gateway.log(0, "smail: no free data file name for %s, not queued", system.c_str());
    return Outcome::kTryAgainLater;
  }
  {
    // Inside a unit of work the files are synced and named at its commit.
    AtomicFile out(data->path);
    if (!out.IsOpen() || !out.Write(mail.bytes) || !gateway.deferredSync.Commit(out)) {
      gateway.log(0, "smail: cannot write %s, not queued", data->path.c_str());
      return Outcome::kTryAgainLater;
    }
  }
  gateway.log(1, "smail: created %s", data->path.c_str());

  std::optional<DrawnSpoolName> execute = DrawOutgoingName(gateway, system, OutgoingFile::kExecute);
  bool executeWritten = false;
  if (execute) {
    AtomicFile out(execute->path);
    executeWritten = out.IsOpen() &&
                     out.Write(ExecuteFileText(gateway, system, data->seq, dest, cc)) &&
                     gateway.deferredSync.Commit(out);
  }
  if (!executeWritten) {
    // A data file without its job would never be sent; it goes.
    if (!gateway.deferredSync.RemoveAfterCommit(data->path))
      gateway.log(0, "smail: cannot remove %s: %s", data->path.c_str(), std::strerror(errno));
    gateway.log(0, "smail: cannot write the execute file for %s, not queued",
                execute ? execute->path.c_str() : system.c_str());
    return Outcome::kTryAgainLater;
  }
  gateway.log(1, "smail: created %s", execute->path.c_str());

  if (!AppendSendLines(gateway, system, data->seq, execute->seq)) {
    // Never sent without their send lines: the pair goes, the mail stays
    // with its caller (a job stays pending), and the run ends as a failed
    // command file always ends it.
    for (const std::string& path : {data->path, execute->path})
      if (!gateway.deferredSync.RemoveAfterCommit(path))
        gateway.log(0, "smail: cannot remove %s: %s", path.c_str(), std::strerror(errno));
    ExitFatal(gateway);
  }
  return Outcome::kDone;
}

void FindMailRoute(const Gateway& gateway, const std::string& destination,
                   std::string& systemName) {
  if (destination.find(' ') != std::string::npos) return;

  std::string address = destination;
  if (std::size_t bang = address.find('!'); bang != std::string::npos)
    address = address.substr(bang + 1) + "@" + address.substr(0, bang);

  std::size_t at = address.find('@');
  if (at == std::string::npos) return;
  std::string host = address.substr(at + 1);

  // The spool directory carries the System entry's name exactly, so the
  // entry's own spelling is taken, not the address's.
  if (host.find('.') == std::string::npos) {
    if (const SystemEntry* entry = FindSystem(gateway.tables, host)) systemName = entry->name;
  }

  const std::string& domain = gateway.settings.Domain;
  if (address.size() >= domain.size() &&
      EqualsNoCase(std::string_view(address).substr(address.size() - domain.size()), domain)) {
    std::string label = host.substr(0, host.find('.'));
    if (const SystemEntry* entry = FindSystem(gateway.tables, label)) systemName = entry->name;
  }
}

bool AppendSendLines(Gateway& gateway, const std::string& systemName, const std::string& dataSeq,
                     const std::string& executeSeq) {
  std::string localData = OutgoingDataName(gateway, systemName, dataSeq);
  std::string localExecute = OutgoingExecuteName(gateway, executeSeq);
  std::string lines = Format("S %s %s uucp - %s 0666\n", localData.c_str(),
                             RemoteDataName(systemName, dataSeq).c_str(), localData.c_str());
  lines += Format("S %s %s uucp - %s 0666\n", localExecute.c_str(),
                  RemoteExecuteName(gateway, executeSeq).c_str(), localExecute.c_str());

  // Text mode: on this platform lines end with LF alone. The two lines are
  // there whole or not at all: a failed append (a full disk) cuts the file
  // back, and a last line a killed run left without its line end is cut
  // off first, so no line is ever joined to half of another.
  std::string path = CommandFilePath(gateway, systemName);
  // Inside the work of a news file (the run's deferred set deferring) the
  // send lines wait for the file's outputs to be durable and committed:
  // the transport never sees the job of an input whose work may yet be
  // given up, and giving it up takes them back.
  if (gateway.deferredSync.Deferring()) {
    if (!gateway.deferredSync.HoldAppend(path, lines,
                                         SpoolFilePath(gateway, systemName, localData))) {
      gateway.log(0, "futoss: failed appending to %s",
                  CommandFileName(gateway, systemName).c_str());
      return false;
    }
    return true;
  }
  AppendFile file;
  if (!file.OpenLines(path) || !file.Write(lines) || !file.Commit()) {
    // The file actually appended to, in either naming scheme.
    gateway.log(0, "futoss: failed appending to %s", CommandFileName(gateway, systemName).c_str());
    return false;
  }
  return true;
}

void AppendCommandFile(Gateway& gateway, const std::string& systemName, const std::string& dataSeq,
                       const std::string& executeSeq) {
  if (!AppendSendLines(gateway, systemName, dataSeq, executeSeq)) ExitFatal(gateway);
}

}  // namespace kelpie
