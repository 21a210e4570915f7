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

#include <string>
#include <string_view>

#include "core/fido_address.h"
#include "core/mail_file.h"
#include "core/outcome.h"

namespace kelpie {

struct Gateway;

/// Delivers the mail file to one recipient. `errorCode` 0 is an ordinary
/// delivery; any other value asks for a bounce with that reason, addressed
/// to the recipient. Returns 0 when the mail was forwarded, converted or
/// bounced, and 1 when it was not (the mail file cannot be opened, or
/// queueing, converting or writing a bounce failed, or a bounce would go to
/// an address holding control bytes): the caller then keeps its input for
/// the next run. The mail file itself is left in place as it arrived; a
/// bounce is written into Tempdir ("mail{seq}.tmp") and removed afterwards.
/// The recipient is cut at its first blank and turned to lower case.
[[nodiscard]] int DeliverMail(Gateway& gateway, int& errorCode, std::string& recipient,
                              const std::string& ccList, const std::string& mailPath,
                              const std::string& fromSystem);

/// DeliverMail of a mail already read, with the outcome told apart:
/// kDone (forwarded, converted, bounced, or a delivery report for an
/// unknown recipient dropped) is DeliverMail's 0; kTryAgainLater (not done
/// this time: the caller keeps its input) and kSetAside (no later run can do
/// better: refused or unknown, and the bounce has no address or one that no
/// rmail job takes; or the mail loops) are its 1. Each is logged here.
[[nodiscard]] Outcome RouteMail(Gateway& gateway, int& errorCode, std::string& recipient,
                                const std::string& ccList, const MailFile& mail,
                                const std::string& fromSystem);

/// Splits a recipient into user, host and domain (each cut to 31
/// characters). 0 when the address belongs to the own domain (outputs set),
/// 1 when it is foreign (outputs empty). Bang paths (host!user) and the
/// percent hack (user%host@relay) are rewritten first.
[[nodiscard]] int SplitRecipientAddress(std::string_view address, std::string& user,
                                        std::string& host, std::string& domain,
                                        std::string_view ownDomain, std::string_view nodename);

/// Number of dot-separated labels: the number of dots plus one.
int CountLabels(std::string_view name);

/// Reads "f<node>.n<net>.z<zone>" or "p<point>.f<node>.n<net>.z<zone>"
/// (case-blind, each number 0..32767). 1 and the address set, else 0.
[[nodiscard]] int ParseFidoHostName(std::string_view host, FidoAddress& address);

/// Reads "p<point>.<node name>" (exactly two labels). 1 with the node name
/// (case kept, at most 31 characters) and the point set, else 0.
[[nodiscard]] int ParsePointHostName(std::string_view host, std::string& nodeName, int& point);

}  // namespace kelpie
