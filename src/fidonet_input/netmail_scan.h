// Gating the netmail directory's messages for the gateway.
//
// A stored message in NetmailDir is, for the gateway, either not for it
// (never touched), waiting (to ScanName or to an RFC address, Sent clear)
// or done (Sent set, or deleted under KillSent). A message becomes done
// only once its mail was delivered; one whose delivery failed stays
// waiting for the next run. One whose mail can be neither delivered nor
// returned is marked sent and kept (also under KillSent). A message that
// was gated but cannot be deleted under KillSent has its Sent bit set
// instead; when a gated message cannot be marked at all, or could not be
// deleted, no further message is taken from the directory in the run.
//
// Each message is read once, whole, and its mail made in memory and routed
// from there; its rmail job is the only file it costs. The message stays
// open (as far as the process may keep descriptors) until its group's
// commit writes its Sent bit through the same descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/deferred_sync.h"
#include "platform/descriptor.h"

namespace kelpie {

struct Gateway;

/// What became of the last message ScanNetmailDir examined.
enum class NetmailScanEnd {
  kLastDelivered,     // delivered, or there was no message
  kLastNotDelivered,  // skipped, not converted or not delivered
};
/// Gates every waiting *.MSG of NetmailDir addressed to the gateway, the
/// messages committed in groups of `bounds` (inputs: messages; bytes: of
/// the messages read): a message's mail is queued, and the message marked
/// Sent or removed, by its group's commit.
NetmailScanEnd ScanNetmailDir(Gateway& gateway, const GroupBounds& bounds = {});

/// How marking a gated message sent went.
enum class Marked {
  kDone,       // deleted (KillSent) or its Sent bit set
  kSentBit,    // KillSent, the delete failed: its Sent bit is set instead
  kUnchanged,  // neither (logged at level 0): it still waits and would be
               // gated again
};
/// A stored message as the scan read it, whole and open for writing
/// (ReadStoredNetmail).
struct MessageAsRead {
  std::uint16_t attribute = 0;             // its Attribute word
  std::shared_ptr<Descriptor> descriptor;  // kept open for the Sent bit, or none
};
/// Marks the stored message as sent: sets the Sent bit, rewriting only the
/// Attribute word at offset 186, or deletes the file when KillSent is on.
/// Without `read` the word is read again.
[[nodiscard]] Marked MarkSent(Gateway& gateway, const std::string& messagePath,
                              const MessageAsRead* read = nullptr);

}  // namespace kelpie
