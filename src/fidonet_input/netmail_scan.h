// Gating the netmail directory's messages for the gateway.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// Gates every waiting *.MSG of NetmailDir addressed to the gateway. The
/// result for the last message examined (0 delivered, 1 not), 0 when there
/// is no message.
int ScanNetmailDir(Gateway& gateway);

}  // namespace kelpie
