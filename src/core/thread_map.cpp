/*
 * Links FidoNet MSGIDs to Internet Message-IDs, turns that map into file bytes and back, and
 * builds the References of a reply. Entries sit in one vector, and two hash indexes hold positions
 * in it, so an entry keeps its position once added. Remember is the only way in and admits just
 * what Fits accepts; the encoder relies on this when it narrows lengths, and the decoder feeds its
 * records through the same door. The Message-ID index is filled only on the first lookup or
 * renewal that needs it.
 */
#include "core/thread_map.h"

#include <algorithm>
#include <optional>

#include "core/byte_codec.h"
#include "core/text.h"

namespace kelpie {
namespace {

constexpr std::string_view kMagic = "KThr";
constexpr std::uint16_t kVersion = 1;

// Normalizes a MSGID for lookup: letters are lowered, runs of blanks and tabs become one blank,
// and those at either end go. " 2:240/1.0  1A2B3C4D " and "2:240/1.0 1a2b3c4d" share one key.
std::string MsgidKey(std::string_view msgid) {
  // Written in place: the key is never longer than the MSGID.
  std::string key(msgid.size(), '\0');
  std::size_t used = 0;
  for (char c : msgid) {
    if (c == ' ' || c == '\t') {
      if (used > 0 && key[used - 1] != ' ') key[used++] = ' ';
    } else {
      key[used++] = ToLowerAscii(c);
    }
  }
  // Runs were already collapsed, so at most one blank can be left at the end.
  if (used > 0 && key[used - 1] == ' ') --used;
  key.resize(used);
  return key;
}

// The bounds match the length fields of the file: 127 and 250 fit one byte, 998 fits two. Only the
// references may be empty.
bool Fits(const ThreadEntry& entry) {
  return !entry.msgid.empty() && entry.msgid.size() <= kThreadMsgidCapacity &&
         !entry.messageId.empty() && entry.messageId.size() <= kThreadMessageIdCapacity &&
         entry.references.size() <= kThreadReferencesCapacity && !HasControlBytes(entry.msgid) &&
         !HasControlBytes(entry.messageId) && !HasControlBytes(entry.references);
}

}  // namespace

void ThreadMap::Remember(ThreadEntry entry) {
  if (!Fits(entry)) return;
  // Taken before the entry is moved from below.
  std::string key = MsgidKey(entry.msgid);
  auto found = byMsgid_.find(key);
  std::size_t index;
  if (found != byMsgid_.end()) {
    // A renewed entry changes its Message-ID: the index takes every entry
    // before it first, so it ends as if each was indexed when remembered.
    IndexMessageIds();
    index = found->second;
    entries_[index] = std::move(entry);
    // If entry 0 is renewed with the Message-ID that entry 2 has, lookups now lead to 0; indexing
    // 0 to 2 only afterwards would have ended on 2.
    byMessageId_[entries_[index].messageId] = index;
  } else {
    index = entries_.size();
    entries_.push_back(std::move(entry));
    byMsgid_.emplace(std::move(key), index);
  }
  // Set while a file is being decoded too, which is why the loader calls MarkSaved afterwards.
  changed_ = true;
}

void ThreadMap::IndexMessageIds() const {
  for (; indexed_ < entries_.size(); ++indexed_)
    byMessageId_[entries_[indexed_].messageId] = indexed_;
}

const ThreadEntry* ThreadMap::FindByMsgid(std::string_view msgid) const {
  auto found = byMsgid_.find(MsgidKey(msgid));
  // The pointer leads into the vector, so a later Remember may leave it dangling.
  return found == byMsgid_.end() ? nullptr : &entries_[found->second];
}

const ThreadEntry* ThreadMap::FindByMessageId(std::string_view messageId) const {
  IndexMessageIds();
  auto found = byMessageId_.find(std::string(messageId));
  return found == byMessageId_.end() ? nullptr : &entries_[found->second];
}

std::string EncodeThreadMap(const ThreadMap& map, std::int64_t now) {
  std::vector<const ThreadEntry*> kept;
  for (const ThreadEntry& entry : map.entries())
    if (entry.date > now - kThreadExpirySeconds) kept.push_back(&entry);
  // Oldest first, so the cut below drops the oldest. The sort is stable to keep entries of the
  // same second in the order they had, and on reading back the newest again wins a shared
  // Message-ID.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ThreadEntry* a, const ThreadEntry* b) { return a->date < b->date; });
  if (kept.size() > kThreadEntryLimit)
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kThreadEntryLimit));
  ByteWriter out;
  out.Bytes(kMagic);
  out.U16(kVersion);
  for (const ThreadEntry* entry : kept) {
    out.U32(static_cast<std::uint32_t>(std::clamp<std::int64_t>(entry->date, 0, UINT32_MAX)));
    out.U8(static_cast<std::uint8_t>(entry->origin));
    out.U8(static_cast<std::uint8_t>(entry->msgid.size()));
    out.Bytes(entry->msgid);
    out.U8(static_cast<std::uint8_t>(entry->messageId.size()));
    out.Bytes(entry->messageId);
    out.U16(static_cast<std::uint16_t>(entry->references.size()));
    out.Bytes(entry->references);
  }
  return out.Take();
}

std::size_t DecodeThreadMap(std::string_view bytes, ThreadMap& map) {
  ByteReader in(bytes);
  // A wrong magic or version returns 0, so nothing of the file counts as read.
  if (in.Bytes(kMagic.size()) != kMagic || in.U16() != kVersion || !in.ok()) return 0;
  std::size_t whole = in.position();
  while (!in.AtEnd()) {
    ThreadEntry entry;
    entry.date = in.U32();
    // Held as a plain number until it is checked, so the enum only receives 0 or 1.
    std::uint8_t origin = in.U8();
    entry.msgid = std::string(in.Bytes(in.U8()));
    entry.messageId = std::string(in.Bytes(in.U8()));
    entry.references = std::string(in.Bytes(in.U16()));
    // One check covers all fields of the record. On a break `whole` still marks the end of the
    // last good record, and the entries before it stay in the map.
    if (!in.ok() || origin > 1 || !Fits(entry)) break;
    entry.origin = static_cast<ThreadOrigin>(origin);
    map.Remember(std::move(entry));
    whole = in.position();
  }
  return whole;
}

std::vector<std::string> ReadMessageIds(std::string_view value) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while ((at = value.find('<', at)) != std::string_view::npos) {
    std::size_t close = value.find('>', at + 1);
    if (close == std::string_view::npos) break;
    std::string_view id = value.substr(at + 1, close - at - 1);
    // An ID holding a blank or a second "<" is skipped up to its ">": "<a <b>" yields nothing, not
    // "b".
    if (!id.empty() && id.find_first_of("< \t\r\n") == std::string_view::npos &&
        id.size() <= kThreadMessageIdCapacity && !HasControlBytes(id))
      ids.emplace_back(id);
    at = close + 1;
  }
  return ids;
}

std::string ChainReferences(std::string_view parentReferences, std::string_view parentMessageId) {
  std::vector<std::string> ids = ReadMessageIds(parentReferences);
  ids.emplace_back(parentMessageId);
  auto length = [&] {
    std::size_t total = 0;
    // Each ID costs two brackets and a separator, and the last has no separator: IDs of 3 and 5
    // bytes make 6 + 8 - 1 = 13.
    for (const std::string& id : ids) total += id.size() + 3;
    return total == 0 ? 0 : total - 1;
  };
  // The first (the thread's root) and the newest stay; the oldest after
  // the root go first.
  while (ids.size() > 2 && length() > kThreadReferencesCapacity) ids.erase(ids.begin() + 1);
  std::string chain;
  for (const std::string& id : ids) {
    if (!chain.empty()) chain.push_back(' ');
    chain += "<" + id + ">";
  }
  // A root and a parent of 250 bytes each take 252 + 1 + 252 = 505, so the fallback to the parent
  // alone needs a parent ID far above kThreadMessageIdCapacity.
  return chain.size() <= kThreadReferencesCapacity ? chain
                                                   : "<" + std::string(parentMessageId) + ">";
}

}  // namespace kelpie
