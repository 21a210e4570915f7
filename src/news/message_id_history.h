// The Message-ID history in msgids.dat: a compact key of every article that
// passed through the gateway in the last three days, so that a second copy
// is dropped as a dupe (UseRfcDupeCheck).
//
// msgids.dat lies in HomeDir. It is a plain sequence of 8-byte records,
// no header, no count, no terminator, in no particular order:
//
//   off size field
//    0  4   date: the article's Date: as seconds since 1970, unsigned, LE
//    4  4   key:  CRC-32 of the Message-ID without angle brackets, LE
//
// Records are ordered by key, then by date (both unsigned); two records are
// the same only when both fields are equal, so one Message-ID with another
// date is another record. A trailing piece shorter than 8 bytes is ignored.
//
// In memory the records read from the file are one sorted array (binary
// search); the records added during the run go into a hash set whose hash
// is seeded per run, so keys chosen by outside senders can't make lookups
// slow. Nothing is removed during a run; the save drops every record whose
// date is not later than three days (259200 seconds) before now, and writes
// the file through a temporary name that is renamed over msgids.dat, so a
// kill during the save leaves the old file whole.
//
// An article with an empty Message-ID is never a dupe and is not recorded.
// A date before 1970 (or beyond the 32-bit field) counts as a missing Date:
// the current time is used, as the header parser does for a missing Date:.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace kelpie {

struct Gateway;

/// The Message-ID history of a run (in the run context's module state).
/// Records are kept as their order value (key in the high 32 bits, date in
/// the low 32 bits).
struct MessageIdHistory {
  /// The records read from msgids.dat, sorted.
  std::vector<std::uint64_t> loaded;
  /// Where the loaded records of each value of the key's top 16 bits begin
  /// (65537 entries; empty when nothing is loaded).
  std::vector<std::size_t> loadedIndex;
  /// The records added during the run: an open-addressing hash set (0 marks
  /// a free slot; the record of value 0 is kept in `addedZero`).
  std::vector<std::uint64_t> addedSlots;
  std::size_t addedCount = 0;
  bool addedZero = false;
  /// The run's hash seed, drawn when the first record is added.
  std::uint64_t seed = 0;
  /// The records added since the outputs of their articles were last made
  /// durable (ConfirmMessageIds, ForgetUnconfirmedMessageIds).
  std::vector<std::uint64_t> unconfirmed;
};
/// The run's history.
MessageIdHistory& MessageIdHistoryOf(Gateway& gateway);

inline constexpr std::size_t kHistoryRecordSize = 8;
/// Records of this age or older are dropped by the save.
inline constexpr std::int64_t kHistoryExpirySeconds = 259200;

/// One record of msgids.dat.
struct HistoryRecord {
  std::uint32_t date = 0;
  std::uint32_t key = 0;
  friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

/// The record of an article: its date (a date before 1970 or beyond 2106
/// gives the current time) and the CRC-32 of its Message-ID.
HistoryRecord MakeHistoryRecord(const Clock& clock, std::int64_t date, std::string_view messageId);
/// The 8 bytes of a record, little-endian date then key.
std::string EncodeHistoryRecord(const HistoryRecord& record);
/// The record kept in 8 bytes.
HistoryRecord DecodeHistoryRecord(const unsigned char* bytes);
/// The record's place in the history order (key, then date) as one number.
inline std::uint64_t HistoryOrder(const HistoryRecord& record) {
  return (static_cast<std::uint64_t>(record.key) << 32) | record.date;
}

/// UseRfcDupeCheck off: does nothing, returns true. Otherwise reads
/// msgids.dat from HomeDir; false when it cannot be opened (the history
/// then starts empty). Prints "reading msgids ..." and " done.\n" on
/// standard output.
bool LoadMessageIdHistory(Gateway& gateway);

/// UseRfcDupeCheck off: does nothing, returns true. Otherwise writes every
/// unexpired record (loaded and added) to msgids.dat; false when the new
/// file could not be written whole (the old file then stays as it was).
/// Prints "writing msgids ..." and " done.\n" on standard output.
bool SaveMessageIdHistory(Gateway& gateway);

/// True when the article (its date and Message-ID text, without angle
/// brackets) has been seen: loaded from msgids.dat or recorded in this run.
/// Records nothing. False when UseRfcDupeCheck is off or the Message-ID is
/// empty.
bool IsMessageIdSeen(const Gateway& gateway, std::int64_t date, std::string_view messageId);

/// Records the article as seen. Call it once every stage it went to has
/// taken the article, so that a run that failed to queue or gate it lets the
/// retried job route it again. Does nothing when UseRfcDupeCheck is off or
/// the Message-ID is empty.
void RecordMessageId(Gateway& gateway, std::int64_t date, std::string_view messageId);

/// The articles recorded since the last call (or ForgetUnconfirmedMessageIds)
/// are durable in every stage they went to: their records stay.
void ConfirmMessageIds(Gateway& gateway);
/// The outputs of the articles recorded since the last ConfirmMessageIds
/// could not be made durable: their records go again, so the kept input
/// routes them once more in a later run.
void ForgetUnconfirmedMessageIds(Gateway& gateway);

/// What CheckMessageId found.
enum class MessageIdCheck {
  kSeen,  // the article has been seen: nothing is recorded
  kNew,   // recorded now (or UseRfcDupeCheck is off, or the Message-ID is empty)
};
/// Check and record in one.
MessageIdCheck CheckMessageId(Gateway& gateway, std::int64_t date, std::string_view messageId);

}  // namespace kelpie
