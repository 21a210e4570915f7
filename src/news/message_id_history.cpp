/*
 * Remembers which articles have been seen, each as one 64-bit number with the CRC-32 of the
 * Message-ID in the upper half and the article's date in the lower. Records read from disk sit in
 * a sorted vector with an index over their top 16 bits, while those added during the run go into a
 * hash table, and a lookup asks both. New records also wait in an unconfirmed list until they are
 * confirmed or forgotten. Saving merges both sets in sorted order and leaves out expired records.
 * Loading comes first, since it replaces the sorted set but leaves the added records alone.
 */
#include "news/message_id_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "core/byte_codec.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/gateway.h"
#include "core/scratch_names.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/regular_file.h"

namespace kelpie {

MessageIdHistory& MessageIdHistoryOf(Gateway& gateway) {
  return gateway.moduleState.Get<MessageIdHistory>();
}

namespace {

// The largest msgids.dat read: 32 million records of three days.
constexpr std::int64_t kHistoryFileLimit = 256 << 20;

std::string HistoryPath(const Gateway& gateway) {
  return HomeFilePath(gateway, HomeFile::kMessageIds);
}

// The flush matters because the text has no line feed yet and could otherwise stay in the buffer
// until the long read or write is over.
void PrintProgress(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The table takes its slot from the low bits, and the low half of a record is its date. Without
// mixing, articles of the same date would all start at the same slot.
std::uint64_t Mix(std::uint64_t value, std::uint64_t seed) {
  // The splitmix64 finaliser over the seeded value: without the seed an
  // outside sender can't aim keys at one slot.
  value += seed + 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// Zero marks a free slot, so the record whose value is 0 can't be stored there and has its own
// flag. The probe ends because the table is at most half full, so a free slot is always met.
bool AddedContains(const MessageIdHistory& history, std::uint64_t order) {
  if (order == 0) return history.addedZero;
  if (history.addedSlots.empty()) return false;
  std::size_t mask = history.addedSlots.size() - 1;
  // The mask stands for a modulo and needs a power-of-two size: with 1024 slots, the slot after
  // 1023 is 1024 & 1023 = 0.
  for (std::size_t slot = Mix(order, history.seed) & mask;; slot = (slot + 1) & mask) {
    std::uint64_t record = history.addedSlots[slot];
    if (record == order) return true;
    if (record == 0) return false;
  }
}

// The table must not be empty, must have a free slot and must be given a nonzero record. An empty
// one would make the mask wrap round to all ones.
void PlaceInSlots(std::vector<std::uint64_t>& slots, std::uint64_t seed, std::uint64_t order) {
  std::size_t mask = slots.size() - 1;
  std::size_t slot = Mix(order, seed) & mask;
  while (slots[slot] != 0) slot = (slot + 1) & mask;
  slots[slot] = order;
}

// Inserts a record known not to be there; the table stays at most half full.
void AddRecord(MessageIdHistory& history, std::uint64_t order) {
  if (order == 0) {
    history.addedZero = true;
    return;
  }
  // The seed is drawn once, together with the first table. Every stored position depends on it, so
  // it has to stay the same for as long as the table holds records.
  if (history.addedSlots.empty()) {
    std::random_device device;
    history.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    history.addedSlots.assign(1024, 0);
  }
  // With 1024 slots the 512th record still fits (512 * 2 = 1024), and the 513th doubles the table
  // to 2048. The records are placed anew because the wider mask changes their slots.
  if ((history.addedCount + 1) * 2 > history.addedSlots.size()) {
    std::vector<std::uint64_t> larger(history.addedSlots.size() * 2, 0);
    for (std::uint64_t record : history.addedSlots)
      if (record != 0) PlaceInSlots(larger, history.seed, record);
    history.addedSlots.swap(larger);
  }
  PlaceInSlots(history.addedSlots, history.seed, order);
  ++history.addedCount;
}

// Below this many records a comparison sort is quicker than the radix
// sort's fixed passes over its 65,536 counts.
constexpr std::size_t kRadixSortLeast = 1u << 15;

// A least-significant-digit radix sort by 16-bit digits: four linear
// passes, whatever order the records come in.
void SortRecords(std::vector<std::uint64_t>& records) {
  if (records.size() < kRadixSortLeast) {
    std::sort(records.begin(), records.end());
    return;
  }
  std::vector<std::uint64_t> other(records.size());
  std::vector<std::size_t> counts(1u << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::uint64_t record : records) ++counts[(record >> shift) & 0xffff];
    // Turns the counts into the start position of each digit's run: counts of 2, 0, 3 become 0, 2,
    // 2.
    std::size_t position = 0;
    for (std::size_t& count : counts) {
      std::size_t here = count;
      count = position;
      position += here;
    }
    // Records with equal digits keep their order, because they are read front to back and each
    // start position moves up by one. The later passes rely on this to preserve what the lower
    // digits have sorted.
    for (std::uint64_t record : records) other[counts[(record >> shift) & 0xffff]++] = record;
    records.swap(other);
  }
}

constexpr int kIndexShift = 48;  // the key's top 16 bits pick the index entry

// Entry b is the number of records whose top 16 bits are below b, so the vector must already be
// sorted. Top bits of 0, 0, 2 give entries 0, 2, 2, 3. The one extra entry at the end equals the
// record count, so bucket + 1 is valid for the last bucket too.
void BuildLoadedIndex(MessageIdHistory& history) {
  history.loadedIndex.assign((1u << 16) + 1, 0);
  std::size_t position = 0;
  for (std::uint32_t bucket = 0; bucket <= (1u << 16); ++bucket) {
    while (position < history.loaded.size() && (history.loaded[position] >> kIndexShift) < bucket)
      ++position;
    history.loadedIndex[bucket] = position;
  }
}

// Only the records between two neighbouring index entries are searched. The index is empty until a
// load has succeeded, and then nothing counts as loaded.
bool LoadedContains(const MessageIdHistory& history, std::uint64_t order) {
  if (history.loadedIndex.empty()) return false;
  std::size_t bucket = order >> kIndexShift;
  auto first = history.loaded.begin() + history.loadedIndex[bucket];
  auto last = history.loaded.begin() + history.loadedIndex[bucket + 1];
  return std::binary_search(first, last, order);
}

bool Seen(const MessageIdHistory& history, std::uint64_t order) {
  return LoadedContains(history, order) || AddedContains(history, order);
}

bool Applies(const Gateway& gateway, std::string_view messageId) {
  return gateway.settings.UseRfcDupeCheck && !messageId.empty();
}

}  // namespace

HistoryRecord MakeHistoryRecord(const Clock& clock, std::int64_t date, std::string_view messageId) {
  // The record has 32 bits for the date, so a value outside that range is replaced by the current
  // time instead of being cut off by the cast.
  if (date < 0 || date > std::numeric_limits<std::uint32_t>::max()) date = clock.Now();
  HistoryRecord record;
  record.date = static_cast<std::uint32_t>(date);
  record.key = Crc32String(messageId);
  return record;
}

namespace {

void EncodeHistoryRecordInto(const HistoryRecord& record, char* bytes) {
  ByteWriter out;
  out.U32(record.date);
  out.U32(record.key);
  std::memcpy(bytes, out.bytes().data(), kHistoryRecordSize);
}

}  // namespace

std::string EncodeHistoryRecord(const HistoryRecord& record) {
  std::string bytes(kHistoryRecordSize, '\0');
  EncodeHistoryRecordInto(record, bytes.data());
  return bytes;
}

HistoryRecord DecodeHistoryRecord(const unsigned char* bytes) {
  ByteReader in(std::span<const unsigned char>(bytes, kHistoryRecordSize));
  HistoryRecord record;
  record.date = in.U32();
  record.key = in.U32();
  return record;
}

// False means that no history was read; the loaded set is then empty and every lookup rests on the
// added records alone. A missing file is not logged.
bool LoadMessageIdHistory(Gateway& gateway) {
  if (!gateway.settings.UseRfcDupeCheck) return true;
  MessageIdHistory& history = MessageIdHistoryOf(gateway);
  history.loaded.clear();
  history.loadedIndex.clear();
  // A regular file of a bounded size only: a FIFO would wait, and a link
  // to /dev/zero read, for ever.
  RegularFile opened = OpenRegularFile(HistoryPath(gateway), kHistoryFileLimit);
  if (opened.status != RegularFileStatus::kOpened) {
    if (opened.status != RegularFileStatus::kMissing)
      gateway.log(0, "rnews: %s %s, not read", HistoryPath(gateway).c_str(),
                  RegularFileProblem(opened.status, kHistoryFileLimit, opened.error).c_str());
    return false;
  }
  FileHandle file = std::move(opened.file);
  std::int64_t total = 0;
  PrintProgress("reading msgids ...");
  std::vector<unsigned char> block(kHistoryRecordSize * 8192);
  std::size_t pending = 0;  // bytes of an unfinished record kept at the block's start
  for (;;) {
    std::size_t got = std::fread(block.data() + pending, 1, block.size() - pending, file.get());
    total += static_cast<std::int64_t>(got);
    if (total > kHistoryFileLimit) got = 0;  // grown since it was opened: the rest is left
    std::size_t have = pending + got;
    std::size_t whole = have / kHistoryRecordSize;
    for (std::size_t i = 0; i < whole; ++i)
      history.loaded.push_back(
          HistoryOrder(DecodeHistoryRecord(block.data() + i * kHistoryRecordSize)));
    // A read may end inside a record. With 8-byte records and 20 bytes at hand, two are decoded
    // and the last 4 move to the front, where the next read continues them. An unfinished record
    // at the end of the file is dropped.
    pending = have - whole * kHistoryRecordSize;
    std::copy_n(block.data() + whole * kHistoryRecordSize, pending, block.data());
    if (got == 0) break;
  }
  file.reset();
  // The gateway writes the file sorted; a file from elsewhere is sorted here.
  if (!std::is_sorted(history.loaded.begin(), history.loaded.end())) SortRecords(history.loaded);
  BuildLoadedIndex(history);
  PrintProgress(" done.\n");
  return true;
}

// Writes unconfirmed records as well, so those of a failed unit must be forgotten before this is
// called. The history in memory is not changed, not even by the expiry.
bool SaveMessageIdHistory(Gateway& gateway) {
  if (!gateway.settings.UseRfcDupeCheck) return true;
  const MessageIdHistory& history = MessageIdHistoryOf(gateway);
  std::int64_t cutOff = gateway.clock.Now() - kHistoryExpirySeconds;
  // A record dated exactly at the cut-off is already expired.
  auto kept = [cutOff](std::uint64_t order) {
    return static_cast<std::int64_t>(order & 0xffffffffU) > cutOff;
  };

  std::vector<std::uint64_t> added;
  added.reserve(history.addedCount + 1);
  if (history.addedZero) added.push_back(0);
  for (std::uint64_t record : history.addedSlots)
    if (record != 0) added.push_back(record);
  // The slots hold the records in hash order, and the merge below needs both of its inputs sorted.
  SortRecords(added);

  AtomicFile out;
  if (!out.Open(HistoryPath(gateway), CommitMode::kReplace)) return false;
  PrintProgress("writing msgids ...");
  // Written in history order, so the next load need not sort.
  std::string bytes((history.loaded.size() + added.size()) * kHistoryRecordSize, '\0');
  // The buffer is sized for all records, and this counts the bytes really filled, so that the
  // space of the expired ones can be cut off at the end.
  std::size_t used = 0;
  auto write = [&](std::uint64_t order) {
    if (!kept(order)) return;
    HistoryRecord record{static_cast<std::uint32_t>(order & 0xffffffffU),
                         static_cast<std::uint32_t>(order >> 32)};
    EncodeHistoryRecordInto(record, bytes.data() + used);
    used += kHistoryRecordSize;
  };
  auto a = history.loaded.begin();
  auto b = added.begin();
  // Takes the smaller head each time: loaded 3, 9 and added 5 come out as 3, 5, 9.
  while (a != history.loaded.end() || b != added.end()) {
    if (b == added.end() || (a != history.loaded.end() && *a < *b))
      write(*a++);
    else
      write(*b++);
  }
  bytes.resize(used);
  // Inside the end of a run's unit of work it is named by its commit.
  if (!out.Write(bytes) || !gateway.deferredSync.Commit(out)) return false;
  PrintProgress(" done.\n");
  return true;
}

// Only looks and records nothing, so an article whose routing fails is not taken for a duplicate
// when it is tried again.
bool IsMessageIdSeen(const Gateway& gateway, std::int64_t date, std::string_view messageId) {
  if (!Applies(gateway, messageId)) return false;
  static const MessageIdHistory kNone;
  const MessageIdHistory* history = gateway.moduleState.Find<MessageIdHistory>();
  return Seen(history != nullptr ? *history : kNone,
              HistoryOrder(MakeHistoryRecord(gateway.clock, date, messageId)));
}

void RecordMessageId(Gateway& gateway, std::int64_t date, std::string_view messageId) {
  if (!Applies(gateway, messageId)) return;
  std::uint64_t order = HistoryOrder(MakeHistoryRecord(gateway.clock, date, messageId));
  // AddRecord must not get a record that is already there. Returning here also keeps an older
  // record off the unconfirmed list, from where forgetting could remove it.
  if (Seen(MessageIdHistoryOf(gateway), order)) return;
  AddRecord(MessageIdHistoryOf(gateway), order);
  MessageIdHistoryOf(gateway).unconfirmed.push_back(order);
}

// The records themselves stay in the table; they merely can no longer be forgotten.
void ConfirmMessageIds(Gateway& gateway) { MessageIdHistoryOf(gateway).unconfirmed.clear(); }

// Takes back the records added since the last confirmation. Loaded records are never touched,
// since only added ones enter the list.
void ForgetUnconfirmedMessageIds(Gateway& gateway) {
  MessageIdHistory& history = MessageIdHistoryOf(gateway);
  if (history.unconfirmed.empty()) return;
  std::vector<std::uint64_t> forgotten = std::move(history.unconfirmed);
  history.unconfirmed.clear();
  std::sort(forgotten.begin(), forgotten.end());
  auto isForgotten = [&](std::uint64_t order) {
    return std::binary_search(forgotten.begin(), forgotten.end(), order);
  };
  if (history.addedZero && isForgotten(0)) history.addedZero = false;
  // The table is built again without them: open addressing leaves no hole.
  std::vector<std::uint64_t> slots(history.addedSlots.size(), 0);
  // The table keeps its size and seed, so it stays at most half full. If only the zero record was
  // ever added, there are no slots and the loop does nothing.
  std::size_t count = 0;
  for (std::uint64_t record : history.addedSlots) {
    if (record == 0 || isForgotten(record)) continue;
    PlaceInSlots(slots, history.seed, record);
    ++count;
  }
  history.addedSlots.swap(slots);
  history.addedCount = count;
}

// Looks up and records in one step, so a second call with the same date and Message-ID gives kSeen
// unless the record was forgotten in between. With the check switched off or an empty Message-ID
// the answer is kNew and nothing is recorded.
MessageIdCheck CheckMessageId(Gateway& gateway, std::int64_t date, std::string_view messageId) {
  if (!Applies(gateway, messageId)) return MessageIdCheck::kNew;
  std::uint64_t order = HistoryOrder(MakeHistoryRecord(gateway.clock, date, messageId));
  if (Seen(MessageIdHistoryOf(gateway), order)) return MessageIdCheck::kSeen;
  AddRecord(MessageIdHistoryOf(gateway), order);
  MessageIdHistoryOf(gateway).unconfirmed.push_back(order);
  return MessageIdCheck::kNew;
}

}  // namespace kelpie
