// No mail loops.
//
// A delivery report is never answered by another one: mail from a mailer
// daemon (MAILER-DAEMON at any host, in any letter case, also as a bang
// path) or with an empty return path ("Return-Path: <>", or no From:
// address at all) is never bounced; when it can't be delivered it is
// dropped with a log line. Otherwise two gateways that each bounce the
// other's bounce would pass one mail back and forth for ever, growing it by
// one quoted copy on each turn.
//
// A mail whose header holds 30 or more "Received:" lines has gone round
// too often (the hop limit of the common mail transfer agents): it is not
// delivered but set aside as a loop.
#pragma once

#include <string_view>

#include "core/rfc_header.h"

namespace kelpie {

/// The number of Received: lines from which a mail counts as a loop.
inline constexpr int kMailLoopReceivedLines = 30;

/// True when the local part of the address is MAILER-DAEMON (case-blind).
bool IsMailerDaemon(std::string_view address);

/// True when the mail must not be answered by a bounce.
bool IsNeverBounced(const MailHeader& header);

/// True when the mail has passed so many hosts that it loops.
bool IsMailLoop(const MailHeader& header);

}  // namespace kelpie
