/*
 * Stateless tests on a parsed header; the bounce test runs the daemon test on both sender
 * addresses.
 */
#include "mail/mail_loop.h"

#include "core/text.h"

namespace kelpie {

bool IsMailerDaemon(std::string_view address) {
  // Cuts at the last "!": a!b!Mailer-Daemon@c leaves Mailer-Daemon@c, then Mailer-Daemon.
  std::size_t bang = address.rfind('!');
  if (bang != std::string_view::npos) address.remove_prefix(bang + 1);
  std::size_t at = address.find('@');
  if (at != std::string_view::npos) address = address.substr(0, at);
  return EqualsNoCase(address, "MAILER-DAEMON");
}

bool IsNeverBounced(const MailHeader& header) {
  if (header.fromAddress.empty() || IsMailerDaemon(header.fromAddress)) return true;
  // Without hasReturnPath, a mail merely lacking that line would count as a report and never
  // bounce.
  return header.hasReturnPath && (header.returnPath.empty() || IsMailerDaemon(header.returnPath));
}

bool IsMailLoop(const MailHeader& header) { return header.receivedLines >= kMailLoopReceivedLines; }

}  // namespace kelpie
