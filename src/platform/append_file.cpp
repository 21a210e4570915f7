#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/durable_io.h"

namespace kelpie {
namespace {

// The length of the file up to and including its last line feed (0 when
// it has none).
bool LengthOfWholeLines(int fd, std::int64_t length, std::int64_t& whole) {
  std::vector<char> buffer(4096);
  std::int64_t end = length;
  while (end > 0) {
    std::int64_t start = end > static_cast<std::int64_t>(buffer.size())
                             ? end - static_cast<std::int64_t>(buffer.size())
                             : 0;
    std::size_t size = static_cast<std::size_t>(end - start);
    ssize_t got = ::pread(fd, buffer.data(), size, static_cast<off_t>(start));
    if (got != static_cast<ssize_t>(size)) return false;
    for (std::size_t i = size; i > 0; --i) {
      if (buffer[i - 1] == '\n') {
        whole = start + static_cast<std::int64_t>(i);
        return true;
      }
    }
    end = start;
  }
  whole = 0;
  return true;
}

}  // namespace

AppendFile::~AppendFile() { Abandon(); }

bool AppendFile::OpenAs(const std::string& path, bool wholeLines, bool held) {
  Abandon();
  error_ = 0;
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    error_ = errno;
    return false;
  }
  auto fail = [&](int error) {
    error_ = error;
    ::close(fd);
    return false;
  };
  std::int64_t length = 0;
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    length = static_cast<std::int64_t>(st.st_size);
    if (wholeLines && length > 0) {
      std::int64_t whole = 0;
      if (!LengthOfWholeLines(fd, length, whole)) return fail(errno != 0 ? errno : EIO);
      if (whole != length) {
        // Half a line from a killed run: it goes, so the next line is whole.
        if (::ftruncate(fd, static_cast<off_t>(whole)) != 0) return fail(errno);
        length = whole;
      }
    }
  }
  path_ = path;
  made_ = fd < 0;
  // A file missing is made under its temporary name when held, which it
  // keeps until a commit names it (Named()).
  waiting_ = made_ && held;
  dataPath_ = waiting_ ? TemporaryNameOf(path) : path;
  fd_ = fd;
  written_ = committedLength_ = length;
  gathered_.clear();
  failed_ = false;
  return true;
}

bool AppendFile::Append(std::string_view bytes) {
  if (!IsOpen()) {
    error_ = EBADF;
    return false;
  }
  if (failed_) return false;
  gathered_.append(bytes);
  return gathered_.size() < kWriteBlock || WriteGathered();
}

bool AppendFile::Create() {
  // (A temporary file of that name is one a commit names still: the write
  // fails until it has its name.)
  fd_ = ::open(dataPath_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool AppendFile::WriteGathered() {
  if (gathered_.empty()) return true;
  if (!BeforeWrite() || (fd_ < 0 && !Create()) || !WriteAll(fd_, gathered_)) {
    GiveUpSinceCommit(errno != 0 ? errno : EIO);
    return false;
  }
  written_ += static_cast<std::int64_t>(gathered_.size());
  gathered_.clear();
  return true;
}

void AppendFile::GiveUpSinceCommit(int error) {
  error_ = error;
  failed_ = true;
  gathered_.clear();
  if (made_ && committedLength_ == 0) {
    // Never committed: the file goes whole.
    if (fd_ >= 0) {
      (void)::unlink(dataPath_.c_str());
      ::close(fd_);
      fd_ = -1;
    }
  } else if (fd_ >= 0) {
    // (Also after a write cut short, which wrote bytes written_ never
    // counted.)
    (void)!::ftruncate(fd_, static_cast<off_t>(committedLength_));
    (void)!::fsync(fd_);
  }
  written_ = committedLength_;
}

bool AppendFile::WriteOut() {
  if (failed_) {
    failed_ = false;
    return false;
  }
  if (WriteGathered()) return true;
  failed_ = false;
  return false;
}

void AppendFile::Synced() { committedLength_ = written_; }

const std::string* AppendFile::WaitingName() const {
  return waiting_ && fd_ >= 0 ? &dataPath_ : nullptr;
}

bool AppendFile::Named() {
  waiting_ = false;
  dataPath_ = path_;
  return true;
}

bool AppendFile::Flush() {
  if (!IsOpen()) return true;
  if (!WriteOut()) return false;
  if (HasUnsynced() && !SyncFile(fd_)) {
    GiveUpSinceCommit(errno != 0 ? errno : EIO);
    failed_ = false;
    return false;
  }
  // A file waiting for its name takes it at once.
  if (WaitingName() != nullptr) {
    if (!RenameNoReplace(dataPath_, path_) || !SyncDirectoryOf(path_)) {
      GiveUpSinceCommit(errno != 0 ? errno : EIO);
      failed_ = false;
      return false;
    }
    (void)Named();
  }
  Synced();
  return true;
}

bool AppendFile::IsClean() const {
  return gathered_.empty() && written_ == committedLength_ && !failed_ && !WaitingName();
}

void AppendFile::Rollback() {
  if (!IsOpen() || IsClean()) return;
  GiveUpSinceCommit(0);
  failed_ = false;
}

bool AppendFile::Commit() { return Finish(true); }

bool AppendFile::CommitUnsynced() { return Finish(false); }

bool AppendFile::Finish(bool sync) {
  if (!IsOpen()) return false;
  // A file made under its name is there once it is written.
  bool madeNow = made_ && !waiting_ && committedLength_ == 0 && length() > 0;
  if (!(sync ? Flush() : WriteOut())) {
    Close();
    return false;
  }
  Synced();
  std::string path = path_;
  Close();
  // A new file's name is made durable with its directory (by the next
  // commit's sync when unsynced).
  if (madeNow && sync) (void)SyncDirectoryOf(path);
  return true;
}

void AppendFile::Abandon() {
  if (!IsOpen()) return;
  if (!IsClean()) GiveUpSinceCommit(0);
  Close();
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  dataPath_.clear();
  gathered_.clear();
  written_ = committedLength_ = 0;
  failed_ = made_ = waiting_ = false;
}

std::string AppendFile::ErrorText() const {
  return error_ == 0 ? std::string("no error") : std::strerror(error_);
}

}  // namespace kelpie
