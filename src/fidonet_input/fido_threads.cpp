/*
 * Links replies across the gateway: a gated message is recorded under its msgid, a later reply
 * looks that entry up, and the resulting id chain is written as folded headers.
 */
#include "fidonet_input/fido_threads.h"

#include <vector>

#include "core/gateway.h"
#include "core/text.h"
#include "core/thread_map.h"
#include "core/thread_map_file.h"

namespace kelpie {

std::string ReferencesOfReply(Gateway& gateway, std::string_view reply) {
  if (reply.empty()) return std::string();
  LoadThreadMap(gateway);
  const ThreadEntry* parent = gateway.moduleState.Get<ThreadMap>().FindByMsgid(reply);
  if (parent == nullptr) return std::string();
  return ChainReferences(parent->references, parent->messageId);
}

void AppendThreadHeaders(std::string& out, std::string_view references) {
  std::vector<std::string> ids = ReadMessageIds(references);
  if (ids.empty()) return;
  // "%s" of printf and fputs end at a NUL, as these texts always did.
  out += "In-Reply-To: <";
  // The parent stands last in the chain, so the last id is the one replied to.
  out += CutAtNul(ids.back());
  out += ">\n";
  std::string line = "References:";
  std::string folded;
  for (const std::string& id : ids) {
    std::string word = "<" + id + ">";
    // "References:" takes 11 bytes, so a bracketed first id of 64 stays (76) and one of 65 moves
    // to a continuation line, which the blank put before each id marks.
    if (line.size() + 1 + word.size() > 76 && line.size() > 1) {
      folded += line + "\n";
      line.clear();
    }
    line += " " + word;
  }
  folded += line + "\n";
  out += CutAtNul(folded);
}

void RememberGatedFromFidonet(Gateway& gateway, std::string_view msgid, std::string_view messageId,
                              std::string_view references) {
  // Replies find their parent by msgid, so an entry without one could not be found.
  if (msgid.empty()) return;
  RememberGatedThread(gateway, {0, ThreadOrigin::kFidonet, std::string(msgid),
                                std::string(messageId), std::string(references)});
}

}  // namespace kelpie
