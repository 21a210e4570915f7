// The state files in HomeDir: kelpie.dat (the spool sequence counter),
// newsrc.cfg (the area map), msgids.dat (the Message-ID history) and
// kelpie.jnl (the undo journal a stopped run left).
#include <algorithm>
#include <map>

#include "core/dates.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/spool_names.h"
#include "core/state_files.h"
#include "core/text.h"
#include "core/thread_map.h"
#include "inspect/inspectors.h"
#include "news/message_id_history.h"
#include "platform/durable_io.h"
#include "platform/undo_journal.h"

namespace kelpie {
namespace {

// The counter takes four bytes; a shorter file is reported as a fresh start, and in a longer one
// the excess is reported from offset 4 on.
constexpr std::size_t kStateFileSize = 4;

// The names the next outgoing job of a run would get: a data file from the
// next sequence value and its execute file from the one after.
void ShowNextSpoolNames(Gateway& gateway, Inspection& inspection) {
  // Placeholders stand for the node and the system, as neither can be learnt from the state file.
  gateway.settings.Nodename = "<node>";
  // The two draws must stay in this order, as each one moves the sequence on. Both are made before
  // the loop, so the long and the short names are shown for the same pair of values.
  std::string seq = SequenceText(NextSequenceNumber(gateway));
  std::string xseq = SequenceText(NextSequenceNumber(gateway));
  for (int scheme : {1, 0}) {
    gateway.settings.UseHPFS = scheme;
    inspection.Field(scheme ? "long names" : "short names",
                     "data file " + OutgoingDataName(gateway, "<system>", seq) + ", execute file " +
                         OutgoingExecuteName(gateway, xseq) + " (sent as " +
                         RemoteExecuteName(gateway, xseq) + ")");
  }
}

}  // namespace

// The counter is read by the gateway from the file at the path; the bytes passed in serve only for
// the size checks.
void InspectStateFile(const std::string& path, std::string_view bytes, Inspection& inspection) {
  inspection.kind = "kelpie state file";
  Gateway gateway;
  // ReadStateFile gets just the base name, so HomeDir must first point to the file's directory.
  gateway.settings.HomeDir = DirectoryOf(path);
  ReadStateFile(gateway, BaseNameOfPath(path));
  // Drawing the next names must not save the counter ahead: the inspector
  // changes no file.
  gateway.sequence.StopSavingAhead();
  // Taken before ShowNextSpoolNames draws two values, so that the counter shown is the one in the
  // file.
  std::uint32_t counter = static_cast<std::uint32_t>(gateway.sequence.value());
  inspection.Field("counter", Format("%u", counter));
  if (bytes.size() < kStateFileSize)
    inspection.Problem(
        Format("%zu bytes, not 4: the gateway starts the counter at 0", bytes.size()));
  else if (bytes.size() > kStateFileSize)
    inspection.ProblemAt(
        kStateFileSize,
        Format("%zu bytes, not 4: the bytes after the first 4 are ignored", bytes.size()));
  if (counter > 65534)
    inspection.Problem(
        Format("counter %u is above 65534, a value the gateway never writes", counter));
  ShowNextSpoolNames(gateway, inspection);
}

// Shows what the next run would do with the journal, and carries out none of it.
void InspectUndoJournal(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "undo journal";
  inspection.unit = "record";
  std::optional<JournalContents> contents = ParseJournal(std::string(bytes));
  if (!contents) {
    inspection.Problem(
        "not an undo journal: the next run undoes nothing and moves it aside (.bad)");
    return;
  }
  // Files, taken inputs and pending appends all count as records, so 2 files, 1 input and 1 append
  // give 4.
  inspection.count = contents->files.size() + contents->taken.size() + contents->appends.size();
  inspection.Show(
      "The last run was stopped in the middle of its work; the next run does this first:");
  // A file that existed at the last commit goes back to its recorded length; one that did not
  // exist then is removed.
  for (const RecordedFile& file : contents->files) {
    if (file.existed)
      inspection.Field("put back", Format("%s to its %lld bytes", LogText(file.path).c_str(),
                                          static_cast<long long>(file.length)));
    else
      inspection.Field("remove", LogText(file.path) + " (made after the last commit)");
  }
  for (const PendingAppend& append : contents->appends)
    inspection.Field("append",
                     Format("%zu bytes of send lines to %s, unless they are there or %s is gone",
                            append.bytes.size(), LogText(append.path).c_str(),
                            LogText(append.checkPath).c_str()));
  for (const FileIdentity& input : contents->taken)
    inspection.Field(
        "taken", LogText(input.path) + " (all its work is out: removed when met, not worked on)");
}

void InspectAreaMap(const std::string& path, Inspection& inspection) {
  inspection.kind = "newsrc area map";
  inspection.unit = "area";
  Gateway gateway;
  // Filled by the loader with the number of words left after the last full entry: 7 words make two
  // entries and leave 1.
  int leftover = 0;
  if (!LoadAreaMapFile(gateway, path, &leftover)) {
    inspection.Problem(
        "cannot be opened: job execution and FidoNet mode would end with exit code 9");
    return;
  }
  // In file order, which gives the area numbers and the packet names.
  std::vector<AreaMapEntry> areas = gateway.areaMap.table;
  // The sort works on a copy, so the gateway's own table keeps its order.
  std::sort(areas.begin(), areas.end(), [](const AreaMapEntry& a, const AreaMapEntry& b) {
    return a.areaNumber < b.areaNumber;
  });
  inspection.count = areas.size();
  if (!areas.empty())
    inspection.Show("  # newsgroup                                flag  limit  tag / packet");
  // Maps the lower-case newsgroup to the first area that has it. Later repeats are not entered, so
  // a third one is also reported against the first.
  std::map<std::string, int> seen;
  for (const AreaMapEntry& area : areas) {
    const char* direction = area.flag == '-'   ? "not to the area"
                            : area.flag == '>' ? "not to news"
                                               : "both ways";
    // The packet name is a 1 and the area number as seven hex digits: area 26 gives 1000001a.PKT.
    // Printable is applied to the finished line and so covers both the newsgroup and the tag.
    inspection.Show(Printable(Format(
        "%3d %-40s %c %7d  %s / 1%07x.PKT (%s)", area.areaNumber, area.newsgroup.c_str(), area.flag,
        area.sizeLimit, area.areaTag.c_str(), static_cast<unsigned>(area.areaNumber), direction)));
    std::string key = ToLowerAscii(area.newsgroup);
    if (auto it = seen.find(key); it != seen.end())
      inspection.Problem(
          Format("area %d repeats the newsgroup of area %d (%s): only one of them is found",
                 area.areaNumber, it->second, Printable(area.newsgroup).c_str()));
    else
      seen.emplace(key, area.areaNumber);
    // Entries are read as three words each, without regard to lines, so one missing word shifts
    // all that follow. A limit of zero or below is taken as a sign of that.
    if (area.sizeLimit <= 0)
      inspection.Problem(
          Format("area %d (%s) has the size limit %d: its flag word is not a flag and a number, so "
                 "the words of its line may be shifted",
                 area.areaNumber, Printable(area.newsgroup).c_str(), area.sizeLimit));
    // Lower case alone is not enough; the test below also asks for a dot. If a line "comp.a +60"
    // lacks its tag, the next line's "comp.b" becomes the tag, which has both.
    bool lowerCase = std::any_of(area.areaTag.begin(), area.areaTag.end(),
                                 [](char c) { return c >= 'a' && c <= 'z'; });
    if (lowerCase && area.areaTag.find('.') != std::string::npos)
      inspection.Problem(Format(
          "area %d (%s) has the tag \"%s\", which looks like a newsgroup: a line with two words "
          "takes its tag from the next line",
          area.areaNumber, Printable(area.newsgroup).c_str(), Printable(area.areaTag).c_str()));
    else if (area.areaTag.empty() || area.areaTag[0] == '+' || area.areaTag[0] == '-' ||
             area.areaTag[0] == '>')
      inspection.Problem(Format(
          "area %d (%s) has the tag \"%s\": a line with two words takes its tag from the next "
          "line",
          area.areaNumber, Printable(area.newsgroup).c_str(), Printable(area.areaTag).c_str()));
  }
  if (leftover > 0)
    inspection.Problem(Format("%d word%s at the end make no entry (three words per entry)",
                              leftover, leftover == 1 ? "" : "s"));
}

// mailstat.stt ("first second count count") and newsstat.stt ("group
// count count"): one record a line, appended at the end of every run.
void InspectStatistics(std::string_view bytes, Inspection& inspection) {
  // Records are shown as they stand, without parsing, so both statistics files can be handled
  // alike.
  inspection.kind = "statistics file";
  inspection.unit = "record";
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // The unfinished record is still counted and shown. Setting end to the size makes start one
    // past it, which ends the loop.
    if (end == std::string_view::npos) {
      inspection.ProblemAt(bytes.size(),
                           "the last record has no line end: the next run's first record joins it");
      end = bytes.size();
    }
    // The count goes on past 20 though nothing more is shown, so with 23 records the line after
    // the loop says 3 more.
    if (++inspection.count <= 20) inspection.Show(Printable(bytes.substr(start, end - start)));
    start = end + 1;
  }
  if (inspection.count > 20) inspection.Show(Format("... %zu more records", inspection.count - 20));
}

void InspectThreadMap(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "thread map";
  inspection.unit = "record";
  ThreadMap map;
  // The result is the number of bytes decoded: 0 means the beginning was not accepted, and a value
  // below the size marks where the sound entries stop.
  std::size_t read = DecodeThreadMap(bytes, map);
  inspection.count = map.entries().size();
  if (read == 0) {
    inspection.Problem("no thread map: it does not begin with \"KThr\" and version 1");
    return;
  }
  // Entries of any origin other than kFidonet are counted as coming from the Internet.
  std::size_t fromFidonet = 0;
  for (const ThreadEntry& entry : map.entries())
    if (entry.origin == ThreadOrigin::kFidonet) ++fromFidonet;
  inspection.Field("entries",
                   Format("%zu (%zu from FidoNet, %zu from the Internet)", map.entries().size(),
                          fromFidonet, map.entries().size() - fromFidonet));
  std::size_t shown = std::min<std::size_t>(map.entries().size(), 20);
  for (std::size_t i = 0; i < shown; ++i) {
    const ThreadEntry& entry = map.entries()[i];
    inspection.Show(Format("%s: MSGID %s = <%s>%s%s",
                           FormatCalendarTime(static_cast<std::int64_t>(entry.date)).c_str(),
                           entry.msgid.c_str(), entry.messageId.c_str(),
                           entry.references.empty() ? "" : ", references ",
                           entry.references.c_str()));
  }
  if (shown < map.entries().size())
    inspection.Show(Format("... %zu more entries", map.entries().size() - shown));
  // The offset reported is that of the first byte not decoded: 90 bytes read out of 100 gives
  // offset 90 and 10 bytes ignored.
  if (read != bytes.size())
    inspection.ProblemAt(
        read, Format("%zu bytes after the last sound entry are ignored", bytes.size() - read));
}

void InspectMessageIdHistory(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "Message-ID history";
  inspection.unit = "record";
  // Integer division leaves out a partial record at the end, which keeps the decoding loop within
  // the bytes; the remainder is reported near the end.
  std::size_t records = bytes.size() / kHistoryRecordSize;
  inspection.count = records;
  const std::int64_t now = Clock().Now();
  // Signed 64-bit values are used, so that the subtraction and the comparisons with 32-bit record
  // dates cannot wrap.
  std::int64_t cutOff = now - kHistoryExpirySeconds;
  std::size_t expiring = 0;
  // The start values are the opposite extremes, so the first record replaces both. Without records
  // they would be meaningless, and the fields are then not shown.
  std::uint32_t oldest = UINT32_MAX, newest = 0;
  std::vector<HistoryRecord> all;
  all.reserve(records);
  for (std::size_t i = 0; i < records; ++i) {
    HistoryRecord record = DecodeHistoryRecord(
        reinterpret_cast<const unsigned char*>(bytes.data()) + i * kHistoryRecordSize);
    all.push_back(record);
    oldest = std::min(oldest, record.date);
    newest = std::max(newest, record.date);
    // The limit itself counts: a record exactly kHistoryExpirySeconds old is expiring.
    if (static_cast<std::int64_t>(record.date) <= cutOff) ++expiring;
  }
  if (records > 0) {
    inspection.Field("oldest", FormatCalendarTime(oldest));
    inspection.Field("newest", FormatCalendarTime(newest));
  }
  inspection.Field(
      "expiring",
      Format("%zu of %zu would be dropped by a save now (3 days old or older)", expiring, records));
  std::size_t shown = std::min<std::size_t>(records, 20);
  for (std::size_t i = 0; i < shown; ++i)
    inspection.Show(Format("record %zu: date %s, key %08x", i + 1,
                           FormatCalendarTime(all[i].date).c_str(), all[i].key));
  if (shown < records) inspection.Show(Format("... %zu more records", records - shown));
  // Must follow the listing above, which numbers the records in file order. The sort is there to
  // bring equal records side by side for the count below.
  std::sort(all.begin(), all.end(), [](const HistoryRecord& a, const HistoryRecord& b) {
    return HistoryOrder(a) < HistoryOrder(b);
  });
  std::size_t repeated = 0;
  // Comparing neighbours counts the extra copies, not the groups: three equal records add 2.
  // Starting at 1 also makes an empty history harmless.
  for (std::size_t i = 1; i < all.size(); ++i)
    if (all[i] == all[i - 1]) ++repeated;
  if (repeated > 0) inspection.Problem(Format("%zu records appear more than once", repeated));
  if (std::size_t rest = bytes.size() % kHistoryRecordSize; rest != 0)
    inspection.ProblemAt(records * kHistoryRecordSize,
                         Format("%zu bytes after the last whole record are ignored", rest));
  // A day, 86400 seconds, is allowed before a date counts as being in the future. With no records
  // newest is 0 and nothing is shown.
  if (newest > now + 86400)
    inspection.Show(
        "the newest record is dated in the future: it stays until three days after that date");
}

}  // namespace kelpie
