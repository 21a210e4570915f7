#include "core/state_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/scratch_names.h"
#include "core/sequence_file.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/deferred_sync.h"
#include "platform/durable_io.h"
#include "platform/file.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

// The largest newsrc.cfg read (a regular file; see platform/regular_file.h).
constexpr std::int64_t kAreaMapFileLimit = 64 << 20;
// newsrc.cfg word capacities while reading, and the entry fields.
constexpr std::size_t kGroupWord = 63;
constexpr std::size_t kFlagWord = 15;
constexpr std::size_t kAreaWord = 63;
constexpr std::size_t kNewsgroup = 47;
constexpr std::size_t kAreaTag = 35;
// Statistics record fields.
constexpr std::size_t kMailFirstName = 15;
constexpr std::size_t kMailSecondName = 31;
constexpr std::size_t kGroupName = 47;

std::string HomePath(const Gateway& gateway, const std::string& fileName) {
  return Format("%s/%s", gateway.settings.HomeDir.c_str(), fileName.c_str());
}

std::int32_t KilobytesToBytes(long long kilobytes) {
  if (kilobytes > INT32_MAX / 1024) return INT32_MAX;
  if (kilobytes < INT32_MIN / 1024) return INT32_MIN;
  return static_cast<std::int32_t>(kilobytes * 1024);
}

// Tabs after a newsgroup of an appended newsrc.cfg line, so the flag
// stands at column 40 (tab stops every 8 columns).
const char* AreaLineSeparator(std::size_t length) {
  if (length > 39) return " ";
  if (length >= 32) return "\t";
  if (length >= 24) return "\t\t";
  if (length >= 16) return "\t\t\t";
  if (length >= 8) return "\t\t\t\t";
  return "\t\t\t\t\t";
}

// True when the file exists, is not empty and its last byte is not a line
// feed.
bool LacksFinalLineEnd(const std::string& path) {
  FileHandle file = OpenFile(path, "rb");
  if (!file || std::fseek(file.get(), -1, SEEK_END) != 0) return false;
  int last = std::getc(file.get());
  return last != EOF && last != '\n';
}

// Appends the records of the run to a statistics file, whole or not at all.
// A file that cannot be opened loses the run's records without a word; a
// failed write is logged.
void AppendStatistics(Gateway& gateway, const std::string& path, const std::string& lines) {
  AppendFile file;
  if (!file.Open(path)) return;
  if (!file.Append(lines) || !file.Commit())
    gateway.log(0, "kelpie: failed appending to %s: %s", path.c_str(), file.ErrorText().c_str());
}

// The directories the configuration names, as the run (in the spool root)
// reaches them: the only places the undo journal may act on.
std::vector<std::string> GatewayDirectories(const Gateway& gateway) {
  const Settings& settings = gateway.settings;
  std::string root = SpoolRoot(gateway);
  std::vector<std::string> directories = {root.empty() ? "." : root};
  for (const std::string* directory : {&settings.Tempdir, &settings.HomeDir, &settings.InMail,
                                       &settings.InNews, &settings.NetmailDir, &settings.Attachdir})
    if (!directory->empty()) directories.push_back(*directory);
  if (!settings.Outbound.empty()) directories.push_back(DirectoryOf(settings.Outbound));
  return directories;
}

}  // namespace

void StartUndoJournal(Gateway& gateway) {
  std::vector<std::string> report;
  bool started = gateway.deferredSync.StartJournal(HomeFilePath(gateway, HomeFile::kUndoJournal),
                                                   report, GatewayDirectories(gateway));
  for (const std::string& line : report) gateway.log(0, "kelpie: undo: %s", line.c_str());
  if (!started)
    gateway.log(0, "kelpie: the undo journal could not be carried out whole");
  else if (!report.empty())
    gateway.log(0,
                "kelpie: a stopped run's unfinished work was put back as it was before it began "
                "(%zu file%s, listed above); this run does it again",
                report.size(), report.size() == 1 ? "" : "s");
}

void ReadStateFile(Gateway& gateway, const std::string& fileName) {
  std::string path = HomePath(gateway, fileName);
  // From now on the counter is saved ahead of use (see NextSequenceNumber).
  gateway.sequence.SaveAheadIn(path);
  std::string problem;
  if (std::optional<std::int32_t> value = ReadSequenceFile(path, &problem))
    gateway.sequence.Set(*value);
  else if (!problem.empty())
    gateway.log(0, "kelpie: %s %s, not read", path.c_str(), problem.c_str());
}

void WriteStateFile(Gateway& gateway, const std::string& fileName) {
  // A counter that cannot be saved is not reported here: the value saved
  // ahead of use still stands.
  // Inside the end of a run's unit of work it is named by its commit.
  AtomicFile file(HomePath(gateway, fileName), CommitMode::kReplace);
  (void)(file.IsOpen() && file.Write(EncodeSequenceFile(gateway.sequence.value())) &&
         gateway.deferredSync.Commit(file));
}

bool ReadAreaMap(Gateway& gateway) {
  std::string path = HomePath(gateway, "newsrc.cfg");
  RegularFile opened = OpenRegularFile(path, kAreaMapFileLimit);
  if (opened.status != RegularFileStatus::kOpened) {
    if (opened.status != RegularFileStatus::kMissing)
      gateway.log(0, "kelpie: %s %s, not read", path.c_str(),
                  RegularFileProblem(opened.status, kAreaMapFileLimit, opened.error).c_str());
    return false;
  }
  opened.file.reset();
  std::fputs("reading newsrc ...", stdout);
  std::fflush(stdout);
  bool result = LoadAreaMapFile(gateway, path);
  std::fputs(" done.\n", stdout);
  std::fflush(stdout);
  return result;
}

bool LoadAreaMapFile(Gateway& gateway, const std::string& path, int* leftoverWords) {
  FileHandle file = OpenRegularFile(path, kAreaMapFileLimit).file;
  if (!file) return false;
  AreaMap& map = gateway.areaMap;
  map.table.clear();
  map.highestNumber = 0;
  std::string group, flagWord, areaWord;
  // Three words per entry, wherever the line ends fall. A group and flag
  // word at the very end without an area word make no entry.
  LineReader reader(file.get());
  int words = 0;
  for (;;) {
    words = 0;
    if (!reader.ReadWord(kGroupWord, group)) break;
    words = 1;
    if (!reader.ReadWord(kFlagWord, flagWord)) break;
    words = 2;
    if (!reader.ReadWord(kAreaWord, areaWord)) break;
    AreaMapEntry entry;
    entry.areaNumber = ++map.highestNumber;
    entry.flag = flagWord[0];
    entry.sizeLimit = flagWord.size() > 1
                          ? KilobytesToBytes(ParseDecimal(std::string_view(flagWord).substr(1)))
                          : gateway.settings.Split;
    entry.newsgroup = CutToCapacity(group, kNewsgroup);
    entry.areaTag = areaWord[0] == '=' ? ToUpperAscii(CutToCapacity(group, kAreaTag))
                                       : CutToCapacity(areaWord, kAreaTag);
    map.table.push_back(std::move(entry));
  }
  if (leftoverWords) *leftoverWords = words;
  std::stable_sort(map.table.begin(), map.table.end(),
                   [](const AreaMapEntry& a, const AreaMapEntry& b) {
                     return CompareNoCase(a.newsgroup, b.newsgroup) < 0;
                   });
  return true;
}

AreaAppend AppendNewAreas(Gateway& gateway, const std::string& fileName) {
  AreaMap& map = gateway.areaMap;
  if (map.added.empty()) return AreaAppend::kNothingToAdd;
  std::string path = HomePath(gateway, fileName);
  // A last line without its line end would run into the first new one.
  bool needsLineEnd = LacksFinalLineEnd(path);
  // The new lines go in whole or not at all: a failed append (a full disk)
  // or a killed run never leaves half a line for the reader, which takes
  // the words three at a time, to shift every entry after it.
  AppendFile file;
  if (!file.Open(path)) return AreaAppend::kFailed;
  if (needsLineEnd) (void)file.Append("\n");  // (a failure is reported by Commit)
  for (const AreaMapEntry& entry : map.added) {
    // Written by size: a flag character of 0 (an empty AutoSubscribe flag
    // text) must not cut the line before its line end.
    (void)file.Append(Format("%s%s%c\t=\n", entry.newsgroup.c_str(),
                             AreaLineSeparator(entry.newsgroup.size()), entry.flag));
    gateway.log(0, "uuconfig: appending - %s", entry.newsgroup.c_str());
  }
  if (!file.Commit()) {
    gateway.log(0, "uuconfig: failed appending to %s: %s", path.c_str(), file.ErrorText().c_str());
    return AreaAppend::kFailed;
  }
  return AreaAppend::kAppended;
}

void RecordMailStat(Gateway& gateway, const std::string& firstName, const std::string& secondName,
                    std::int32_t firstCount, std::int32_t secondCount) {
  if (!gateway.settings.UseMailLog) return;
  gateway.records.mail.push_back(MailStatRecord{CutToCapacity(firstName, kMailFirstName),
                                                CutToCapacity(secondName, kMailSecondName),
                                                firstCount, secondCount});
}

void RecordGroupTraffic(Gateway& gateway, const std::string& newsgroup, std::int32_t bytesToUucp,
                        std::int32_t bytesToFido) {
  if (!gateway.settings.UseNewsLog) return;
  gateway.records.groups.push_back(
      GroupTrafficRecord{CutToCapacity(newsgroup, kGroupName), bytesToUucp, bytesToFido});
}

void WriteMailStatistics(Gateway& gateway) {
  if (gateway.records.mail.empty()) return;
  std::string lines;
  for (const MailStatRecord& record : gateway.records.mail)
    lines += Format("%s %s %d %d\n", record.firstName.c_str(), record.secondName.c_str(),
                    record.firstCount, record.secondCount);
  AppendStatistics(gateway, Format("%s/mailstat.stt", gateway.settings.HomeDir.c_str()), lines);
}

void WriteNewsStatistics(Gateway& gateway) {
  if (gateway.records.groups.empty()) return;
  std::string lines;
  for (const GroupTrafficRecord& record : gateway.records.groups)
    lines += Format("%s %d %d\n", record.newsgroup.c_str(), record.bytesToUucp, record.bytesToFido);
  AppendStatistics(gateway, Format("%s/newsstat.stt", gateway.settings.HomeDir.c_str()), lines);
}

}  // namespace kelpie
