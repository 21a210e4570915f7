#include "fidonet_input/netmail_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/gateway.h"
#include "core/mail_file.h"
#include "core/outcome.h"
#include "core/scratch_names.h"
#include "core/text.h"
#include "fidonet_input/file_attach.h"
#include "fidonet_input/netmail_message.h"
#include "fidonet_input/netmail_to_rfc.h"
#include "fidonet_input/stored_message.h"
#include "mail/mail_delivery.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelpie {

namespace {

// Sets the Sent bit: only the Attribute word changes; the rest of the
// header and the text stay byte for byte. Inside a unit of work the word is
// written once its commit holds the message's mail.
bool SetSentBit(Gateway& gateway, const std::string& messagePath) {
  std::string word;
  AttributeUpdate update = AttributeWordWith(messagePath, kAttributeSent, word);
  if (update == AttributeUpdate::kDone &&
      !gateway.deferredSync.HoldPatch(messagePath, static_cast<std::int64_t>(kAttributeOffset),
                                      std::move(word)))
    update = AttributeUpdate::kWriteFailed;
  switch (update) {
    case AttributeUpdate::kDone:
      gateway.log(1, "fido: %s (Sent)", messagePath.c_str());
      return true;
    case AttributeUpdate::kOpenFailed:
      gateway.log(0, "fido: fail(open) %s", messagePath.c_str());
      return false;
    case AttributeUpdate::kWriteFailed:
      gateway.log(0, "fido: fail(write) %s", messagePath.c_str());
      return false;
  }
  return false;
}

}  // namespace

Marked MarkSent(Gateway& gateway, const std::string& messagePath) {
  if (gateway.settings.KillSent) {
    // Inside a unit of work the message goes at the commit, its Sent bit set
    // first: a removal that fails then leaves it marked.
    if (gateway.deferredSync.Deferring() && !SetSentBit(gateway, messagePath))
      return Marked::kUnchanged;
    if (gateway.deferredSync.RemoveAfterCommit(messagePath)) {
      gateway.log(1, "fido: %s (KillSent)", messagePath.c_str());
      return Marked::kDone;
    }
    gateway.log(0, "fido: fail(remove) %s: %s", messagePath.c_str(), std::strerror(errno));
    // Not gated again: the message is marked sent where it could not go.
    if (gateway.deferredSync.Deferring()) return Marked::kSentBit;
    return SetSentBit(gateway, messagePath) ? Marked::kSentBit : Marked::kUnchanged;
  }
  return SetSentBit(gateway, messagePath) ? Marked::kDone : Marked::kUnchanged;
}

namespace {

// What became of one stored message of the directory.
struct GatedMessage {
  bool delivered = false;       // skipped, not converted or not delivered when false
  bool directoryUsable = true;  // false: take no more messages this run
  std::int64_t inputBytes = 0;  // of the message read
};

GatedMessage GateMessage(Gateway& gateway, const std::string& messagePath) {
  const Settings& settings = gateway.settings;
  GatedMessage gated;
  std::string mailPath = MakeScratchName(gateway, TempdirScratch::kConvertedMail);
  std::optional<NetmailMessage> message = ReadStoredNetmail(gateway, messagePath);
  NetmailConversion converted;
  if (message)
    converted = ConvertNetmail(gateway, *message, NetmailSource::kNetmailDirectory, mailPath);
  // Skipped (not for the gateway, or sent), or not converted: it stays.
  if (!converted.Written()) return gated;
  gated.inputBytes = static_cast<std::int64_t>(message->text.size()) + kStoredHeaderSize;

  const std::string& attachPath = converted.attachedFile;
  Outcome outcome = RouteMail(
      gateway, {converted.destination, converted.bounceCode, converted.ccList, settings.Nodename},
      ReadMailFile(mailPath));
  gated.delivered = outcome == Outcome::kDone;
  switch (outcome) {
    case Outcome::kDone: {
      // The mail is queued: now the message is done (at once, so that a run
      // killed here gates it again as seldom as can be), and an attached
      // file taken from Attachdir is no longer needed.
      Marked marked = MarkSent(gateway, messagePath);
      if (marked != Marked::kDone) gated.directoryUsable = false;
      if (marked == Marked::kUnchanged)
        gateway.log(0, "fido: %s was gated but cannot be marked, it would be gated again",
                    messagePath.c_str());
      if (!attachPath.empty()) RemoveAttachedFile(gateway, attachPath);
      break;
    }
    case Outcome::kTryAgainLater:
      gateway.log(0, "fido: %s not delivered, kept for the next run", messagePath.c_str());
      break;
    case Outcome::kSetAside:
    case Outcome::kRefused:
      // No later run can do better: the message stays for the sysop, marked
      // sent (also under KillSent) so that it is not taken again.
      gateway.log(0, "fido: %s can be neither delivered nor returned, marked sent and kept",
                  messagePath.c_str());
      if (!SetSentBit(gateway, messagePath)) gated.directoryUsable = false;
      break;
  }
  if (!RemoveFile(mailPath) && errno != ENOENT)
    gateway.log(0, "fido: cannot remove %s: %s", mailPath.c_str(), std::strerror(errno));
  return gated;
}

}  // namespace

namespace {

// Commits the group's unit of work; when that fails its work is given up
// (its messages wait for the next run) and false is returned.
bool CommitNetmailGroup(Gateway& gateway, InputGroup& group) {
  group.Restart();
  DeferredSyncSet& unit = gateway.deferredSync;
  if (unit.Flush()) {
    // The commit holds the messages' mail: what it could not finish is
    // finished by the next start.
    for (const std::string& failure : unit.failures())
      gateway.log(0, "fido: %s, finished by the next run", failure.c_str());
    return true;
  }
  for (const std::string& failure : unit.failures())
    gateway.log(0, "fido: cannot commit the netmail gated: %s, the messages wait", failure.c_str());
  for (const std::string& line : unit.Rollback()) gateway.log(1, "fido: undo: %s", line.c_str());
  return false;
}

}  // namespace

NetmailScanEnd ScanNetmailDir(Gateway& gateway, const GroupBounds& bounds) {
  const Settings& settings = gateway.settings;
  gateway.log(1, "kelpie: scanning netmail dir %s", settings.NetmailDir.c_str());
  bool lastDelivered = true;  // also when there is no message
  // The messages go in groups, each one unit of work: their mail is synced
  // and named, their Sent bits written (or they are removed) once a group.
  InputGroup group;
  for (const DirEntry& entry : ListDirectory(settings.NetmailDir, "*.MSG")) {
    std::string messagePath = Format("%s/%s", settings.NetmailDir.c_str(), entry.name.c_str());
    GatedMessage gated;
    {
      DeferredSyncScope unit(gateway.deferredSync);
      gated = GateMessage(gateway, messagePath);
    }
    lastDelivered = gated.delivered;
    // A message that could not be marked ends the scan; the mail queued so
    // far is committed all the same.
    bool committed = (gated.directoryUsable && !group.Full(bounds, gated.inputBytes)) ||
                     CommitNetmailGroup(gateway, group);
    if (!gated.directoryUsable || !committed) {
      gateway.log(0, "fido: no more messages taken from %s in this run",
                  settings.NetmailDir.c_str());
      return lastDelivered && committed ? NetmailScanEnd::kLastDelivered
                                        : NetmailScanEnd::kLastNotDelivered;
    }
  }
  if (!CommitNetmailGroup(gateway, group)) lastDelivered = false;
  return lastDelivered ? NetmailScanEnd::kLastDelivered : NetmailScanEnd::kLastNotDelivered;
}

}  // namespace kelpie
