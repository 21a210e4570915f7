// Appends that are whole or not there at all: the gateway's one append
// primitive, at once or held in a unit of work (platform/deferred_sync.h).
//
// An AppendFile opens a file for appending after its last byte, takes the
// new bytes (gathered, written out in blocks of kWriteBlock), and commits
// them: Commit() writes out what is gathered, fsyncs and closes. When a
// write or the fsync fails, or the append is abandoned (or destroyed
// without a commit), the file is cut back to its length at the last
// commit, so no half line or half message is ever left for the next append
// to join; a file the append made is removed again. A file missing at
// Open() is made by the first write.
//
// Held in a unit of work (OpenHeld, then the set's Add), the same file
// commits with the unit: the set writes it out (WriteOut), syncs it with
// the rest of the unit (one syncfs or an fsync each) and calls Synced();
// what is written and not yet committed is "held". A held file the unit
// makes is written under its temporary name ("NAME.tmp"), which no reader
// takes and the next start removes, and takes its name at the commit.
//
// OpenLines(): a file of text lines whose last line lacks its line end
// (half written when a run was killed) is first cut back to its last whole
// line, so the new lines start on a line of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

/// What HeldFile::Publish() did.
enum class PublishStep { kNone, kWritten, kFailed };

/// A file held in a unit of work: written out, synced and named by the
/// unit's commit, put back by its rollback.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  /// What the file calls before each write: the set makes the journal's
  /// records durable there, once, before the first write to a recorded
  /// file since the last commit. A write is not made when it returns false.
  virtual void SetBeforeWrite(std::function<bool()> hook) { beforeWrite_ = std::move(hook); }
  virtual const std::string& path() const = 0;
  /// Makes durable what was written since the last commit, at once (a file
  /// leaving the set before a commit): WriteOut(), a sync, Publish() and
  /// its sync, Synced(), and the name of a file made in the unit. On
  /// failure the file is put back as it was at its last commit and false
  /// is returned (errno in error()).
  [[nodiscard]] virtual bool Flush() = 0;
  /// The commit's first step: writes out what was gathered, without a
  /// sync. On failure the file is put back as for Flush().
  [[nodiscard]] virtual bool WriteOut() = 0;
  /// True when bytes written since the last commit wait for a sync.
  virtual bool HasUnsynced() const = 0;
  /// The commit's second step, once what WriteOut() wrote is durable: what
  /// the file's format shows only then (an echomail packet's first message
  /// type over its old terminator). kWritten asks the set to sync the file
  /// again; on kFailed the file is back as at its last commit.
  virtual PublishStep Publish() { return PublishStep::kNone; }
  /// What was written is durable: the file's state at its last commit.
  virtual void Synced() = 0;
  /// Gives up what was written since the last commit: the file is put back
  /// as it was then (a file made since then is removed).
  virtual void Rollback() = 0;
  /// Where the bytes are written: path(), or the temporary name of a file
  /// made in this unit.
  virtual const std::string& dataPath() const { return path(); }
  /// A file made in this unit, written under its temporary name: that
  /// temporary name, which takes path() at the commit. Null for a file that
  /// had its name.
  virtual const std::string* WaitingName() const { return nullptr; }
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

class AppendFile final : public HeldFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  /// An append that was not committed is abandoned.
  ~AppendFile() override;

  /// Bytes gathered before they are written out.
  static constexpr std::size_t kWriteBlock = 1 << 18;

  /// Opens the regular file for appending after its last byte; a file
  /// missing is made under its name by the first write. False on failure
  /// (error()).
  bool Open(const std::string& path) { return OpenAs(path, false, false); }
  /// Opens a text file of lines, cutting off a last line that has no line
  /// end.
  bool OpenLines(const std::string& path) { return OpenAs(path, true, false); }
  /// Opens a file to be held in a unit of work: a file missing is made
  /// under its temporary name and named by the commit.
  bool OpenHeld(const std::string& path) { return OpenAs(path, false, true); }

  bool IsOpen() const { return !path_.empty(); }
  /// Takes the bytes; false (error()) when they, or earlier ones since the
  /// last commit, could not be written: the file is then back at its last
  /// commit, and every append since is given up.
  [[nodiscard]] bool Append(std::string_view bytes);
  /// Writes out, fsyncs and closes (a new file's name is synced with its
  /// directory). False when anything failed: the file is then back at its
  /// length before.
  [[nodiscard]] bool Commit();
  /// Writes out and closes without an fsync: for the appends a unit's
  /// commit holds in its journal until the next commit syncs them. False as
  /// for Commit().
  [[nodiscard]] bool CommitUnsynced();
  /// Cuts the file back to what it was at its last commit and closes it.
  void Abandon();

  [[nodiscard]] bool Flush() override;
  [[nodiscard]] bool WriteOut() override;
  bool HasUnsynced() const override { return written_ != committedLength_ || WaitingName(); }
  void Synced() override;
  void Rollback() override;
  const std::string& dataPath() const override { return dataPath_; }
  const std::string* WaitingName() const override;
  bool Named() override;
  const std::string& path() const override { return path_; }
  int error() const override { return error_; }
  std::string ErrorText() const;
  /// The length the file had at its last commit (after a half last line
  /// was cut off by OpenLines).
  std::int64_t committedLength() const { return committedLength_; }
  /// The file's length with the bytes taken and not yet written.
  std::int64_t length() const { return written_ + static_cast<std::int64_t>(gathered_.size()); }

 private:
  bool OpenAs(const std::string& path, bool wholeLines, bool held);
  bool IsClean() const;  // nothing since the last commit
  bool Create();
  bool WriteGathered();
  void GiveUpSinceCommit(int error);
  bool Finish(bool sync);
  void Close();

  std::string path_;
  std::string dataPath_;  // path_, or its temporary name while waiting_
  int fd_ = -1;
  std::string gathered_;      // taken, not yet written
  std::int64_t written_ = 0;  // the length of the file on disk
  std::int64_t committedLength_ = 0;
  bool failed_ = false;   // a write failed since the last commit
  bool made_ = false;     // missing at Open(): made by this append
  bool waiting_ = false;  // made under its temporary name, not yet named
  int error_ = 0;
};

}  // namespace kelpie
