// The kludge lines of a FidoNet message head that the conversions read.
//
//   ^AMSGID: <address> <identifier>   message identifier; the address (when
//                                     it reads as one) is the sender's
//   ^AINTL <destination> <origin>      the zone the message came from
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
/// `sender` (the address the message claims: MSGID, FMPT), `origin` (the
/// address it came from: its packed header with the INTL zone and the FMPT
/// point) and `messageId` (cut to 31 bytes, as it stands).
void ReadHeadKludge(Gateway& gateway, std::string_view line, FidoAddress& sender,
                    FidoAddress& origin, std::string& messageId);

/// The identifier as the part of a Message-ID before its "@": every byte
/// that is not a letter, a digit or one of !#$%&'*+-/?^_`{|}~. becomes
/// "=XX" (two upper-case hex digits), so no identifier closes the angle
/// brackets or holds a blank, a control byte, "<", ">" or a second "@".
std::string MessageIdText(std::string_view identifier);

/// Replaces every byte below 32 and 127 by a blank, so a FidoNet text can
/// stand in one header line.
void BlankControlBytes(std::string& text);

}  // namespace kelpie
