// The unit of work: the files written while a group of inputs is worked
// on are made durable together, once, just before the inputs are removed,
// instead of with an fsync for every write (docs/commit.md).
//
// A DeferredSyncSet is the run's set of held files (platform/append_file.h:
// written and not yet committed), each open across the writes and known by
// its path. A writer that finds the set deferring (Deferring(), switched on
// for a piece of work by a DeferredSyncScope) takes its file from the set,
// or adds it, and writes without syncing. Flush() commits the unit: the
// held files write out what they gathered, everything the unit wrote is
// synced at once (one syncfs, or an fsync each when that is fewer), a held
// file's second step follows (an echomail packet's message type over its
// old terminator), the journal takes the commit, and the files a unit made
// take their names. The inputs may be removed only once Flush() returned
// true.
//
// A failed commit puts each file written since the last commit back and
// leaves it out of the set; Flush() then returns false and the caller keeps
// its input and calls Rollback(): every held file is put back as it was at
// the last commit, so the kept input leaves nothing behind to come twice.
// The set holds at most kMaxHeldFiles files: adding one more makes the file
// held longest durable at once and closes it, and a failure of that is
// reported by the next Flush().
//
// With a journal (StartJournal(), platform/undo_journal.h) the set also
// records how each existing file was before its first change since the last
// commit: a writer calls WillChange() before it changes a file for the
// input; the records are made durable once, before the unit's first write
// to one of them. A Flush() that succeeds commits the journal, naming the
// input taken; Rollback() puts every recorded file back, also those made
// durable early or whole at once; and the start of the next run does the
// same for a run that was killed. What a killed input wrote is then gone
// when the input is worked on again, and an input taken before the kill is
// not worked on a second time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/append_file.h"
#include "platform/undo_journal.h"

namespace kelpie {
class AtomicFile;
}

namespace kelpie {

/// How much a unit of work had gathered at one moment (DeferredSyncSet::Mark).
struct UnitMark {
  std::size_t names = 0;
  std::size_t removals = 0;
  std::size_t appends = 0;
  std::size_t patches = 0;
  std::size_t created = 0;
};

/// A whole file to write (DeferredSyncSet::WriteUnannounced).
struct NewFile {
  std::string_view path;
  std::string_view bytes;
};
/// The same, its bytes kept until it is written.
struct NewFileBytes {
  std::string path;
  std::string bytes;
};

class DeferredSyncSet {
 public:
  /// Files held open at most at one time.
  static constexpr std::size_t kMaxHeldFiles = 64;
  /// Up to this many fsyncs (the files written without a sync, the
  /// directories and files the commit before changed, the journal) are made
  /// one by one at the commit; more are made by one syncfs of each file
  /// system.
  static constexpr std::size_t kSyncEachLimit = 2;

  DeferredSyncSet() = default;
  DeferredSyncSet(const DeferredSyncSet&) = delete;
  DeferredSyncSet& operator=(const DeferredSyncSet&) = delete;
  /// A set belongs to its run: its files may refer to the run's other
  /// state, so they are never handed on. A moved set starts empty; the
  /// files stay with the set moved from. (A run context moved over another
  /// one, as tests start a fresh run, closes the old one's files.)
  DeferredSyncSet(DeferredSyncSet&&) noexcept {}
  DeferredSyncSet& operator=(DeferredSyncSet&&) noexcept {
    files_.clear();
    failures_.clear();
    earlyFailures_.clear();
    journal_ = UndoJournal();
    heldAppends_.clear();
    heldPatches_.clear();
    names_.clear();
    unsynced_.clear();
    removals_.clear();
    pendingPaths_.clear();
    removingPaths_.clear();
    writableDirectories_.clear();
    failedAppends_.clear();
    doneDirectories_.clear();
    doneFiles_.clear();
    created_.clear();
    createdPaths_.clear();
    createdIndexed_ = 0;
    createdDirectories_.clear();
    waiting_.clear();
    return *this;
  }
  /// Closes the files without syncing them (a run that ends without
  /// CloseAll() leaves them as a kill would).
  ~DeferredSyncSet() = default;

  /// Opens the run's undo journal at `path` and puts back what a killed run
  /// left recorded in it (see UndoJournal::Start; `report` tells what).
  bool StartJournal(const std::string& path, std::vector<std::string>& report,
                    const std::vector<std::string>& directories = {}) {
    return journal_.Start(path, report, directories);
  }
  /// Records how the files are before the input changes them (nothing to do
  /// when not deferring or without a journal). The records are made durable
  /// once, before the first write to one of the files (MakeRecordsDurable,
  /// which the held files call). False when a file could not be read: the
  /// caller must leave the files alone then.
  [[nodiscard]] bool WillChange(const std::vector<std::string>& paths) {
    return !Deferring() || journal_.Record(paths);
  }
  /// Makes the records of WillChange durable before a recorded file is
  /// changed (nothing to do when they are). False when the journal could not
  /// be written: the file must be left alone then.
  [[nodiscard]] bool MakeRecordsDurable() { return journal_.SaveRecords(); }
  [[nodiscard]] bool WillChange(const std::string& path) {
    return WillChange(std::vector<std::string>{path});
  }
  /// Holds lines to append to the file of lines `path` once the input's
  /// outputs are durable and the journal commit holds them (the send lines
  /// of a command file, which the transport must not see earlier);
  /// `checkPath` is the file whose absence shows they were taken (the data
  /// file they send). Outside deferred work they are appended at once.
  [[nodiscard]] bool HoldAppend(const std::string& path, std::string bytes,
                                const std::string& checkPath);
  /// Holds `bytes` to write at `offset` of the existing file `path` once the
  /// commit holds the unit's work (the Sent attribute of a stored message):
  /// written after the names and appends, before the removals. Outside
  /// deferred work they are written at once. With `descriptor` (the file
  /// open for writing, read whole through it) they are written through it,
  /// which the unit keeps open until then (PendingPatch).
  [[nodiscard]] bool HoldPatch(const std::string& path, std::int64_t offset, std::string bytes,
                               std::shared_ptr<Descriptor> descriptor = nullptr);
  /// A file written whole under `temporary` (closed, not synced) that takes
  /// the name `path` once the commit holds it: it is synced with the rest,
  /// the commit records the name to give, and the rename follows. Outside
  /// deferred work it is synced and named at once. Giving the work up
  /// removes the temporary file. False when the file could not be named.
  [[nodiscard]] bool AddNewName(std::string temporary, std::string path, bool replace);
  /// Commits the whole file into the unit: AddNewName of its temporary
  /// file, closed without a sync (AtomicFile::Commit() when not deferring).
  /// False when a write or the close failed (the file is then removed).
  [[nodiscard]] bool Commit(AtomicFile& file);
  /// A file written under its own name without a sync (kelpie.dat saved
  /// ahead): the commit makes it durable before anything else it holds.
  void AddUnsynced(const std::string& path);
  /// Writes new files whole straight under their names, inside deferred
  /// work only: files no reader takes before the commit appends the held
  /// lines that name them (a UUCP job's data and execute files, which the
  /// transport takes only through its command file), so they need no
  /// temporary name and no rename. The journal names them first
  /// (UndoJournal::RecordCreated); the commit syncs them with the rest;
  /// giving the work up, or the next start after a kill, removes them.
  /// A name taken meanwhile is never written over. None when all were
  /// written, else the index of the one that could not be (errno set; none
  /// of them is left).
  /// While the files are made in groups (GroupedNewFiles) they wait in
  /// memory instead, and a group is written once it is full and before
  /// the commit: the journal names its files in one append, then they are
  /// made. A group that could not be written whole fails the next Flush()
  /// (the unit is given up); none is the answer then, but for a path that
  /// can't stand in the journal (0, EINVAL).
  [[nodiscard]] std::optional<std::size_t> WriteUnannounced(const std::vector<NewFile>& files);
  /// Writes the files waiting in a group now (see WriteUnannounced). False
  /// when one could not be written: the next Flush() fails.
  bool WriteWaitingFiles();
  /// Removes the input `path` once the commit holds its work (at once
  /// outside deferred work). A file still waiting for its name in this
  /// unit is given up instead. False when it could not be read or removed.
  [[nodiscard]] bool RemoveAfterCommit(const std::string& path);
  /// RemoveAfterCommit of the file `identity` names, known to be as it was
  /// when the caller identified it.
  [[nodiscard]] bool RemoveAfterCommit(const FileIdentity& identity);
  /// Gives up the file waiting to take the name `path` in this unit, as a
  /// new one is written to take it instead.
  void Supersede(const std::string& path);
  /// True when `path` takes its name at the commit of this unit.
  bool WillName(const std::string& path) const {
    return pendingPaths_.contains(path) || IsCreated(path);
  }
  /// True when `path` goes at the commit of this unit.
  bool WillRemove(const std::string& path) const { return removingPaths_.contains(path); }
  /// The files whose held appends the last commit could not make (they are
  /// made at the next commit or start).
  const std::vector<std::string>& failedAppends() const { return failedAppends_; }
  /// How many times lines were appended (by commits, or at once outside
  /// deferred work): a reader of a file of lines knows when to read it again.
  std::uint64_t appendsMade() const { return appendsMade_; }
  /// How many commits wrote something (a commit that adds nothing is none).
  std::uint64_t commitsMade() const { return commitsMade_; }
  /// Names, syncs and removals gathered since the last commit.
  std::size_t pendingCount() const {
    return names_.size() + unsynced_.size() + removals_.size() + created_.size() + waiting_.size();
  }

  /// True when `identity` is an input a commit named as taken (a killed
  /// run took it whole and was stopped before it could remove it). The mark
  /// is used up.
  bool WasTaken(const FileIdentity& identity) { return journal_.TakeTakenMark(identity); }
  /// True when `temporary` is a file a commit holds that is still to take
  /// its name (its name was taken by another file): no stale temporary.
  bool StillToName(const std::string& temporary) const {
    const std::vector<PendingName>& names = journal_.contents().names;
    return std::any_of(names.begin(), names.end(),
                       [&](const PendingName& name) { return name.temporary == temporary; });
  }

  /// True while writers defer their syncs to Flush().
  bool Deferring() const { return depth_ > 0; }
  /// The held file of `path`, or null.
  HeldFile* Find(const std::string& path) const;
  /// Adds an open file (flushing and closing the one held longest when the
  /// set is full) and returns it.
  HeldFile& Add(std::unique_ptr<HeldFile> file);
  /// Makes every held file durable, then the directories of new names,
  /// then commits the journal with `taken` (the input whose work it was).
  /// True when all of it, and every early flush since the last Flush(),
  /// succeeded; otherwise the caller keeps its input and calls Rollback().
  [[nodiscard]] bool Flush(const std::optional<FileIdentity>& taken = std::nullopt);
  /// Puts every held file back as it was at its last flush and closes it;
  /// with a journal, every file recorded since the last commit is put back
  /// too (those flushed early, those made whole at once). Returns what the
  /// journal put back, and what it could not, for the log.
  /// With `from` (a Mark() taken before a piece of work began) only the
  /// names, removals and held appends gathered since then are given up.
  std::vector<std::string> Rollback(const UnitMark& from = {});
  /// Where the gathered names, removals and held appends stand now.
  UnitMark Mark() const {
    return {names_.size(), removals_.size(), heldAppends_.size(), heldPatches_.size(),
            created_.size() + waiting_.size()};
  }
  /// Flushes the file of `path`, if held, and closes it (before it is
  /// renamed or read by other means). Outside deferred work its record
  /// leaves the journal, as another writer takes the file over. False when
  /// its flush, or the journal, failed.
  [[nodiscard]] bool Close(const std::string& path);
  /// Flushes and closes every file, and commits the journal empty. False
  /// when anything failed.
  [[nodiscard]] bool CloseAll();
  /// "path: reason" of each failure of the last Flush(), Close() or
  /// CloseAll(), and of the early flushes before it.
  const std::vector<std::string>& failures() const { return failures_; }
  std::size_t size() const { return files_.size(); }

 private:
  friend class DeferredSyncScope;
  friend class GroupedNewFiles;
  bool FlushOne(HeldFile& file);
  JournalCommit GatherCommit(const std::optional<FileIdentity>& taken, bool closing);
  void NameHeldFiles(const std::vector<PendingName>& names);
  bool WriteOutHeldFiles(std::vector<std::string>& written);
  bool PublishHeldFiles();
  bool SyncDirectories(const std::vector<std::string>& directories);
  bool CommitUnit(const std::optional<FileIdentity>& taken, bool closing);
  bool FinishCommit(bool syncJournalDirectory);
  bool SyncWritten(const std::vector<std::string>& files, bool wholeFileSystem);
  bool SyncFileSystemsOf(const std::vector<std::string>& directories);
  void ForgetPending();
  void RemoveCreated(std::size_t from);
  bool MayChangeDirectoryOf(const std::string& path);
  bool RemoveNamed(const std::string& path, std::optional<FileIdentity> identity);
  bool IsCreated(const std::string& path) const;

  std::vector<std::unique_ptr<HeldFile>> files_;  // oldest first
  std::vector<std::string> failures_;
  std::vector<std::string> earlyFailures_;  // from evictions, until the next Flush()
  UndoJournal journal_;
  std::vector<PendingAppend> heldAppends_;               // until the next Flush() or Rollback()
  std::vector<PendingPatch> heldPatches_;                // likewise
  std::vector<PendingName> names_;                       // written, not yet committed
  std::vector<std::string> unsynced_;                    // written in place, not yet synced
  std::vector<FileIdentity> removals_;                   // to remove after the commit
  std::unordered_set<std::string> pendingPaths_;         // the paths of names_
  std::unordered_set<std::string> removingPaths_;        // the paths of removals_
  std::unordered_set<std::string> writableDirectories_;  // checked in this unit
  std::vector<std::string> failedAppends_;
  // Directories whose renames and removals the last commit made: synced by
  // the next one (its syncfs, or an fsync each) before its journal drops them.
  std::vector<std::string> doneDirectories_;
  std::vector<std::string> doneFiles_;  // appended to by the last commit, unsynced
  std::vector<std::string> created_;    // written under their names, not yet committed
  // The paths of created_, indexed when first asked for: the first
  // createdIndexed_ of them are in the set.
  mutable std::unordered_set<std::string> createdPaths_;
  mutable std::size_t createdIndexed_ = 0;
  std::vector<std::string> createdDirectories_;  // of created_ (those removed may stay)
  // Files to write under their names, waiting for their group to be full
  // (after created_ in the order of the unit), and the size of a group
  // (0: each is written at once).
  std::vector<NewFileBytes> waiting_;
  std::size_t groupSize_ = 0;
  std::uint64_t appendsMade_ = 0;
  std::uint64_t commitsMade_ = 0;
  int depth_ = 0;
};

/// The bounds of a group of inputs committed as one unit of work (rmail
/// jobs, stored netmails): whichever is reached first.
struct GroupBounds {
  int inputs = 1000;
  std::int64_t inputBytes = std::int64_t{64} << 20;  // of the input files taken
  std::chrono::milliseconds time{2000};
};

/// A group of inputs being gathered into one unit.
class InputGroup {
 public:
  /// Counts one input more, of `inputBytes`; true when the group is full.
  bool Full(const GroupBounds& bounds, std::int64_t inputBytes) {
    ++inputs_;
    bytes_ += inputBytes;
    return inputs_ >= bounds.inputs || bytes_ >= bounds.inputBytes ||
           std::chrono::steady_clock::now() - start_ >= bounds.time;
  }
  /// A new group begins (after a commit).
  void Restart() { *this = InputGroup(); }

 private:
  int inputs_ = 0;
  std::int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// While it lives, the files a unit writes under their names
/// (DeferredSyncSet::WriteUnannounced) are written in groups of `size`:
/// one journal append names a group's files before they are made. For a
/// unit whose work may be given up whole when one of them fails (a packet,
/// whose messages then go one by one).
class GroupedNewFiles {
 public:
  static constexpr std::size_t kGroupSize = 128;
  explicit GroupedNewFiles(DeferredSyncSet& set, std::size_t size = kGroupSize) : set_(set) {
    set_.groupSize_ = size;
  }
  GroupedNewFiles(const GroupedNewFiles&) = delete;
  GroupedNewFiles& operator=(const GroupedNewFiles&) = delete;
  /// The files still waiting are written (at the latest by the commit).
  ~GroupedNewFiles() {
    (void)set_.WriteWaitingFiles();
    set_.groupSize_ = 0;
  }

 private:
  DeferredSyncSet& set_;
};

/// Switches the set to deferring for the scope (scopes nest).
class DeferredSyncScope {
 public:
  explicit DeferredSyncScope(DeferredSyncSet& set) : set_(set) { ++set_.depth_; }
  DeferredSyncScope(const DeferredSyncScope&) = delete;
  DeferredSyncScope& operator=(const DeferredSyncScope&) = delete;
  ~DeferredSyncScope() { --set_.depth_; }

 private:
  DeferredSyncSet& set_;
};

}  // namespace kelpie
