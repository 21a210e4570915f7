// kelpie.jnl, the undo journal left by a run: whatever it holds, reading it
// never fails badly, and a journal that reads is written back to text that
// reads to the same records.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/undo_journal.h"

namespace {

bool SameFiles(const std::vector<kelpie::RecordedFile>& a,
               const std::vector<kelpie::RecordedFile>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].path != b[i].path || a[i].existed != b[i].existed || a[i].length != b[i].length ||
        a[i].tail != b[i].tail)
      return false;
  return true;
}

bool SameAppends(const std::vector<kelpie::PendingAppend>& a,
                 const std::vector<kelpie::PendingAppend>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].path != b[i].path || a[i].bytes != b[i].bytes || a[i].checkPath != b[i].checkPath ||
        a[i].offset != b[i].offset)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<kelpie::JournalContents> contents =
      kelpie::ParseJournal(std::string(kelpie::fuzz::AsText(data, size)));
  if (!contents) return 0;
  for (const kelpie::RecordedFile& file : contents->files)
    if (file.path.empty() || file.length < 0 || file.tail.size() > 2 ||
        static_cast<std::int64_t>(file.tail.size()) > file.length ||
        (!file.existed && file.length != 0))
      std::abort();
  std::optional<std::string> text = kelpie::FormatJournal(*contents);
  if (!text) std::abort();
  std::optional<kelpie::JournalContents> again = kelpie::ParseJournal(*text);
  if (!again || !SameFiles(contents->files, again->files) || contents->taken != again->taken ||
      !SameAppends(contents->appends, again->appends))
    std::abort();
  return 0;
}
