// Output files that appear under their final name only when complete.
//
// An AtomicFile writes to the final name followed by ".tmp" in the same
// directory (a name no scanner of the gateway, the UUCP transport or the
// FidoNet processor looks for), and Commit() flushes, fsyncs, closes and
// renames it to the final name. A file that is not committed is removed by
// the destructor, so a failure never leaves a half-written file behind, and
// the final name never holds a partial file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelpie {

class AtomicFile {
 public:
  AtomicFile() = default;
  explicit AtomicFile(std::string finalPath) { Open(std::move(finalPath)); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();

  /// Creates the temporary file (replacing a stale one); false on failure.
  bool Open(std::string finalPath);
  bool IsOpen() const { return static_cast<bool>(file_); }
  /// The stream to write to (binary). Write errors are remembered by stdio
  /// and reported by Commit().
  std::FILE* stream() const { return file_.get(); }
  bool Write(std::string_view bytes);
  /// Flushes, fsyncs and closes, then renames to the final name. False when
  /// any write, the flush, the close or the rename failed: the temporary
  /// file is then removed and the final name is untouched.
  [[nodiscard]] bool Commit();
  /// Removes the temporary file; the final name is untouched.
  void Discard();
  const std::string& finalPath() const { return finalPath_; }
  const std::string& tempPath() const { return tempPath_; }

 private:
  std::string finalPath_;
  std::string tempPath_;
  FileHandle file_;
  bool failed_ = false;
};

}  // namespace kelpie
