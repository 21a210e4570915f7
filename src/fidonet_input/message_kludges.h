// The kludge lines of a FidoNet message head that the conversions read.
//
//   ^AMSGID: <address> <identifier>   message identifier; the address (when
//                                     it reads as one) is the sender's
//   ^AFMPT <n>                        the sender's point
//   ^APID: <text>                     logged at level 2
//
// Every other kludge is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/fido_address.h"

namespace kelpie {

struct Gateway;

/// Capacity of a message identifier (terminator excluded).
inline constexpr std::size_t kMessageIdCapacity = 31;

/// Reads one kludge line (its first byte is 0x01) of a message head into
/// `sender` and `messageId` (cut to 31 bytes, control bytes blanked).
void ReadHeadKludge(Gateway& gateway, std::string_view line, FidoAddress& sender,
                    std::string& messageId);

/// Replaces every byte below 32 and 127 by a blank, so a FidoNet text can
/// stand in one header line.
void BlankControlBytes(std::string& text);

}  // namespace kelpie
