// Netmail to RFC 822 mail: one stored message becomes a mail file with a
// UUCP "From " line, ready for DeliverMail.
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

namespace kelpie {

struct Gateway;

/// Capacities of the conversion's texts (terminator excluded).
inline constexpr std::size_t kDestinationCapacity = 79;
inline constexpr std::size_t kCcListCapacity = 1023;
inline constexpr std::size_t kRecipientCapacity = 91;
inline constexpr std::size_t kReplyToCapacity = 79;
inline constexpr std::size_t kMessageIdCapacity = 31;

/// Bounce codes set by the conversion.
inline constexpr int kBounceNoRecipient = 1;
inline constexpr int kBounceAccessRefused = 3;

/// Converts the stored message at `messagePath` into the mail file
/// `mailPath`. Returns 0 when the mail file was written, with `destination`
/// set and `ccList` holding the further recipients (blank-separated);
/// `bounceCode` (0 from the caller) becomes 1 when there is no usable RFC
/// recipient and 3 when the sender's access flags refuse the mail, the
/// destination then being the sender's own address. Returns 1 when the
/// message was skipped (in `scanMode`: not addressed to ScanName or an RFC
/// address, or already sent) or could not be read or converted.
///
/// A file attached to a message of NetmailDir (`scanMode` on) may be named
/// by its full path when the message carries the Local attribute. With
/// `attachToRemove` given, a file taken from Attachdir is not removed here:
/// its path is stored there for the caller to remove once the mail is
/// delivered. Without it, such a file is removed once the mail file is
/// complete; a mail that could not be written leaves it in place.
[[nodiscard]] int ConvertNetmail(Gateway& gateway, int& bounceCode, const std::string& messagePath,
                                 const std::string& mailPath, std::string& destination, std::string& ccList,
                                 bool scanMode, std::string* attachToRemove = nullptr);

}  // namespace kelpie
