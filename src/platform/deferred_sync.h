// Deferred durability: the files written while one input is worked on are
// made durable together, once, just before that input is removed, instead
// of with an fsync for every write.
//
// A DeferredSyncSet is the run's set of files written in deferred mode, each
// held open across the writes and known by its path. A writer that finds
// the set deferring (Deferring(), switched on for a piece of work by a
// DeferredSyncScope) takes its file from the set, or adds it, and writes
// without syncing. Flush() makes every file durable (DeferredFile::Flush:
// its fsync, and any second step the file's format needs to show what the
// fsync made safe), then fsyncs once each directory in which a file got a
// new name. The input may be removed only once Flush() returned true.
//
// A file whose flush fails is put back as it was at its last flush and
// leaves the set; Flush() then returns false and the caller keeps its
// input. A caller that keeps its input for another reason calls Rollback()
// instead of Flush(): every held file is put back as it was at its last
// flush, so the kept input leaves nothing behind to come twice. The set holds at most kMaxHeldFiles
// files: adding one more flushes and closes the file held longest, and a failure of that early
// flush is reported by the next Flush().
//
// With a journal (StartJournal(), platform/undo_journal.h) the set also
// records how each file was before its first change since the last flush:
// a writer calls WillChange() before it opens, creates or appends to a file
// for the input, and Add() files only after that. A Flush() that succeeds
// commits the journal, naming the input taken; Rollback() puts every
// recorded file back, also those flushed early or made whole at once; and
// the start of the next run does the same for a run that was killed. What
// a killed input wrote is then gone when the input is worked on again, and
// an input taken before the kill is not worked on a second time.
//
// Without a journal (the tests of single writers), a kill before Flush()
// leaves each file as its writer left it between two writes (at worst
// with the last write cut short): each writer keeps its file in a form
// whose repair at the start of the next run cuts it back to its last whole
// piece.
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

#include "platform/undo_journal.h"

namespace kelpie {
class AtomicFile;
}

namespace kelpie {

/// What DeferredFile::Publish() did.
enum class PublishStep { kNone, kWritten, kFailed };

/// One file of the set.
class DeferredFile {
 public:
  virtual ~DeferredFile() = default;
  /// What the file calls before each write: the set makes the journal's
  /// records durable there, once, before the first write to a recorded
  /// file since the last commit. A write is not made when it returns false.
  virtual void SetBeforeWrite(std::function<bool()> hook) { beforeWrite_ = std::move(hook); }
  virtual const std::string& path() const = 0;
  /// Makes durable what was written since the last flush, at once (a file
  /// leaving the set before a commit): WriteOut(), a sync, Publish() and
  /// its sync, Synced(). On failure the file is put back as it was at its
  /// last flush and false is returned (errno in error()).
  [[nodiscard]] virtual bool Flush() = 0;
  /// The commit's first step: writes out what was gathered, without a
  /// sync. On failure the file is put back as for Flush().
  [[nodiscard]] virtual bool WriteOut() = 0;
  /// True when bytes written since the last flush wait for a sync.
  virtual bool HasUnsynced() const = 0;
  /// The commit's second step, once what WriteOut() wrote is durable: what
  /// the file's format shows only then (an echomail packet's first message
  /// type over its old terminator). kWritten asks the set to sync the file
  /// again; on kFailed the file is back as at its last flush.
  virtual PublishStep Publish() { return PublishStep::kNone; }
  /// What was written is durable: the file's state at its last flush.
  virtual void Synced() = 0;
  /// Gives up what was written since the last flush: the file is put back
  /// as it was at its last flush (a file made since then is removed).
  virtual void Rollback() = 0;
  /// Where the bytes are written: path(), or the temporary name of a file
  /// made in this unit.
  virtual const std::string& dataPath() const { return path(); }
  /// A file made in this unit, written under its temporary name: the name
  /// it takes at the commit. None for a file that had its name.
  virtual std::optional<PendingName> WaitingName() const { return std::nullopt; }
  /// The commit gave the file its name. False when it can't go on (the set
  /// then closes it).
  virtual bool Named() { return true; }
  /// The errno of the last failure, 0 when none.
  virtual int error() const = 0;

 protected:
  bool BeforeWrite() const { return !beforeWrite_ || beforeWrite_(); }

 private:
  std::function<bool()> beforeWrite_;
};

/// A file appended to in deferred mode. Appends are gathered and go out in
/// writes of about kWriteBlock bytes at the end of the file, the rest at
/// Flush(), which then fsyncs. When a write or the fsync fails the file is
/// cut back to its length at the last flush (a file this handle created and
/// never flushed is removed): the appends since then are all given up, and
/// Append() and Flush() report the failure from then until that Flush().
/// A file left by a kill ends with whole appends, except perhaps the last.
class DeferredAppendFile final : public DeferredFile {
 public:
  DeferredAppendFile() = default;
  DeferredAppendFile(const DeferredAppendFile&) = delete;
  DeferredAppendFile& operator=(const DeferredAppendFile&) = delete;
  ~DeferredAppendFile() override;

  /// Opens the regular file for appending after its last byte; a file
  /// missing is created by the first write. False on failure (error()).
  bool Open(const std::string& path);
  /// Bytes gathered before they are written out.
  static constexpr std::size_t kWriteBlock = 1 << 18;

  /// Takes the bytes; false (error()) when they, or earlier ones since the
  /// last flush, could not be written.
  [[nodiscard]] bool Append(std::string_view bytes);
  [[nodiscard]] bool Flush() override;
  [[nodiscard]] bool WriteOut() override;
  bool HasUnsynced() const override { return written_ != flushedLength_ || WaitingName(); }
  void Synced() override;
  void Rollback() override;
  const std::string& dataPath() const override { return dataPath_; }
  std::optional<PendingName> WaitingName() const override;
  bool Named() override;
  const std::string& path() const override { return path_; }
  int error() const override { return error_; }
  /// The file's length with the bytes taken and not yet written.
  std::int64_t length() const { return written_ + static_cast<std::int64_t>(gathered_.size()); }

 private:
  bool Create();
  bool WriteGathered();
  void GiveUpSinceFlush(int error);

  std::string path_;
  int fd_ = -1;
  std::string gathered_;      // taken, not yet written
  std::int64_t written_ = 0;  // the length of the file on disk
  bool failed_ = false;       // a write failed since the last flush
  std::int64_t flushedLength_ = 0;
  std::string dataPath_;  // path_, or its temporary name while waiting_
  bool waiting_ = false;  // made under its temporary name, not yet named
  int error_ = 0;
};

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
  std::string path;
  std::string_view bytes;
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
  /// A name taken meanwhile is never written over. -1 when all were
  /// written, else the index of the one that failed (errno set; none of
  /// them is left).
  [[nodiscard]] int WriteUnannounced(const std::vector<NewFile>& files);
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
    return pendingPaths_.contains(path) || createdPaths_.contains(path);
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
    return names_.size() + unsynced_.size() + removals_.size() + created_.size();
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
  DeferredFile* Find(const std::string& path) const;
  /// Adds an open file (flushing and closing the one held longest when the
  /// set is full) and returns it.
  DeferredFile& Add(std::unique_ptr<DeferredFile> file);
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
            created_.size()};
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
  bool FlushOne(DeferredFile& file);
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

  std::vector<std::unique_ptr<DeferredFile>> files_;  // oldest first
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
  std::vector<std::string> doneFiles_;            // appended to by the last commit, unsynced
  std::vector<std::string> created_;              // written under their names, not yet committed
  std::unordered_set<std::string> createdPaths_;  // the paths of created_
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
