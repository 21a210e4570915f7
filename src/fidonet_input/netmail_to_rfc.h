// Netmail to RFC 822 mail: one stored message becomes a mail with a UUCP
// "From " line, ready for RouteMail.
//
// Control lines at the top of the text, before the first ordinary line:
//   ^AMSGID: addr id   message identifier and sender's address
//   ^AFMPT n           sender's point
//   ^APID: ...         logged
//   To: address        the recipient (instead of toUserName)
//   Cc: addresses      further recipients (the Cc list, no header)
//   Rt: address        Reply-To text (several lines are joined)
//   Ut:                no line breaking (width 8192)
//   Xx:                no gateway headers (short Received, no X-Mailer)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fidonet_input/netmail_message.h"
#include "mail/bounce.h"

namespace kelpie {

struct Gateway;

/// The Received: lines of the header of a mail a netmail is converted to:
/// the gateway's own (MailRequest::receivedLines).
inline constexpr int kNetmailReceivedLines = 1;

/// Capacities of the conversion's texts (terminator excluded).
inline constexpr std::size_t kDestinationCapacity = 79;
inline constexpr std::size_t kCcListCapacity = 1023;
inline constexpr std::size_t kRecipientCapacity = 91;
inline constexpr std::size_t kReplyToCapacity = 79;

/// Where a netmail comes from; the rules that apply to it follow from it.
enum class NetmailSource {
  /// A stored message of NetmailDir: it is taken only when it is addressed
  /// to ScanName or to an RFC address and not yet sent, and it may name an
  /// attached file by its full path when it carries the Local attribute.
  kNetmailDirectory,
  /// A message of an inbound packet: every message is taken.
  kPacket,
};

/// What became of one conversion.
struct NetmailConversion {
  enum class Status {
    kWritten,  // the mail file is complete
    kSkipped,  // not for the gateway, or already sent (NetmailDir only)
    kFailed,   // the mail file could not be written (logged)
  };
  Status status = Status::kFailed;
  /// kRefused when there is no usable RFC recipient, kSenderRefused when
  /// the sender's access flags refuse the mail (the destination is then
  /// the sender's own address), else kNone.
  BounceReason bounceCode = BounceReason::kNone;
  /// The recipient the mail goes to.
  std::string destination;
  /// The further recipients, blank-separated.
  std::string ccList;
  /// An attached file taken from Attachdir: it is in the mail now, and the
  /// caller removes it (RemoveAttachedFile) once the mail is delivered.
  std::string attachedFile;
  /// The mail (From line, header and body) when it is written.
  std::string mail;

  bool Written() const { return status == Status::kWritten; }
};

/// A netmail as the conversion reads it, where it already lies: its header,
/// its text and the name its log lines give.
struct NetmailView {
  const StoredMessageHeader& header;
  std::string_view text;
  const std::string& path;
};

/// Converts one netmail into a mail (`mail` of the result).
[[nodiscard]] NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailView& message,
                                               NetmailSource source);
[[nodiscard]] NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailMessage& message,
                                               NetmailSource source);
/// ConvertNetmail, the mail also written as the scratch file `mailPath`,
/// which appears only when it is complete.
[[nodiscard]] NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailMessage& message,
                                               NetmailSource source, const std::string& mailPath);

}  // namespace kelpie
