#include "platform/append_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      fd_(other.fd_),
      oldLength_(other.oldLength_),
      oldTail_(std::move(other.oldTail_)),
      created_(other.created_),
      writeError_(other.writeError_),
      error_(other.error_) {
  other.fd_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    fd_ = other.fd_;
    oldLength_ = other.oldLength_;
    oldTail_ = std::move(other.oldTail_);
    created_ = other.created_;
    writeError_ = other.writeError_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

bool AppendFile::Open(const std::string& path) { return OpenAt(path, 0, false); }

bool AppendFile::OpenOverTail(const std::string& path, std::size_t tailSize) {
  return OpenAt(path, tailSize, false);
}

bool AppendFile::OpenLines(const std::string& path) { return OpenAt(path, 0, true); }

bool AppendFile::OpenAt(const std::string& path, std::size_t tailSize, bool wholeLines) {
  Abandon();
  error_ = 0;
  writeError_ = 0;
  created_ = false;
  oldTail_.clear();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && tailSize == 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd >= 0;
  }
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  auto fail = [&](int error) {
    error_ = error;
    ::close(fd);
    if (created_) ::unlink(path.c_str());
    created_ = false;
    return false;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  std::int64_t length = static_cast<std::int64_t>(st.st_size);
  if (wholeLines && length > 0) {
    std::int64_t whole = 0;
    if (!LengthOfWholeLines(fd, length, whole)) return fail(errno != 0 ? errno : EIO);
    if (whole != length) {
      // Half a line from a killed run: it goes, so the next line is whole.
      if (::ftruncate(fd, static_cast<off_t>(whole)) != 0) return fail(errno);
      length = whole;
    }
  }
  if (length < static_cast<std::int64_t>(tailSize)) return fail(EINVAL);
  if (tailSize > 0) {
    oldTail_.resize(tailSize);
    if (::pread(fd, oldTail_.data(), tailSize,
                static_cast<off_t>(length - static_cast<std::int64_t>(tailSize))) !=
        static_cast<ssize_t>(tailSize))
      return fail(errno != 0 ? errno : EIO);
  }
  if (::lseek(fd, static_cast<off_t>(length - static_cast<std::int64_t>(tailSize)), SEEK_SET) < 0)
    return fail(errno);
  file_ = OpenDescriptorStream(fd);
  if (!file_) return fail(errno);
  path_ = path;
  fd_ = fd;
  oldLength_ = length;
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  return WriteToStream(file_.get(), bytes, writeError_);
}

bool AppendFile::Commit() { return Finish(true); }

bool AppendFile::CommitUnsynced() { return Finish(false); }

bool AppendFile::Finish(bool sync) {
  if (!file_) return false;
  int error = 0;
  bool written = sync ? FlushAndSync(file_.get(), fd_, writeError_, error)
                      : writeError_ == 0 && std::fflush(file_.get()) == 0;
  if (!written) {
    if (!sync) error = writeError_ != 0 ? writeError_ : (errno != 0 ? errno : EIO);
    Abandon();
    error_ = error;
    return false;
  }
  std::FILE* raw = file_.release();
  fd_ = -1;
  bool closed = std::fclose(raw) == 0;
  // A new file's name is made durable with its directory (by the next
  // commit's sync when unsynced).
  if (closed && created_ && sync) (void)SyncDirectoryOf(path_);
  if (!closed) error_ = errno;
  Reset();
  return closed;
}

void AppendFile::Abandon() {
  if (!file_) return;
  // What stdio still holds is thrown away, never written; then the file is
  // put back as it was.
  std::FILE* raw = file_.release();
  __fpurge(raw);
  if (created_) {
    ::unlink(path_.c_str());
  } else {
    if (!oldTail_.empty())
      (void)!::pwrite(fd_, oldTail_.data(), oldTail_.size(),
                      static_cast<off_t>(oldLength_ - static_cast<std::int64_t>(oldTail_.size())));
    (void)!::ftruncate(fd_, static_cast<off_t>(oldLength_));
    (void)!::fsync(fd_);
  }
  std::fclose(raw);
  fd_ = -1;
  Reset();
}

void AppendFile::Reset() {
  path_.clear();
  oldTail_.clear();
  oldLength_ = 0;
  created_ = false;
  writeError_ = 0;
}

std::string AppendFile::ErrorText() const {
  return error_ == 0 ? std::string("no error") : std::strerror(error_);
}

}  // namespace kelpie
