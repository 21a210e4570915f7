// Routing one recipient of a mail: to a UUCP neighbour, to a FidoNet user
// or node, or back to the sender as a bounce.
#pragma once

#include <string>

#include "core/fido_address.h"

namespace kelpie {

struct Gateway;

/// Delivers the mail file to one recipient. `errorCode` 0 is an ordinary
/// delivery; any other value asks for a bounce with that reason. Returns 0
/// when the mail was forwarded, converted or bounced, and 1 when it was not
/// (the mail file cannot be opened, or queueing or converting failed): the
/// caller then keeps its input for the next run. The mail file itself is
/// left in place as it arrived.
[[nodiscard]] int DeliverMail(Gateway& gateway, int& errorCode, std::string& recipient, const std::string& ccList,
                              const std::string& mailPath, const std::string& fromSystem);

}  // namespace kelpie
