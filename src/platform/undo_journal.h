// The undo journal of the files an input's work changes.
//
// The outputs of one input (a news file) are written without a sync for
// each write and made durable together once the input is done
// (platform/deferred_sync.h). A run killed before that point leaves some
// of the input's outputs on disk, and the input too, which the next run
// works on again: without more, everything the input had written before
// the kill would come a second time. The journal prevents that. Before a
// file is changed for the first time since the last commit, the journal
// records (durably) how the file was: its length and its last two bytes,
// or that it did not exist. When the input's outputs are durable, a commit
// records the files still held open at their new state, and names the
// input as taken. The run removes the input afterwards.
//
// At the start of the next run the journal puts every recorded file back
// as it was (cut to its length, its last two bytes written again, a file
// that did not exist removed): what the killed input wrote is gone, and
// the input is worked on again from its start. An input named as taken and
// still there, unchanged, was committed before the kill: it is removed
// without being worked on again.
//
// The journal file is replaced whole at every change (an AtomicFile), so
// it is always the state of one moment. Its lines, LF-ended:
//
//   kelpie undo journal 1
//   F <length> <two bytes as four hex digits, or "-"> <path>
//   N <path>                                        (did not exist)
//   T <device> <inode> <size> <mtime s> <mtime ns> <path>   (input taken)
//   A <offset> <bytes in hex> <check path in hex> <path>    (append to do)
//   M <n or r> <temporary path in hex> <path>     (name to give, n: new, r: replacing)
//   R <device> <inode> <size> <mtime s> <mtime ns> <path>   (input to remove)
//   P <offset> <bytes in hex> <path>                (bytes to write in place)
//
// A name to give is a file written whole under a temporary name in the
// unit of work that the commit closed (platform/deferred_sync.h): it takes
// its name right after the commit, and at the start of the next run when
// a kill came first (a temporary name already gone was named). An input to
// remove goes right after the commit, and at the start of the next run when
// it is still there unchanged. Both stay in the journal until the next
// commit, whose sync makes the renames and removals of the one before
// durable.
//
// An append to do is one that must not be seen before the commit, as the
// UUCP transport would take a job away at once: the send lines of a
// command file. The commit holds them, and they are appended right after
// it; a run stopped before they were is made to append them at its start,
// unless they are there already (at the offset the file had at the
// commit, or anywhere in it) or their check file is gone (the transport
// took the job away, so the lines were there).
//
// Bytes to write in place are a change inside a file that must not be made
// before the commit (the Sent attribute of a stored message whose mail the
// commit holds): written right after the names and appends, and again at
// the start of the next run when a kill came first (writing them twice
// changes nothing). A file gone or shorter is left alone.
//
// The path is the rest of the line. A journal that does not read this way
// (torn, damaged), that is no regular file, or that names a path outside
// the directories the run gives Start() (platform/confined_path.h: the
// directory holding it, links resolved, inside one of them, the file no
// link), or that gives a name to anything but a regular file, or over a
// directory, is a journal no run can trust: nothing of it is done, every line
// refused is reported, and it is moved aside to "<journal>.bad" for the
// sysop (or ".bad1" ... when that is taken).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/descriptor.h"

namespace kelpie {

/// What tells one file from another that later has the same name.
struct FileIdentity {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the open file `fd` known by `path`; none when it can't
/// be read.
std::optional<FileIdentity> IdentifyOpenFile(int fd, const std::string& path);
/// The identity of the file at `path`; none when there is none.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

/// How a recorded file was at the last commit.
struct RecordedFile {
  std::string path;
  bool existed = false;
  std::int64_t length = 0;
  std::string tail;  // its last bytes (at most two)
  bool operator==(const RecordedFile&) const = default;
};

/// Lines appended to a file of lines once the commit holds them.
struct PendingAppend {
  std::string path;
  std::string bytes;
  /// The file whose absence shows that the bytes were appended and taken.
  std::string checkPath;
  /// The file's length when the commit was written.
  std::int64_t offset = 0;
  bool operator==(const PendingAppend&) const = default;
};
/// Appends the bytes unless they are there already (see above): whole or
/// not at all, after cutting off a last line that has no line end. False
/// when the append failed.
[[nodiscard]] bool ApplyPendingAppend(const PendingAppend& append, bool sync = true);
/// Applies the appends in their order (those to one file that follow each
/// other, with the file as the commit left it, in one write); those that
/// failed stay in `appends`. False when one failed. Without `sync` the
/// appends are not fsynced (the next commit syncs them). Each file appended
/// to is added to `appended` (may be null).
[[nodiscard]] bool ApplyPendingAppends(std::vector<PendingAppend>& appends, bool sync = true,
                                       std::vector<std::string>* appended = nullptr);

/// Bytes written in place once the commit holds them.
struct PendingPatch {
  PendingPatch() = default;
  PendingPatch(std::string path, std::int64_t offset, std::string bytes,
               std::shared_ptr<Descriptor> descriptor = nullptr)
      : path(std::move(path)),
        offset(offset),
        bytes(std::move(bytes)),
        descriptor(std::move(descriptor)) {}
  std::string path;
  std::int64_t offset = 0;
  std::string bytes;
  /// The file open for writing, kept from when its holder read it whole
  /// (the bytes fall inside it): they are written through it, with no open
  /// or look at the file. Never in the journal's file; the journal lets it
  /// go once the commit's writes in place are made, and a write that is
  /// made again later goes by the path.
  std::shared_ptr<Descriptor> descriptor;
  bool operator==(const PendingPatch& other) const {
    return path == other.path && offset == other.offset && bytes == other.bytes;
  }
};
/// Writes the bytes at their offset of the file (never making it longer;
/// a file gone is left alone), fsynced with `sync`. False when it failed.
[[nodiscard]] bool ApplyPendingPatch(const PendingPatch& patch, bool sync);

/// A file written under a temporary name that takes its name at the commit.
struct PendingName {
  std::string temporary;
  std::string path;
  bool replace = false;  // the name may exist and is replaced
  bool operator==(const PendingName&) const = default;
};
/// Gives the temporary file its name (unless it is gone: named already).
/// False (errno set) when the rename failed, EEXIST for a new name taken.
[[nodiscard]] bool ApplyPendingName(const PendingName& name);

/// The contents of a journal file.
struct JournalContents {
  std::vector<RecordedFile> files;
  std::vector<FileIdentity> taken;
  std::vector<PendingAppend> appends;
  std::vector<PendingName> names;
  std::vector<FileIdentity> removals;
  std::vector<PendingPatch> patches;
};
/// What one commit adds to the journal.
struct JournalCommit {
  /// Files still being written: recorded as they are now.
  std::vector<std::string> held = {};
  /// Files still being written under a temporary name, made in the unit:
  /// they take their names first after the commit, and are recorded under
  /// them as their temporary files are now.
  std::vector<PendingName> heldNew = {};
  /// The input whose work it was, named taken.
  std::optional<FileIdentity> taken = {};
  /// Lines to append once the commit holds them (their offsets are read by
  /// the commit).
  std::vector<PendingAppend> appends = {};
  /// Files written under temporary names that take their names after it.
  std::vector<PendingName> names = {};
  /// Inputs the caller removes after it.
  std::vector<FileIdentity> removals = {};
  /// Bytes written in place after the names and appends.
  std::vector<PendingPatch> patches = {};
};

enum class JournalStep { kPrepared, kUnchanged, kFailed };

/// Bytes as the journal writes them: two lower-case hex digits each.
std::string HexOf(const std::string& bytes);
/// Reads journal text; none when it is not a journal.
std::optional<JournalContents> ParseJournal(const std::string& text);
/// The journal text of `contents` (none when a path can't be written on a
/// line: it holds a line end).
std::optional<std::string> FormatJournal(const JournalContents& contents);

class UndoJournal {
 public:
  /// Opens the journal at `path` (kept there for the run) and undoes what
  /// it records: each line of `report` tells what was put back or taken.
  /// False when the journal can't be read or the undo failed (report says
  /// why); the journal then stays as it was. With `directories`, every path
  /// a line acts on must lie inside one of them; a journal that cannot be
  /// trusted (see above) is moved aside, nothing of it is done, and the
  /// result is false.
  bool Start(const std::string& path, std::vector<std::string>& report,
             const std::vector<std::string>& directories = {});
  bool IsStarted() const { return !path_.empty(); }

  /// Records how the files are now, unless recorded since the last commit:
  /// in memory, until SaveRecords(). False (nothing recorded) when a file
  /// can't be read: the caller must not change the files then.
  [[nodiscard]] bool Record(const std::vector<std::string>& paths);
  /// Makes the records durable (the journal written whole with them), when
  /// some are not yet: done once before the first write to a recorded file
  /// since the last commit. False when the journal can't be written: the
  /// caller must not change the files then.
  [[nodiscard]] bool SaveRecords();
  /// Records files the unit is about to make under their own names, files
  /// no reader takes before the commit (the data and execute files of a
  /// UUCP job, which the transport takes only through the send line the
  /// commit appends): each as a file that did not exist ("N"), so that the
  /// next start after a kill removes it; the commit drops the records. The
  /// lines are appended to the journal file in one write, without a sync
  /// (a power loss that loses them can leave such a file behind: one that
  /// is never sent, no mail lost or doubled). The caller removes the files
  /// of a unit it gives up. False (nothing recorded) when the journal
  /// can't be written: the caller must not make the files then.
  [[nodiscard]] bool RecordCreated(const std::vector<std::string>& paths);
  /// Drops the record of a file RecordCreated named that was not made (its
  /// name was taken by another file meanwhile), and saves the journal.
  [[nodiscard]] bool ForgetCreated(const std::string& path);
  bool IsRecorded(const std::string& path) const;
  /// A commit in two steps, for the caller to sync its work between them.
  /// Prepare() writes the journal's new state under its temporary name:
  /// fsynced with `syncFile`, else the caller syncs the file system that
  /// holds it (with the rest of the unit's work) before Finish(). The
  /// names and removals of the commit before, and its appends, leave the
  /// journal now: the caller syncs what they did with the same sync.
  /// kUnchanged when the commit adds nothing (no held file changed, nothing
  /// else to record): nothing is written and Finish() is not called.
  /// kFailed (errno set) when the journal can't be written: it then still
  /// holds the last commit's state.
  [[nodiscard]] JournalStep Prepare(JournalCommit commit, bool syncFile);
  /// The prepared journal takes its name and its directory is fsynced: the
  /// commit holds. Then the temporary files take their names and the
  /// appends are made, in that order, without a sync of their own: they
  /// stay in the journal until the next commit syncs them. False (errno
  /// set) when the journal could not take its name (the last commit's state
  /// stays). `unfinished` tells that a name or an append failed: it stays
  /// to do, at the next commit or start.
  /// Without `syncDirectory` the journal's directory is not fsynced: for a
  /// commit whose names only replace files written whole and synced (the
  /// state files at the end of a run), which may take their names in any
  /// order, the caller syncs the directory after them.
  [[nodiscard]] bool Finish(bool& unfinished, bool syncDirectory = true);
  /// True when the commit would add nothing: no held file changed since it
  /// was recorded, no other file recorded, nothing else to record.
  bool IsUnchangedBy(const JournalCommit& commit) const;
  /// Gives up a prepared commit (its temporary journal is removed).
  void Abandon();
  /// Prepare (with its own sync) and Finish in one; a commit that adds
  /// nothing is written all the same.
  [[nodiscard]] bool Commit(JournalCommit commit, bool* unfinished = nullptr);
  /// The files the appends of the last Finish() went to: the next commit
  /// syncs them.
  const std::vector<std::string>& appendedFiles() const { return appendedFiles_; }
  /// The end of a run: the journal is left holding only the inputs taken
  /// and still there, or removed when none are; without a sync, as a
  /// journal a power loss brings back holds only steps that are done (the
  /// caller synced them), and doing them again changes nothing. False when
  /// it could not be written.
  [[nodiscard]] bool Close();
  const std::string& path() const { return path_; }
  /// Puts every recorded file back as it was at the last commit. False
  /// when a file could not be put back (`report` says which).
  bool Undo(std::vector<std::string>& report);
  /// Drops the record of `path` (its state is committed and another writer
  /// takes it over). False when the journal can't be written.
  [[nodiscard]] bool Release(const std::string& path);

  /// True when the input `identity` was taken by a commit; true once a run
  /// (the mark stays in the journal until the input is gone).
  bool TakeTakenMark(const FileIdentity& identity);

  const JournalContents& contents() const { return contents_; }

 private:
  bool Save();
  std::optional<std::string> Text() const;
  bool AppendLines(const std::string& lines);
  void DropGoneTakenInputs();
  void GiveNamesAndAppend(bool syncAppends, bool& unfinished);

  std::string path_;
  JournalContents contents_;
  std::vector<FileIdentity> marksGiven_;  // taken marks given by TakeTakenMark
  // The names and appends of the journal still to do (those done leave it
  // at the next commit).
  std::vector<PendingName> namesLeft_;
  std::vector<PendingAppend> appendsLeft_;
  std::vector<PendingPatch> patchesLeft_;
  std::vector<std::string> appendedFiles_;
  // The state Prepare() wrote under the temporary name, until Finish().
  std::optional<JournalContents> prepared_;
  // How many of contents_.files the journal file holds (those after them
  // are recorded in memory only, and their files not yet changed).
  std::size_t savedRecords_ = 0;
  bool preparedSynced_ = false;
  // The files RecordCreated named since the last commit ("N" lines after
  // the contents).
  std::vector<std::string> created_;
  // The journal file held open for RecordCreated's appends, while it is
  // the one Save() or Finish() last wrote, and its length.
  Descriptor append_;
  std::int64_t appendLength_ = 0;
};

/// Puts one recorded file back; false (with `report`) when that failed.
bool PutBack(const RecordedFile& file, std::vector<std::string>& report);

}  // namespace kelpie
