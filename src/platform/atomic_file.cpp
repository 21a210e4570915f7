/*
 * Keeps a file's bytes under a temporary name until a rename can show them whole. Open() creates
 * the temporary, Write() feeds its stdio stream, and Commit(), CommitScratch() and HandOver() each
 * go through Close(), which settles write, flush and close errors before any name changes. A
 * non-empty tempPath_ marks a file this object must still remove: Discard() unlinks it, so each
 * step that renames, removes or gives the file away clears that string.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/durable_io.h"

namespace kelpie {

namespace {
constexpr std::string_view kTemporarySuffix = ".tmp";
}

std::string TemporaryNameOf(const std::string& finalPath) {
  return finalPath + std::string(kTemporarySuffix);
}

bool IsTemporaryName(std::string_view fileName) {
  // The name must be longer than the suffix: ".tmp" alone is no temporary name, "a.tmp" is.
  return fileName.size() > kTemporarySuffix.size() &&
         fileName.substr(fileName.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      file_(std::move(other.file_)),
      fd_(other.fd_),
      mode_(other.mode_),
      writeError_(other.writeError_),
      error_(other.error_) {
  // Cleared by hand because a moved-from string has no promised value: if the name stayed, other's
  // destructor would unlink the file this object now owns.
  other.tempPath_.clear();
  other.fd_ = -1;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    finalPath_ = std::move(other.finalPath_);
    tempPath_ = std::move(other.tempPath_);
    file_ = std::move(other.file_);
    fd_ = other.fd_;
    mode_ = other.mode_;
    writeError_ = other.writeError_;
    error_ = other.error_;
    other.tempPath_.clear();
    other.fd_ = -1;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(std::string finalPath, CommitMode mode, DescriptorBatch* closeLater) {
  Discard();
  finalPath_ = std::move(finalPath);
  mode_ = mode;
  writeError_ = 0;
  error_ = 0;
  std::string temp = TemporaryNameOf(finalPath_);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  file_ = OpenDescriptorStream(fd, closeLater);
  if (!file_) {
    error_ = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  fd_ = fd;
  // Set only now, so an Open() that fails with EEXIST leaves no name here and Discard() cannot
  // unlink a file this object did not make.
  tempPath_ = std::move(temp);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  return WriteToStream(file_.get(), bytes, writeError_);
}

bool AtomicFile::Close(Sync sync) {
  if (!file_) return false;
  int error = 0;
  bool ok = true;
  if (sync == Sync::kNow) {
    ok = FlushAndSync(file_.get(), fd_, writeError_, error);
  } else if (writeError_ != 0 || std::fflush(file_.get()) != 0 || std::ferror(file_.get())) {
    ok = false;
    error = writeError_ != 0 ? writeError_ : (errno != 0 ? errno : EIO);
  }
  std::FILE* raw = file_.release();
  fd_ = -1;
  // A failed file is thrown away: what stdio still holds is not written.
  if (!ok) __fpurge(raw);
  // The stream is closed even after a failure, but then the earlier error is the one kept.
  if (std::fclose(raw) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    error_ = error;
  }
  return ok;
}

bool AtomicFile::Rename() {
  bool renamed = mode_ == CommitMode::kReplace ? RenameReplacing(tempPath_, finalPath_)
                                               : RenameNoReplace(tempPath_, finalPath_);
  if (!renamed) {
    error_ = errno;
    ::unlink(tempPath_.c_str());
  }
  tempPath_.clear();
  return renamed;
}

bool AtomicFile::Commit() {
  if (!Close(Sync::kNow) || !Rename()) return false;
  // The file is whole under its final name; a directory that cannot be
  // synced leaves it so (the rename is done), and is not a failure of the
  // commit.
  (void)SyncDirectoryOf(finalPath_);
  return true;
}

// Close() clears tempPath_ when it fails, so the rename must not be tried after it.
bool AtomicFile::CommitScratch() { return Close(Sync::kNever) && Rename(); }

std::optional<std::string> AtomicFile::HandOver() {
  if (!Close(Sync::kNever)) return std::nullopt;
  std::string temporary = std::move(tempPath_);
  tempPath_.clear();
  return temporary;
}

void AtomicFile::Discard() {
  // Without the purge, closing the stream would first write its buffered bytes to a file about to
  // be removed.
  if (file_) __fpurge(file_.get());
  file_.reset();
  fd_ = -1;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

std::string AtomicFile::ErrorText() const {
  return error_ == 0 ? std::string("no error") : std::strerror(error_);
}

}  // namespace kelpie
