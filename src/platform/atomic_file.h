// Output files that appear under their final name only when complete.
//
// An AtomicFile writes to a temporary name, the final name followed by
// ".tmp" in the same directory (a name no scanner of the gateway, the UUCP
// transport or the FidoNet processor looks for). The temporary file is
// created exclusively: it is never opened over an existing file, so a
// stale one left by a killed run makes Open() fail with EEXIST (the start
// of a run removes such files first). Commit() flushes, fsyncs and closes
// the file, renames it to the final name and fsyncs the directory.
//
// The rename never replaces a file it did not expect: a new file
// (CommitMode::kNewName, the default) is committed only when its final
// name is still free, and the commit fails with EEXIST otherwise.
// CommitMode::kReplace is for files whose job is to be replaced
// (kelpie.dat, a file rewritten in place).
//
// Two more ways to commit:
// - HandOver(): the file is closed without a sync and its temporary file
//   handed to the caller: a unit of work (DeferredSyncSet::Commit, in
//   platform/deferred_sync.h) syncs it with the rest of its work and gives
//   it its final name after its commit.
// - CommitScratch(): a scratch file that lives inside one run and is
//   never the only holder of work: closed and renamed, never synced.
//
// A file that is not committed is removed by the destructor, so a failure
// never leaves a half-written file behind, and the final name never holds
// a partial file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelpie {

class DescriptorBatch;

/// The temporary name of a file being written: the final name and ".tmp".
std::string TemporaryNameOf(const std::string& finalPath);
/// True when a file name (without its directory) is such a temporary name.
bool IsTemporaryName(std::string_view fileName);

enum class CommitMode {
  kNewName,  // the final name must not exist at commit
  kReplace,  // the final name is replaced when it exists
};

class AtomicFile {
 public:
  AtomicFile() = default;
  explicit AtomicFile(std::string finalPath, CommitMode mode = CommitMode::kNewName) {
    Open(std::move(finalPath), mode);
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();

  /// Creates the temporary file exclusively; false on failure (error()
  /// tells why: EEXIST for a stale temporary file). With `closeLater` its
  /// descriptor goes there when the file is closed (for a file handed over
  /// to a unit of work, whose commit syncs it: platform/descriptor_batch.h).
  bool Open(std::string finalPath, CommitMode mode = CommitMode::kNewName,
            DescriptorBatch* closeLater = nullptr);
  bool IsOpen() const { return static_cast<bool>(file_); }
  /// The stream to write to (binary). Write errors are remembered by stdio
  /// and reported by Commit().
  std::FILE* stream() const { return file_.get(); }
  bool Write(std::string_view bytes);
  /// Flushes, fsyncs and closes, then renames to the final name and fsyncs
  /// the directory. False when any write, the flush, the fsync, the close
  /// or the rename failed (or, for a new name, the final name exists): the
  /// temporary file is then removed and the final name is untouched.
  [[nodiscard]] bool Commit();
  /// Closes the whole file without a sync and hands its temporary file to
  /// the caller (this object no longer removes it). None when a write or
  /// the close failed: the temporary file is then removed.
  [[nodiscard]] std::optional<std::string> HandOver();
  /// Closes and renames without any sync (a scratch file).
  [[nodiscard]] bool CommitScratch();
  /// Removes the temporary file; the final name is untouched.
  void Discard();
  const std::string& finalPath() const { return finalPath_; }
  CommitMode mode() const { return mode_; }
  const std::string& tempPath() const { return tempPath_; }
  /// The errno of the last failure of Open() or Commit(), 0 when none.
  int error() const { return error_; }
  /// strerror of error(), for log lines.
  std::string ErrorText() const;

 private:
  std::string finalPath_;
  std::string tempPath_;
  FileHandle file_;
  int fd_ = -1;  // the descriptor under file_, for fsync
  CommitMode mode_ = CommitMode::kNewName;
  int writeError_ = 0;  // errno of the first failed write
  int error_ = 0;

  enum class Sync { kNow, kNever };
  bool Close(Sync sync);
  bool Rename();
};

}  // namespace kelpie
