// Appends that are whole or not there at all.
//
// An AppendFile opens a file for appending (creating it when missing),
// remembers its old length, takes the new bytes, and Commit() writes them,
// fsyncs and closes. When any write, the flush or the fsync fails, or the
// append is abandoned (or never committed), the file is cut back to its
// old length, so no half line or half message is ever left for the next
// append to join; a file the append created is removed again.
//
// Two variants for the files that need them:
// - OpenOverTail(): the new bytes go over the last `tailSize` bytes of the
//   file (a packet's two-byte terminator, written again at the end of the
//   new bytes); a failed append puts those bytes back before cutting.
// - OpenLines(): a file of text lines whose last line lacks its line end
//   (half written when a run was killed) is first cut back to its last
//   whole line, so the new lines start on a line of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelpie {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  /// An append that was not committed is abandoned.
  ~AppendFile() { Abandon(); }

  /// Opens for appending after the last byte; false on failure (error()).
  bool Open(const std::string& path);
  /// Opens an existing file of at least `tailSize` bytes for writing over
  /// its last `tailSize` bytes.
  bool OpenOverTail(const std::string& path, std::size_t tailSize);
  /// Opens a text file of lines for appending, cutting off a last line
  /// that has no line end.
  bool OpenLines(const std::string& path);

  bool IsOpen() const { return static_cast<bool>(file_); }
  /// The stream to write to; errors are reported by Commit().
  std::FILE* stream() const { return file_.get(); }
  bool Write(std::string_view bytes);
  /// Flushes, fsyncs and closes. False when anything failed: the file is
  /// then back at its old length (and old tail).
  [[nodiscard]] bool Commit();
  /// Flushes and closes without an fsync: for the appends a unit's commit
  /// holds in its journal until the next commit syncs them. False as for
  /// Commit().
  [[nodiscard]] bool CommitUnsynced();
  /// Cuts the file back to what it was before the append and closes it.
  void Abandon();

  const std::string& path() const { return path_; }
  /// The length the file had when it was opened (after a half last line
  /// was cut off by OpenLines).
  std::int64_t oldLength() const { return oldLength_; }
  /// The errno of the last failure, 0 when none.
  int error() const { return error_; }
  std::string ErrorText() const;

 private:
  bool OpenAt(const std::string& path, std::size_t tailSize, bool wholeLines);
  bool Finish(bool sync);
  void Reset();

  std::string path_;
  FileHandle file_;
  int fd_ = -1;
  std::int64_t oldLength_ = 0;
  std::string oldTail_;  // the bytes the append writes over
  bool created_ = false;
  int writeError_ = 0;  // errno of the first failed write
  int error_ = 0;
};

}  // namespace kelpie
