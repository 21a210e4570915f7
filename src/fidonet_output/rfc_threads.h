// Threads of Internet messages gated to FidoNet: the REPLY kludge of a
// reply whose parent the thread map knows (core/thread_map), and the
// entry each gated message leaves in the map.
//
// The parent is the last Message-ID of References:, else the first of
// In-Reply-To:.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

struct Gateway;

/// The MSGID of the parent of the message with this header block, as it
/// stands in FidoNet, or nothing when the map does not know it. For
/// echomail (`newsgroup` not empty) a parent that came from the Internet
/// is named by the MSGID its copy has in that newsgroup's area.
std::optional<std::string> FindFidonetParent(Gateway& gateway, std::string_view header,
                                             std::string_view newsgroup = {});
/// Records that the message with this header block and Message-ID (without
/// angle brackets) went to FidoNet with `msgid`.
void RememberGatedToFidonet(Gateway& gateway, const std::string& msgid, std::string_view messageId,
                            std::string_view header);

}  // namespace kelpie
