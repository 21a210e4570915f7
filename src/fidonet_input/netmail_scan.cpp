#include "fidonet_input/netmail_scan.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int ScanNetmailDir(Gateway&) { return 0; }

}  // namespace kelpie
