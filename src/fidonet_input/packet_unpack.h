// Unpacking inbound FidoNet archives and packets.
#pragma once

namespace kelpie {

struct Gateway;

/// Unpacks the bundle list's archives and gates the packets; the result is
/// added to the exit code.
int ProcessInbound(Gateway& gateway);

}  // namespace kelpie
