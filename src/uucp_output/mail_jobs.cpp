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
  auto remoteData = [&](std::string& text) { AppendRemoteDataName(text, system, dataSeq); };
  std::string text;
  text.reserve(64 + 2 * (system.size() + dataSeq.size()) + gateway.settings.Nodename.size() +
               destination.size() + ccList.size());
  text.append("U uucp ").append(gateway.settings.Nodename).append("\nF ");
  remoteData(text);
  text.append("\nI ");
  remoteData(text);
  text.append("\nC rmail ").append(destination);
  if (!ccList.empty()) text.append(" ").append(ccList);
  text.push_back('\n');
  return text;
}

// The names of a job's two files: local names and sequence texts.
struct JobNames {
  std::string_view localData, dataSeq, localExecute, executeSeq;
};

// The two send lines of a job, data file first.
std::string SendLines(const Gateway& gateway, std::string_view system, const JobNames& names) {
  const std::string& node = gateway.settings.Nodename;
  std::string lines;
  lines.reserve(64 + 2 * (names.localData.size() + names.localExecute.size()) + system.size() +
                node.size());
  auto sendLine = [&lines](std::string_view local, auto&& appendRemote) {
    lines.append("S ").append(local).append(" ");
    appendRemote();
    lines.append(" uucp - ").append(local).append(" 0666\n");
  };
  sendLine(names.localData, [&] { AppendRemoteDataName(lines, system, names.dataSeq); });
  sendLine(names.localExecute, [&] { AppendRemoteExecuteName(lines, gateway, names.executeSeq); });
  return lines;
}

// Appends a job's send lines to the neighbour's command file (AppendSendLines);
// `checkPath` is its data file.
bool AppendJobLines(Gateway& gateway, const std::string& systemName, const JobNames& names,
                    const std::string& checkPath) {
  std::string lines = SendLines(gateway, systemName, names);
  // Text mode: on this platform lines end with LF alone. The two lines are
  // there whole or not at all: a failed append (a full disk) cuts the file
  // back, and a last line a killed run left without its line end is cut
  // off first, so no line is ever joined to half of another. The command
  // file lies beside the data file.
  std::string path = checkPath.substr(0, checkPath.rfind('/') + 1);
  path += CommandFileName(gateway, systemName);
  // Inside the work of a news file (the run's deferred set deferring) the
  // send lines wait for the file's outputs to be durable and committed:
  // the transport never sees the job of an input whose work may yet be
  // given up, and giving it up takes them back.
  if (gateway.deferredSync.Deferring()) {
    if (!gateway.deferredSync.HoldAppend(path, std::move(lines), checkPath)) {
      gateway.log(0, "futoss: failed appending to %s",
                  CommandFileName(gateway, systemName).c_str());
      return false;
    }
    return true;
  }
  AppendFile file;
  if (!file.OpenLines(path) || !file.Append(lines) || !file.Commit()) {
    // The file actually appended to, in either naming scheme.
    gateway.log(0, "futoss: failed appending to %s", CommandFileName(gateway, systemName).c_str());
    return false;
  }
  return true;
}

// The job's two spool files, drawn and written. Inside a unit of work they
// are written straight under their names (no reader takes them before the
// commit appends their send lines); outside one each is committed whole
// at once. False (logged) when they could not be made: none is left.
struct JobFiles {
  std::optional<DrawnSpoolName> data, execute;
};

bool WriteInUnit(Gateway& gateway, const std::string& mailBytes, const std::string& executeText,
                 const JobFiles& files) {
  std::optional<std::size_t> failed = gateway.deferredSync.WriteUnannounced(
      {{files.data->path, mailBytes}, {files.execute->path, executeText}});
  if (failed == 0u)
    gateway.log(0, "smail: cannot write %s, not queued", files.data->path.c_str());
  else if (failed == 1u)
    gateway.log(0, "smail: cannot write the execute file for %s, not queued",
                files.execute->path.c_str());
  return !failed;
}

bool WriteJobFiles(Gateway& gateway, const std::string& system, const std::string& mailBytes,
                   const std::string& dest, const std::string& cc, JobFiles& files) {
  files.data = DrawOutgoingName(gateway, system, OutgoingFile::kData);
  if (!files.data) {
    gateway.log(0, "smail: no free data file name for %s, not queued", system.c_str());
    return false;
  }
  if (gateway.deferredSync.Deferring()) {
    files.execute = DrawOutgoingName(gateway, system, OutgoingFile::kExecute);
    if (!files.execute) {
      gateway.log(0, "smail: cannot write the execute file for %s, not queued", system.c_str());
      return false;
    }
    if (!WriteInUnit(gateway, mailBytes,
                     ExecuteFileText(gateway, system, files.data->seq, dest, cc), files))
      return false;
    gateway.log(1, "smail: created %s", files.data->path.c_str());
    gateway.log(1, "smail: created %s", files.execute->path.c_str());
    return true;
  }
  {
    AtomicFile out(files.data->path);
    if (!out.IsOpen() || !out.Write(mailBytes) || !out.Commit()) {
      gateway.log(0, "smail: cannot write %s, not queued", files.data->path.c_str());
      return false;
    }
  }
  gateway.log(1, "smail: created %s", files.data->path.c_str());
  files.execute = DrawOutgoingName(gateway, system, OutgoingFile::kExecute);
  bool executeWritten = false;
  if (files.execute) {
    AtomicFile out(files.execute->path);
    executeWritten = out.IsOpen() &&
                     out.Write(ExecuteFileText(gateway, system, files.data->seq, dest, cc)) &&
                     out.Commit();
  }
  if (!executeWritten) {
    // A data file without its job would never be sent; it goes.
    if (!RemoveFile(files.data->path) && errno != ENOENT)
      gateway.log(0, "smail: cannot remove %s: %s", files.data->path.c_str(), std::strerror(errno));
    gateway.log(0, "smail: cannot write the execute file for %s, not queued",
                files.execute ? files.execute->path.c_str() : system.c_str());
    return false;
  }
  gateway.log(1, "smail: created %s", files.execute->path.c_str());
  return true;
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
  std::string strippedDest, strippedCc;
  const bool strip = gateway.settings.StripHibit != 0;
  if (strip) {
    strippedDest = destination;
    strippedCc = ccList;
    StripHighBit(gateway.settings, strippedDest);
    StripHighBit(gateway.settings, strippedCc);
  }
  const std::string& dest = strip ? strippedDest : destination;
  const std::string& cc = strip ? strippedCc : ccList;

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

  JobFiles files;
  if (!WriteJobFiles(gateway, system, mail.bytes, dest, cc, files)) return Outcome::kTryAgainLater;
  const DrawnSpoolName& data = *files.data;
  const DrawnSpoolName& execute = *files.execute;

  if (!AppendJobLines(gateway, system, {data.name, data.seq, execute.name, execute.seq},
                      data.path)) {
    // Never sent without their send lines: the pair goes, the mail stays
    // with its caller (a job stays pending), and the run ends as a failed
    // command file always ends it.
    for (const std::string& path : {data.path, execute.path})
      if (!gateway.deferredSync.RemoveAfterCommit(path))
        gateway.log(0, "smail: cannot remove %s: %s", path.c_str(), std::strerror(errno));
    ExitFatal(gateway);
  }
  return Outcome::kDone;
}

void FindMailRoute(const Gateway& gateway, const std::string& destination,
                   std::string& systemName) {
  if (destination.find(' ') != std::string::npos) return;

  // host!rest is read as rest@host.
  std::string rewritten;
  std::string_view address = destination;
  if (std::size_t bang = address.find('!'); bang != std::string::npos) {
    rewritten = destination.substr(bang + 1) + "@" + destination.substr(0, bang);
    address = rewritten;
  }

  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return;
  std::string_view host = address.substr(at + 1);

  // The spool directory carries the System entry's name exactly, so the
  // entry's own spelling is taken, not the address's.
  if (host.find('.') == std::string_view::npos) {
    if (const SystemEntry* entry = FindSystem(gateway.tables, host)) systemName = entry->name;
  }

  const std::string& domain = gateway.settings.Domain;
  if (address.size() >= domain.size() &&
      EqualsNoCase(address.substr(address.size() - domain.size()), domain)) {
    std::string_view label = host.substr(0, host.find('.'));
    if (const SystemEntry* entry = FindSystem(gateway.tables, label)) systemName = entry->name;
  }
}

bool AppendSendLines(Gateway& gateway, const std::string& systemName, const std::string& dataSeq,
                     const std::string& executeSeq) {
  std::string localData = OutgoingDataName(gateway, systemName, dataSeq);
  std::string localExecute = OutgoingExecuteName(gateway, executeSeq);
  return AppendJobLines(gateway, systemName, {localData, dataSeq, localExecute, executeSeq},
                        SpoolFilePath(gateway, systemName, localData));
}

void AppendCommandFile(Gateway& gateway, const std::string& systemName, const std::string& dataSeq,
                       const std::string& executeSeq) {
  if (!AppendSendLines(gateway, systemName, dataSeq, executeSeq)) ExitFatal(gateway);
}

}  // namespace kelpie
