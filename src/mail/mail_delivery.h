// Routing one recipient of a mail: to a UUCP neighbour, to a FidoNet user
// or node, or back to the sender as a bounce.
//
// Recipient forms under the own domain (each followed by "." and Domain, or
// a bare user, or a single-label host):
//
//   user@Domain, user                   FidoUser "user" at Nodename
//   user@<node name>.<Domain>           the FidoNode of that name
//   user@f<node>.n<net>.z<zone>.<Domain>          that node, FidoAccess flags
//   user@p<point>.f<node>.n<net>.z<zone>.<Domain> that point, FidoAccess flags
//   user@p<point>.<node name>.<Domain>  that point of the named FidoNode
//   user@<neighbour>, neighbour!user    queued for the UUCP neighbour
//
// Any other domain is queued for UUCP without a lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/fido_address.h"
#include "core/mail_file.h"
#include "core/outcome.h"
#include "mail/bounce.h"

namespace kelpie {

struct Gateway;

/// One recipient of a mail, and what is asked for it.
struct MailRequest {
  /// The address; the routing cuts it at its first blank and turns it to
  /// lower case.
  std::string recipient;
  /// kNone: an ordinary delivery. Any other reason asks for a bounce with
  /// that reason, addressed to the recipient.
  BounceReason bounceReason = BounceReason::kNone;
  /// The further recipients of a queued mail, blank-separated.
  std::string ccList;
  /// The neighbour (or own Nodename) the mail came from.
  std::string fromSystem;
  /// The number of Received: lines of the mail's header when the caller
  /// made the header itself (a netmail converted here carries the
  /// gateway's one); -1: the routing reads the header for it. The rest of
  /// the header is read only when a bounce or a log line needs it.
  int receivedLines = -1;
};

/// Routes the mail to the request's recipient, logging what it does:
/// kDone when the mail was forwarded, converted or bounced (or a delivery
/// report for an unknown recipient dropped); kTryAgainLater when not this
/// time (the mail cannot be read, or queueing, converting or writing a
/// bounce failed: the caller keeps its input); kSetAside when no later run
/// can do better (refused or unknown, and the bounce has no address or one
/// that no rmail job takes, or holds control bytes; or the mail loops).
/// The mail file itself is left as it arrived; a bounce is written into
/// Tempdir ("mail{seq}.tmp") and removed afterwards.
[[nodiscard]] Outcome RouteMail(Gateway& gateway, const MailRequest& request, const MailFile& mail);
/// RouteMail of the mail file at `mailPath`.
[[nodiscard]] Outcome DeliverMail(Gateway& gateway, const MailRequest& request,
                                  const std::string& mailPath);

/// A recipient of the own domain, split.
struct RecipientParts {
  std::string user, host, domain;
};
/// Splits a recipient into user, host and domain (each cut to 31
/// characters) when the address belongs to the own domain; none when it is
/// foreign. Bang paths (host!user) and the percent hack (user%host@relay)
/// are rewritten first.
[[nodiscard]] std::optional<RecipientParts> SplitRecipientAddress(std::string_view address,
                                                                  std::string_view ownDomain,
                                                                  std::string_view nodename);

/// Number of dot-separated labels: the number of dots plus one.
int CountLabels(std::string_view name);

/// Reads "f<node>.n<net>.z<zone>" or "p<point>.f<node>.n<net>.z<zone>"
/// (case-blind, each number 0..32767). True with the address set.
[[nodiscard]] bool ParseFidoHostName(std::string_view host, FidoAddress& address);

/// Reads "p<point>.<node name>" (exactly two labels). 1 with the node name
/// (case kept, at most 31 characters) and the point set, else false.
[[nodiscard]] bool ParsePointHostName(std::string_view host, std::string& nodeName, int& point);

}  // namespace kelpie
