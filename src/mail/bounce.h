// Delivery reports for mail that cannot be delivered.
//
// A bounce is a UUCP mail file (lines end with LF) from the mailer daemon:
//
//   From kelpie  <From-line date>
//   Received: by <node>.<domain> (<MailerId>); <RFC date>
//   Date: <RFC date>
//   Message-ID: <<CRC-32 of the subject, %x>@<node>.<domain>>
//   From: MAILER-DAEMON@<node>.<domain>
//   Subject: <subject of the bounced message>
//   To: <address the bounce goes to>
//   X-Mailer: <MailerName>
//
//   The original message was received at <RFC date>
//
//   <heading and detail line of the reason code, if it has them>
//
//         ----- Transcript of session follows -----
//     ERROR:  <reason code + 500>
//
//      ----- Original message follows -----
//   <the message, cut after the piece that takes the bounce past LimitedSize>
#pragma once

#include <string>

#include "core/outcome.h"
#include "core/rfc_header.h"

namespace kelpie {

struct Gateway;

/// Why a mail goes back as a bounce; the number is the reason code the
/// bounce shows (ERROR: code + 500).
enum class BounceReason : int {
  kNone = 0,            // no bounce: an ordinary delivery
  kRefused = 1,         // unrecoverable error (refused recipient)
  kUnknown = 2,         // not found in routing tables
  kSenderRefused = 3,   // access violation of the sender
  kNoArea = 10,         // article: table lookup error
  kPosterRefused = 11,  // article: access violation
};

/// The reason in words, for the log ("no such recipient", ...).
const char* BounceReasonText(BounceReason reason);

/// Replaces the message file by a bounce with the reason code, addressed to
/// `toAddress`. The bounce is written in Tempdir under a "mail{seq}.tmp"
/// name and then moved over the message file (copied where a rename cannot
/// cross file systems). kDone when the bounce replaced the file;
/// kTryAgainLater when the message file or the bounce file cannot be opened,
/// or the bounce cannot be written whole or moved into place: the message
/// file then stays as it was and no bounce file is left behind.
[[nodiscard]] Outcome WriteBounce(Gateway& gateway, BounceReason reason,
                                  const std::string& toAddress, const std::string& messagePath);

/// Writes the same bounce into a new "mail{seq}.tmp" file of Tempdir and
/// leaves the message file as it is; `bouncePath` gets the bounce's name.
/// kDone when the bounce is written whole; kTryAgainLater as for
/// WriteBounce, with no bounce file left behind. The caller removes the
/// bounce file when done with it.
[[nodiscard]] Outcome WriteBounceFile(Gateway& gateway, BounceReason reason,
                                      const std::string& toAddress, const std::string& messagePath,
                                      std::string& bouncePath);
/// The same for a message already read; `bounce` gets the bounce's name
/// and bytes (readable only when the result is kDone).
[[nodiscard]] Outcome WriteBounceFile(Gateway& gateway, BounceReason reason,
                                      const std::string& toAddress, const MailFile& message,
                                      MailFile& bounce);

}  // namespace kelpie
