/*
 * Builds the status screen of one site by changing into it, reading kelpie.cfg and listing what
 * lies in the spool. SiteStatusOf drives the work: NeighbourStatus and DirectoryCount add their
 * lines to a shared Screen, and the packet, bundle and journal lines are added in between. Count
 * and SetAside do more than make text, as they also raise the Screen's attention flag and totals,
 * so the closing status line has to come after them all. The spool is listed by relative names,
 * which hold only between the push of the spool directory and PopAll.
 */
#include "inspect/site_status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/config_reader.h"
#include "core/gateway.h"
#include "core/scratch_names.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "inspect/file_kind.h"
#include "inspect/inspection.h"
#include "inspect/inspector.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

// A unit is kept until two of the next are reached, and division rounds down: 119 gives "119 s",
// 120 gives "2 min", 7200 gives "2 h" and 172800 gives "2 d". A file time later than `now` makes
// the age negative, which is shown as 0 s.
std::string Age(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 120) return Format("%lld s", static_cast<long long>(seconds));
  if (seconds < 2 * 3600) return Format("%lld min", static_cast<long long>(seconds / 60));
  if (seconds < 2 * 86400) return Format("%lld h", static_cast<long long>(seconds / 3600));
  return Format("%lld d", static_cast<long long>(seconds / 86400));
}

// Files waiting: how many, and the oldest's last-write time.
struct Waiting {
  std::size_t count = 0;
  // Empty until the first Add, so a real time of 0 is not mistaken for "none yet".
  std::optional<std::int64_t> oldest;
  void Add(std::int64_t modified) {
    ++count;
    if (!oldest || modified < *oldest) oldest = modified;
  }
};

// The screen under construction and the totals for its last line. `now` has to be set before the
// first Count, which measures ages from it.
struct Screen {
  std::int64_t now = 0;
  std::string text;
  bool attention = false;
  int setAside = 0;
  // Counts lists, not files: Count adds one when the oldest file of a list is too old, however
  // many others are.
  int stuck = 0;

  void Line(const std::string& line) { text += line + "\n"; }
  // "N what waiting (oldest AGE)", noting work older than a day.
  std::string Count(const Waiting& waiting, const char* what) {
    if (waiting.count == 0) return Format("0 %s", what);
    std::string shown = Format("%zu %s", waiting.count, what);
    if (waiting.oldest) {
      std::int64_t age = now - *waiting.oldest;
      shown += " (oldest " + Age(age) + ")";
      // The limit itself still passes: an age of 86400 s shows as "24 h" without a mark, 86401 s
      // gets one.
      if (age > kStuckSeconds) {
        shown += " [older than a day]";
        ++stuck;
        attention = true;
      }
    }
    return shown;
  }
  // One set-aside file with the first reason its inspection gives.
  // `path` is seen from the spool root, `shown` from the site.
  void SetAside(const std::string& path, const std::string& shown) {
    ++setAside;
    attention = true;
    // The file is inspected afresh, so the reason reflects its present content. When nothing is
    // wrong any more, the line tells how to requeue it instead, but the file still counts as set
    // aside.
    Inspection inspection = InspectFile(path);
    std::string reason = inspection.problems.empty()
                             ? "it would be taken now: kelpie --requeue " + shown + " puts it back"
                             : inspection.problems.front().text;
    Line("    set aside: " + Printable(shown) + ": " + reason);
  }
};

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  // The size test comes first, as the subtraction would wrap for a text shorter than the ending.
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

std::string Join(const std::string& directory, const std::string& name) {
  // An absolute name stays as it is, and an empty or "." directory adds nothing: "spool" and "hub"
  // give "spool/hub", "." and "hub" give "hub".
  if (directory.empty() || directory == "." || (!name.empty() && name[0] == '/')) return name;
  return directory + "/" + name;
}

void NeighbourStatus(Gateway& gateway, const std::string& system, Screen& screen) {
  std::string directory = SpoolDirectory(gateway, system);
  // A missing directory gets its line but does not raise attention, so on its own it leaves the
  // status at ok.
  if (!IsDirectory(directory)) {
    screen.Line("neighbour " + Printable(system) + ": no spool directory " + Printable(directory));
    return;
  }
  bool longNames = gateway.settings.UseHPFS != 0;
  Waiting jobs;
  std::vector<std::string> aside;
  for (const DirEntry& entry : ListDirectory(directory, "*")) {
    const std::string& name = entry.name;
    // The setting picks the naming scheme: the prefixes X. and BX. in exact case, or the endings
    // .XQT and .B in either case. In both schemes no name passes both tests, so a set-aside job is
    // not also counted as waiting.
    bool execute = longNames ? name.rfind("X.", 0) == 0 : EndsWithNoCase(name, ".XQT");
    bool setAside = longNames ? name.rfind("BX.", 0) == 0 : EndsWithNoCase(name, ".B");
    if (execute) jobs.Add(entry.modifiedTime);
    if (setAside) aside.push_back(Join(directory, name));
  }
  // Outgoing: the execute files the command file sends, still present.
  Waiting outgoing;
  // When the command file cannot be read, the block is skipped and the outgoing count stays 0.
  if (WholeFile commands =
          ReadWholeFile(CommandFilePath(gateway, system), {.kinds = FileKinds::kAny});
      commands.read()) {
    for (std::string_view line : TextLines(commands.bytes)) {
      std::vector<std::string> words;
      std::size_t start = 0;
      while (start < line.size()) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos) blank = line.size();
        // A run of blanks adds no empty words, so the word positions tested below hold however the
        // line is spaced.
        if (blank > start) words.emplace_back(line.substr(start, blank - start));
        start = blank + 1;
      }
      // Takes lines such as "S D.12 X.12": the second word is the local file, and the X. of the
      // third marks it as an execute file.
      if (words.size() < 3 || words[0] != "S" || words[2].rfind("X.", 0) != 0) continue;
      if (words[1].find('/') != std::string::npos) continue;
      // A file that is gone has no time and is not counted, which leaves the jobs still to be
      // sent.
      if (std::optional<std::int64_t> time = FileModificationTime(Join(directory, words[1])))
        outgoing.Add(*time);
    }
  }
  screen.Line("neighbour " + Printable(system) + ": " + screen.Count(jobs, "jobs waiting") + ", " +
              Format("%zu set aside", aside.size()) + ", " +
              screen.Count(outgoing, "outgoing jobs not yet sent"));
  // `path` stays relative to the spool root for opening the file; Spooldir is put in front only
  // for the name shown.
  for (const std::string& path : aside)
    screen.SetAside(path, Join(gateway.settings.Spooldir, path));
}

void DirectoryCount(const std::string& label, const std::string& directory, const char* pattern,
                    Screen& screen) {
  // An empty setting must not reach ListDirectory, which is given "" elsewhere to list the current
  // directory.
  if (directory.empty()) return;
  Waiting waiting;
  for (const DirEntry& entry : ListDirectory(directory, pattern)) waiting.Add(entry.modifiedTime);
  screen.Line(label + " " + Printable(directory) + ": " + screen.Count(waiting, "packets"));
}

}  // namespace

SiteStatus SiteStatusOf(const std::string& site, std::int64_t now) {
  SiteStatus status;
  std::error_code error;
  // Taken before the change of directory, because the last step returns here. If the change fails,
  // nothing has moved and the early return needs no way back.
  std::filesystem::path start = std::filesystem::current_path(error);
  std::filesystem::current_path(site, error);
  if (error) {
    status.text =
        "kelpie-inspect: cannot change to the site " + site + ": " + error.message() + "\n";
    status.attention = true;
    return status;
  }
  Gateway gateway;
  gateway.log.toStandardError = false;
  gateway.log.remember = true;
  Screen screen;
  screen.now = now;
  if (!ReadConfiguration(gateway, "kelpie.cfg")) {
    screen.Line("site " + site + ": cannot read kelpie.cfg: " + std::strerror(errno));
    screen.attention = true;
  } else {
    const Settings& settings = gateway.settings;
    screen.Line("site " + site + ", spool " + Printable(settings.Spooldir) +
                Format(", %zu neighbours", gateway.tables.systems.size()));
    gateway.directories.Push(settings.Spooldir);
    for (const SystemEntry& system : gateway.tables.systems)
      NeighbourStatus(gateway, system.name, screen);

    // Inbound packets in the spool root, and those set aside.
    Waiting packets;
    std::vector<std::string> aside;
    for (const DirEntry& entry : ListDirectory("", "*")) {
      if (EndsWithNoCase(entry.name, ".pkt")) packets.Add(entry.modifiedTime);
      if (IsSetAsidePacketName(entry.name)) aside.push_back(entry.name);
    }
    screen.Line("inbound packets in the spool: " + screen.Count(packets, "packets waiting") + ", " +
                Format("%zu set aside", aside.size()));
    for (const std::string& path : aside) screen.SetAside(path, Join(settings.Spooldir, path));
    // Bundles the bundle list still names.
    if (!settings.Outbound.empty()) {
      Waiting bundles;
      std::size_t named = 0;
      if (WholeFile list = ReadWholeFile(settings.Outbound, {.kinds = FileKinds::kAny});
          list.read()) {
        for (std::string_view line : TextLines(list.bytes)) {
          // The name is what follows the "#", so a line holding just that mark names nothing and
          // is passed over.
          if (line.size() < 2 || line[0] != '#') continue;
          ++named;
          if (std::optional<std::int64_t> time = FileModificationTime(std::string(line.substr(1))))
            bundles.Add(*time);
        }
      }
      std::string shown = screen.Count(bundles, "bundles waiting");
      // With 5 bundles named and 3 found, this adds "2 named but not there". Missing bundles do
      // not raise attention.
      if (named > bundles.count)
        shown += Format(", %zu named but not there", named - bundles.count);
      screen.Line("bundle list " + Printable(settings.Outbound) + ": " + shown);
    }
    DirectoryCount("for the FidoNet mail processor: InMail", settings.InMail, "*.PKT", screen);
    DirectoryCount("for the FidoNet mail processor: InNews", settings.InNews, "*.PKT", screen);
    std::string journal = Join(settings.HomeDir, std::string(HomeFileName(HomeFile::kUndoJournal)));
    std::optional<std::int64_t> journalSize = FileSize(journal);
    // A missing journal and an empty one both count as none pending; a pending one is reported
    // without raising attention.
    if (journalSize && *journalSize > 0)
      screen.Line("undo journal " + Printable(journal) +
                  ": pending: a run was stopped; the next run puts its work back first "
                  "(kelpie-inspect " +
                  Printable(journal) + " shows what)");
    else
      screen.Line("undo journal: none pending");
    // Undoes the push of the spool directory before the process goes back to `start`.
    gateway.directories.PopAll();
  }
  if (screen.attention)
    screen.Line(Format("status: needs attention: %d set aside, %d waiting longer than a day",
                       screen.setAside, screen.stuck));
  else
    screen.Line("status: ok");
  std::filesystem::current_path(start, error);
  status.text = std::move(screen.text);
  status.attention = screen.attention;
  return status;
}

}  // namespace kelpie
