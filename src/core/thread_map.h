// The thread map: which Message-ID a FidoNet MSGID has on the Internet
// side, so that a reply on either side names its parent in the form the
// other side reads (REPLY kludge; In-Reply-To and References).
//
// Kept in threads.dat in HomeDir, read when first needed and written at
// the end of a run under a temporary name renamed over the old file (a
// crash keeps the old map whole). Entries older than kThreadExpirySeconds
// are dropped when it is written, and no more than kThreadEntryLimit are
// kept (the newest).
//
// threads.dat, every number little-endian:
//
//   offset  size  field
//   0       4     "KThr"
//   4       2     version, 1
//   6       ...   records to the end of the file:
//     0     4     date the entry was made (seconds since 1970, unsigned)
//     4     1     origin: 0 a FidoNet message, 1 an Internet message
//     5     1     length m of the MSGID (1..127)
//     6     m     the MSGID kludge's text: "2:240/1.0 1a2b3c4d"
//     6+m   1     length n of the Message-ID (1..250)
//     7+m   n     the Message-ID without its angle brackets
//     7+m+n 2     length r of the parent's references (0..998)
//     9+m+n r     "<a@b> <c@d>": the References of the message itself
//
// A file that ends inside a record, or a record whose lengths are out of
// bounds, is read up to that record (the rest is dropped and logged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelpie {

inline constexpr std::int64_t kThreadExpirySeconds = 30 * 86400;
inline constexpr std::size_t kThreadEntryLimit = 50000;
inline constexpr std::size_t kThreadMsgidCapacity = 127;
inline constexpr std::size_t kThreadMessageIdCapacity = 250;
inline constexpr std::size_t kThreadReferencesCapacity = 998;

enum class ThreadOrigin : std::uint8_t { kFidonet = 0, kInternet = 1 };

struct ThreadEntry {
  std::int64_t date = 0;
  ThreadOrigin origin = ThreadOrigin::kFidonet;
  std::string msgid;       // as the MSGID kludge has it
  std::string messageId;   // without angle brackets
  std::string references;  // the message's own References ("<a> <b>"), perhaps empty
};

class ThreadMap {
 public:
  /// Adds (or renews) an entry; values out of bounds are not kept.
  void Remember(ThreadEntry entry);
  /// The entry of a MSGID (blanks and letter case do not count), or null.
  const ThreadEntry* FindByMsgid(std::string_view msgid) const;
  /// The newest entry of a Message-ID (without angle brackets), or null.
  const ThreadEntry* FindByMessageId(std::string_view messageId) const;
  const std::vector<ThreadEntry>& entries() const { return entries_; }
  bool changed() const { return changed_; }
  void MarkSaved() { changed_ = false; }

  /// True once the file was read (or found missing) in this run.
  bool loaded = false;

 private:
  // Indexes the Message-IDs of the entries added since the last time.
  void IndexMessageIds() const;

  std::vector<ThreadEntry> entries_;
  std::unordered_map<std::string, std::size_t> byMsgid_;
  // Built when first looked in (the echomail road never does): the entries
  // before `indexed_` are in it, as each was when it was remembered.
  mutable std::unordered_map<std::string, std::size_t> byMessageId_;
  mutable std::size_t indexed_ = 0;
  bool changed_ = false;
};

/// The bytes of threads.dat for the entries newer than `now` less the
/// expiry, the newest kThreadEntryLimit of them.
std::string EncodeThreadMap(const ThreadMap& map, std::int64_t now);
/// Reads the bytes of threads.dat into `map`; returns the number of bytes
/// read as whole records (equal to the size for a sound file).
std::size_t DecodeThreadMap(std::string_view bytes, ThreadMap& map);

/// The References a reply gets: the parent's own references, then the
/// parent, the oldest dropped first (the first kept) while the text would
/// pass kThreadReferencesCapacity.
std::string ChainReferences(std::string_view parentReferences, std::string_view parentMessageId);
/// The Message-IDs of a References or In-Reply-To value, without angle
/// brackets, in order.
std::vector<std::string> ReadMessageIds(std::string_view value);

}  // namespace kelpie
