/*
 * Keeps a count of failed runs for each key in a text file, so that it outlives the run. Counting
 * and forgetting both read the whole list, change it in memory and write it back whole. A key
 * counted again moves to the end, so the front of the list holds the keys whose last failure is
 * oldest.
 */
#include "core/failed_runs.h"

#include <utility>
#include <vector>

#include "core/gateway.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

struct Count {
  int runs = 0;
  std::string key;
};

std::vector<Count> ReadCounts(const std::string& path) {
  std::vector<Count> counts;
  WholeFile file = ReadWholeFile(path, {.limit = static_cast<std::int64_t>(kFailedRunsFileLimit),
                                        .links = LinkRule::kNoFollow});
  if (file.status != RegularFileStatus::kOpened) return counts;
  const std::string& text = file.bytes;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line not written whole
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    std::size_t blank = line.find(' ');
    // Only the first blank splits the line, so a key may contain blanks. At most nine bytes of
    // number are accepted, which keeps the value (999999999 at most) within an int.
    if (blank == std::string_view::npos || blank == 0 || blank > 9 || blank + 1 >= line.size())
      continue;
    long long runs = ParseDecimal(line.substr(0, blank));
    if (runs < 1) continue;
    counts.push_back({static_cast<int>(runs), std::string(line.substr(blank + 1))});
  }
  return counts;
}

void WriteCounts(Gateway& gateway, const std::string& path, const std::vector<Count>& counts) {
  if (counts.empty()) {
    if (FileExists(path) && !RemoveFile(path))
      gateway.log(0, "kelpie: failed to remove %s", path.c_str());
    return;
  }
  std::string text;
  for (const Count& count : counts) text += std::to_string(count.runs) + " " + count.key + "\n";
  // The oldest lines go when the file would grow past its bound.
  while (text.size() > kFailedRunsFileLimit) text.erase(0, text.find('\n') + 1);
  AtomicFile out(path, CommitMode::kReplace);
  if (!out.IsOpen() || !out.Write(text) || !out.Commit())
    gateway.log(0, "kelpie: failed to write %s", path.c_str());
}

// A line feed would break the key's line in two. Keys refused here are not recorded, so
// CountFailedRun returns 1 for them each time.
bool FitsOnALine(const std::string& key) {
  return !key.empty() && key.find('\n') == std::string::npos && key.find('\0') == std::string::npos;
}

}  // namespace

int CountFailedRun(Gateway& gateway, HomeFile file, const std::string& key) {
  if (!FitsOnALine(key)) return 1;
  std::string path = HomeFilePath(gateway, file);
  std::vector<Count> counts = ReadCounts(path);
  int runs = 1;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->key != key) continue;
    runs = it->runs + 1;
    // The old entry goes and the new one is appended below, which makes this key the last to be
    // trimmed. The erase invalidates `it`, so the loop must end here.
    counts.erase(it);
    break;
  }
  counts.push_back({runs, key});
  WriteCounts(gateway, path, counts);
  return runs;
}

void ForgetFailedRuns(Gateway& gateway, HomeFile file, const std::string& key) {
  std::string path = HomeFilePath(gateway, file);
  if (!FileExists(path)) return;
  std::vector<Count> counts = ReadCounts(path);
  std::size_t before = counts.size();
  std::erase_if(counts, [&](const Count& count) { return count.key == key; });
  // When nothing was forgotten, the file is not rewritten.
  if (counts.size() != before) WriteCounts(gateway, path, counts);
}

bool FailedTooOften(const Gateway& gateway, int count) {
  // A setting below 1 acts as 1, so the first failure reaches it.
  int limit = gateway.settings.MaxFailedRuns < 1 ? 1 : gateway.settings.MaxFailedRuns;
  return count >= limit;
}

}  // namespace kelpie
