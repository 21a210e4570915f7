#include "fidonet_input/packet_unpack.h"

#include "core/gateway.h"

namespace kelpie {

// Inbound packets are not gated yet: the bundle list, the archives and the
// packets stay where they are for a later run.
int ProcessInbound(Gateway&) { return 0; }

}  // namespace kelpie
