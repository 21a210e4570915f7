// Converting an RFC 822 mail into a netmail packet.
#pragma once

#include <string>

#include "core/access_flags.h"
#include "core/fido_address.h"
#include "core/outcome.h"
#include "core/rfc_header.h"

namespace kelpie {

struct Gateway;

/// Writes the mail as netmail to the FidoNet user at `address`, in a new
/// packet in InMail. kDone when the packet is complete under its final
/// name, kTryAgainLater when the mail file cannot be opened or the packet
/// cannot be written whole (nothing is then left in InMail).
[[nodiscard]] Outcome ConvertMailToNetmail(Gateway& gateway, const std::string& fidoName,
                                           const FidoAddress& address, const std::string& mailPath,
                                           AccessFlags flags);
/// The same for a mail already read (its path is named in log lines).
[[nodiscard]] Outcome ConvertMailToNetmail(Gateway& gateway, const std::string& fidoName,
                                           const FidoAddress& address, const MailFile& mail,
                                           AccessFlags flags);

}  // namespace kelpie
