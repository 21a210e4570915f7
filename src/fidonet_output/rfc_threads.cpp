/*
 * Carries reply threading over the gate by way of the thread map kept in gateway.moduleState. One
 * function records each gated message with its MSGID, Message-ID and chain of references; the
 * other reads the parent's Message-ID from a later header, loads the map and looks that id up. A
 * parent the map does not hold gives no result, so a reply can only be linked to a message
 * recorded earlier.
 */
#include "fidonet_output/rfc_threads.h"

#include <vector>

#include "core/crc32.h"
#include "core/gateway.h"
#include "core/mime_header.h"
#include "core/text.h"
#include "core/thread_map.h"
#include "core/thread_map_file.h"

namespace kelpie {
namespace {

std::optional<std::string> ParentMessageId(std::string_view header) {
  if (std::optional<std::string> references = FindHeaderField(header, "References")) {
    std::vector<std::string> ids = ReadMessageIds(*references);
    if (!ids.empty()) return ids.back();
  }
  if (std::optional<std::string> inReplyTo = FindHeaderField(header, "In-Reply-To")) {
    std::vector<std::string> ids = ReadMessageIds(*inReplyTo);
    if (!ids.empty()) return ids.front();
  }
  return std::nullopt;
}

// The message's own References: its References:, else its In-Reply-To.
std::string OwnReferences(std::string_view header) {
  std::optional<std::string> value = FindHeaderField(header, "References");
  // A References field without a readable id counts as absent, so In-Reply-To still gets its turn.
  if (!value || ReadMessageIds(*value).empty()) value = FindHeaderField(header, "In-Reply-To");
  if (!value) return std::string();
  std::vector<std::string> ids = ReadMessageIds(*value);
  if (ids.empty()) return std::string();
  // ChainReferences takes the newest id apart from the older ones: ids a, b, c are passed as "<a>
  // <b>" and c, a single id as an empty chain and that id.
  std::string last = ids.back();
  ids.pop_back();
  std::string before;
  for (const std::string& id : ids) before += (before.empty() ? "<" : " <") + id + ">";
  return ChainReferences(before, last);
}

}  // namespace

std::optional<std::string> FindFidonetParent(Gateway& gateway, std::string_view header,
                                             std::string_view newsgroup) {
  std::optional<std::string> parent = ParentMessageId(header);
  if (!parent) return std::nullopt;
  LoadThreadMap(gateway);
  const ThreadEntry* entry = gateway.moduleState.Get<ThreadMap>().FindByMessageId(*parent);
  if (entry == nullptr) return std::nullopt;
  if (entry->origin == ThreadOrigin::kInternet && !newsgroup.empty()) {
    // Each area's copy of an article has its own serial.
    const FidoAddress& me = gateway.settings.FakeNode;
    // The serial is the CRC-32 of the newsgroup name directly followed by the bracketless parent
    // id, so both must keep their exact spelling.
    return Format("%d:%d/%d.%d %08x", me.zone, me.net, me.node, me.point,
                  Crc32String(std::string(newsgroup) + *parent));
  }
  return entry->msgid;
}

void RememberGatedToFidonet(Gateway& gateway, const std::string& msgid, std::string_view messageId,
                            std::string_view header) {
  if (messageId.empty()) return;
  RememberGatedThread(
      gateway, {0, ThreadOrigin::kInternet, msgid, std::string(messageId), OwnReferences(header)});
}

}  // namespace kelpie
