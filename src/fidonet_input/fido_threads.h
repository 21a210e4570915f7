// Threads of FidoNet messages gated to the Internet: the In-Reply-To and
// References of a reply whose parent the thread map knows
// (core/thread_map), and the entry each gated message leaves in the map.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct Gateway;

/// The References a message replying to `reply` (a REPLY kludge's text)
/// gets: the parent's chain and the parent, "<a> <b>"; empty when the map
/// does not know the parent.
std::string ReferencesOfReply(Gateway& gateway, std::string_view reply);
/// Appends "In-Reply-To:" and a folded "References:" for `references` to
/// `out` (nothing when it is empty).
void AppendThreadHeaders(std::string& out, std::string_view references);
/// Records that the FidoNet message with `msgid` went out with this
/// Message-ID (without angle brackets) and References.
void RememberGatedFromFidonet(Gateway& gateway, std::string_view msgid, std::string_view messageId,
                              std::string_view references);

}  // namespace kelpie
