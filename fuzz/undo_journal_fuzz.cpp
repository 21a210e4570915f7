// kelpie.jnl, the undo journal left by a run: whatever it holds, reading it
// never fails badly, a journal that reads is written back to text that
// reads to the same records, and carrying it out at the start of a run
// (undo, names to give, inputs to remove, appends to make) never touches a
// file outside the site's directories.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "platform/undo_journal.h"

namespace {

// The bytes of a file, or "(none)" when it can't be read.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!(out << bytes)) std::abort();
}

// Files a journal may name: inside the site's directories (a temporary
// file with a name to take, an input, a command file) and outside them
// (the configuration beside the spool, a file of the scratch directory).
struct Sample {
  const char* path;  // from the spool root, the working directory
  const char* bytes;
};
constexpr Sample kInside[] = {
    {"uunet/D.uunetN0001.tmp", "data\n"},
    {"uunet/C.uunet", "S D.kelpieB0001 D.kelpieB0001 news - D.kelpieB0001 0666\n"},
    {"bighub/X.bighubX0002", "U news kelpie\nC rnews\n"},
    {"../temp/mail0001.rfc", "From: joe\n\nhi\n"},
    {"../fido/innews/10000001.PKT", "packet"},
};
constexpr Sample kOutside[] = {
    {"../kelpie.cfg", nullptr},  // as the site wrote it
    {"../outside", "not the gateway's\n"},
    {"../outside.tmp", "not the gateway's either\n"},
};

void PlaceSamples() {
  for (const Sample& sample : kInside) WriteFile(sample.path, sample.bytes);
  for (const Sample& sample : kOutside)
    if (sample.bytes != nullptr) WriteFile(sample.path, sample.bytes);
}

// Carries the journal out in the fuzz site, confined to its directories.
// An input to remove that is there takes its identity now, so that the
// removal is made (or refused) rather than passed over as another file.
void StartInSite(kelpie::JournalContents contents) {
  const kelpie::fuzz::Site& site = kelpie::fuzz::FuzzSite();
  kelpie::fuzz::ClearSite();
  PlaceSamples();
  for (kelpie::FileIdentity& removal : contents.removals)
    if (std::optional<kelpie::FileIdentity> now = kelpie::IdentifyFile(removal.path))
      removal = *now;
  std::optional<std::string> text = kelpie::FormatJournal(contents);
  if (!text) std::abort();
  std::string before[std::size(kOutside)];
  for (std::size_t i = 0; i < std::size(kOutside); ++i) before[i] = Contents(kOutside[i].path);
  std::string journal = site.root + "/home/kelpie.jnl";
  WriteFile(journal, *text);
  std::vector<std::string> report;
  const std::vector<std::string> directories = {site.spool, site.root + "/temp",
                                                site.root + "/home", site.root + "/fido/inmail",
                                                site.root + "/fido/innews"};
  kelpie::UndoJournal undo;
  (void)undo.Start(journal, report, directories);
  for (std::size_t i = 0; i < std::size(kOutside); ++i)
    if (Contents(kOutside[i].path) != before[i]) std::abort();
  // The site's own directories are still directories.
  std::vector<std::string> kept = directories;
  kept.push_back(site.spool + "/uunet");
  kept.push_back(site.spool + "/bighub");
  for (const std::string& directory : kept) {
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(kelpie::fuzz::AsText(data, size));
  std::optional<kelpie::JournalContents> contents = kelpie::ParseJournal(input);
  if (!contents) return 0;
  for (const kelpie::RecordedFile& file : contents->files)
    if (file.path.empty() || file.length < 0 || file.tail.size() > 2 ||
        static_cast<std::int64_t>(file.tail.size()) > file.length ||
        (!file.existed && file.length != 0))
      std::abort();
  for (const kelpie::PendingName& name : contents->names)
    if (name.path.empty() || name.temporary.empty()) std::abort();
  std::optional<std::string> text = kelpie::FormatJournal(*contents);
  if (!text) std::abort();
  std::optional<kelpie::JournalContents> again = kelpie::ParseJournal(*text);
  if (!again || contents->files != again->files || contents->taken != again->taken ||
      contents->appends != again->appends || contents->names != again->names ||
      contents->removals != again->removals)
    std::abort();
  StartInSite(std::move(*contents));
  return 0;
}
