#include "fidonet_input/netmail_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/gateway.h"
#include "core/log.h"
#include "core/mail_file.h"
#include "core/outcome.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "fidonet_input/file_attach.h"
#include "fidonet_input/netmail_message.h"
#include "fidonet_input/netmail_to_rfc.h"
#include "fidonet_input/stored_message.h"
#include "mail/mail_delivery.h"
#include "platform/dir_list.h"

namespace kelpie {

namespace {

// Sets the Sent bit: only the Attribute word changes; the rest of the
// header and the text stay byte for byte. Inside a unit of work the word is
// written once its commit holds the message's mail. A message as the
// caller read it needs no second look (and is written through its
// descriptor when one is kept).
bool SetSentBit(Gateway& gateway, const std::string& messagePath, const MessageAsRead* read) {
  std::string word;
  AttributeUpdate update = AttributeUpdate::kDone;
  if (read != nullptr)
    word = AttributeWord(static_cast<std::uint16_t>(read->attribute | kAttributeSent));
  else
    update = AttributeWordWith(messagePath, kAttributeSent, word);
  if (update == AttributeUpdate::kDone &&
      !gateway.deferredSync.HoldPatch(messagePath, static_cast<std::int64_t>(kAttributeOffset),
                                      std::move(word),
                                      read != nullptr ? read->descriptor : nullptr))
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

Marked MarkSent(Gateway& gateway, const std::string& messagePath, const MessageAsRead* read) {
  if (gateway.settings.KillSent) {
    // Inside a unit of work the message goes at the commit, its Sent bit set
    // first: a removal that fails then leaves it marked.
    if (gateway.deferredSync.Deferring() && !SetSentBit(gateway, messagePath, read))
      return Marked::kUnchanged;
    if (gateway.deferredSync.RemoveAfterCommit(messagePath)) {
      gateway.log(1, "fido: %s (KillSent)", messagePath.c_str());
      return Marked::kDone;
    }
    gateway.log(0, "fido: fail(remove) %s: %s", messagePath.c_str(), std::strerror(errno));
    // Not gated again: the message is marked sent where it could not go.
    if (gateway.deferredSync.Deferring()) return Marked::kSentBit;
    return SetSentBit(gateway, messagePath, read) ? Marked::kSentBit : Marked::kUnchanged;
  }
  return SetSentBit(gateway, messagePath, read) ? Marked::kDone : Marked::kUnchanged;
}

namespace {

// What became of one stored message of the directory.
struct GatedMessage {
  bool delivered = false;       // skipped, not converted or not delivered when false
  bool directoryUsable = true;  // false: take no more messages this run
  std::int64_t inputBytes = 0;  // of the message read
};

// The descriptors a group keeps open until its commit has written the Sent
// bits through them, and how many more it may keep.
struct KeptDescriptors {
  std::size_t left = 0;
  std::vector<std::shared_ptr<Descriptor>> held;
};

// Gates one stored message: its mail is made in memory and RouteMail takes
// it; the message is marked (and an attached file removed) by the unit's
// commit. While `kept` has room, the message's descriptor stays open for
// its Sent bit until then.
GatedMessage GateMessage(Gateway& gateway, const std::string& messagePath, KeptDescriptors& kept) {
  const Settings& settings = gateway.settings;
  GatedMessage gated;
  // The number the mail's scratch file once took: the spool names drawn
  // after it stay as they were.
  (void)NextSequenceNumber(gateway);
  Descriptor descriptor;
  std::optional<NetmailMessage> message =
      ReadStoredNetmail(gateway, messagePath, kept.left > 0 ? &descriptor : nullptr);
  NetmailConversion converted;
  if (message) converted = ConvertNetmail(gateway, *message, NetmailSource::kNetmailDirectory);
  // Skipped (not for the gateway, or sent), or not converted: it stays.
  if (!converted.Written()) return gated;
  gated.inputBytes = static_cast<std::int64_t>(message->text.size()) + kStoredHeaderSize;
  MessageAsRead read{message->header.Attribute, nullptr};
  if (descriptor) {
    read.descriptor = std::make_shared<Descriptor>(std::move(descriptor));
    kept.held.push_back(read.descriptor);
    --kept.left;
  }

  // The header was made here, with the gateway's one Received: line.
  Outcome outcome = RouteMail(gateway,
                              {converted.destination, converted.bounceCode, converted.ccList,
                               settings.Nodename, kNetmailReceivedLines},
                              MailFile{messagePath, std::move(converted.mail), true});
  gated.delivered = outcome == Outcome::kDone;
  switch (outcome) {
    case Outcome::kDone: {
      // The mail is queued: now the message is done, and an attached file
      // taken from Attachdir is no longer needed.
      Marked marked = MarkSent(gateway, messagePath, &read);
      if (marked != Marked::kDone) gated.directoryUsable = false;
      if (marked == Marked::kUnchanged)
        gateway.log(0, "fido: %s was gated but cannot be marked, it would be gated again",
                    messagePath.c_str());
      if (!converted.attachedFile.empty()) RemoveAttachedFile(gateway, converted.attachedFile);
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
      if (!SetSentBit(gateway, messagePath, &read)) gated.directoryUsable = false;
      break;
  }
  return gated;
}

// The names of the stored messages of the directory, in byte order.
std::vector<std::string> StoredMessageNames(const std::string& directory) {
  std::vector<std::string> names = ListFileNames(directory);
  std::erase_if(names, [](const std::string& name) { return !MatchWildcard("*.MSG", name); });
  return names;
}

// Where a group of messages ended.
struct GroupEnd {
  std::size_t next = 0;       // the first message of the next group
  bool lastDelivered = true;  // the last message gated was delivered
  bool stop = false;          // take no more messages this run
  KeptDescriptors kept;       // the messages' descriptors, closed after the commit
};

// Gates the messages from `next` on as one unit of work, until the group is
// full or a message stops the scan. The names drawn in a neighbour's
// directory are tested against one listing of it (the files take their
// names at the commit), the log lines go out together, before it, and the
// messages stay open (as far as the process may keep descriptors) until
// the commit has written their Sent bits.
GroupEnd GateGroup(Gateway& gateway, const std::vector<std::string>& names, std::size_t next,
                   const GroupBounds& bounds) {
  DeferredSyncScope unit(gateway.deferredSync);
  SpoolListingScope listing(gateway);
  HeldLog heldLog(gateway.log);
  InputGroup group;
  GroupEnd end;
  end.next = next;
  end.kept.left = DescriptorBudget(static_cast<std::size_t>(std::max(bounds.inputs, 0)));
  while (end.next < names.size()) {
    std::string messagePath =
        Format("%s/%s", gateway.settings.NetmailDir.c_str(), names[end.next++].c_str());
    GatedMessage gated = GateMessage(gateway, messagePath, end.kept);
    end.lastDelivered = gated.delivered;
    end.stop = !gated.directoryUsable;
    if (end.stop || group.Full(bounds, gated.inputBytes)) break;
  }
  return end;
}

// Commits the group's unit of work; when that fails its work is given up
// (its messages wait for the next run) and false is returned. Either way
// the unit is done with the messages' descriptors: they are closed
// together (a holder left sees none, and would go by the path).
bool CommitNetmailGroup(Gateway& gateway, KeptDescriptors& kept) {
  DeferredSyncSet& unit = gateway.deferredSync;
  bool flushed = unit.Flush();
  for (const std::shared_ptr<Descriptor>& descriptor : kept.held)
    gateway.closeLater.Add(descriptor->Release());
  kept.held.clear();
  gateway.closeLater.CloseAll();
  if (flushed) {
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
  const std::vector<std::string> names = StoredMessageNames(settings.NetmailDir);
  // The messages go in groups, each one unit of work: their mail is synced
  // and named, their Sent bits written (or they are removed) once a group.
  GroupEnd end;
  do {
    end = GateGroup(gateway, names, end.next, bounds);
    bool committed = CommitNetmailGroup(gateway, end.kept);
    if (!committed) end.lastDelivered = false;
    // A message that could not be marked ends the scan; the mail queued so
    // far is committed all the same.
    if (end.stop || (!committed && end.next < names.size())) {
      gateway.log(0, "fido: no more messages taken from %s in this run",
                  settings.NetmailDir.c_str());
      break;
    }
  } while (end.next < names.size());
  return end.lastDelivered ? NetmailScanEnd::kLastDelivered : NetmailScanEnd::kLastNotDelivered;
}

}  // namespace kelpie
