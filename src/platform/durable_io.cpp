#include "platform/durable_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/descriptor_batch.h"
#include "platform/fault_injection.h"

namespace kelpie {
namespace {

// The stream functions of OpenDescriptorStream; the cookie is the
// stream's descriptor and where it goes when the stream is closed.
struct StreamDescriptor {
  int fd;
  DescriptorBatch* closeLater;
};

int CookieDescriptor(void* cookie) { return static_cast<StreamDescriptor*>(cookie)->fd; }

ssize_t CookieWrite(void* cookie, const char* buffer, size_t size) {
  // A short count marks the stream as failed; stdio never sees a partial
  // success as a whole one.
  if (!WriteAll(CookieDescriptor(cookie), std::string_view(buffer, size))) return 0;
  return static_cast<ssize_t>(size);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  off_t result = ::lseek(CookieDescriptor(cookie), static_cast<off_t>(*offset), whence);
  if (result < 0) return -1;
  *offset = static_cast<off64_t>(result);
  return 0;
}

int CookieClose(void* cookie) {
  std::unique_ptr<StreamDescriptor> stream(static_cast<StreamDescriptor*>(cookie));
  if (stream->closeLater == nullptr) return ::close(stream->fd);
  stream->closeLater->Add(stream->fd);
  return 0;
}

// Opens `path` for reading (with `flags` besides), gives the descriptor to
// `sync` and closes it; what `sync` returned, with the errno of its
// failure (or of the open).
template <typename Sync>
bool SyncOpened(const std::string& path, int flags, Sync sync) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  bool ok = sync(fd);
  int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncPath(const std::string& path) { return SyncOpened(path, 0, SyncFile); }

bool SyncFileSystemOf(const std::string& directory) {
  if (InjectFault(FaultKind::kFsync)) return false;
  return SyncOpened(directory, O_DIRECTORY, [](int fd) { return ::syncfs(fd) == 0; });
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (InjectFault(FaultKind::kWrite)) return false;
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool SyncFile(int fd) {
  if (InjectFault(FaultKind::kFsync)) return false;
  return ::fsync(fd) == 0;
}

bool SyncDirectoryOf(const std::string& path) {
  return SyncOpened(DirectoryOf(path), O_DIRECTORY, SyncFile);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (InjectFault(FaultKind::kRename)) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the flag: a hard link fails on an existing name
  // just as well; the temporary name goes once the link stands.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return false;
  // Nor hard links (a FAT spool): a test, then a plain rename. Only the
  // UUCP transport could slip a file in between, and it makes no names of
  // the gateway's own.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  if (InjectFault(FaultKind::kRename)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool WriteToStream(std::FILE* stream, std::string_view bytes, int& writeError) {
  if (stream == nullptr) return false;
  if (bytes.empty()) return true;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) return true;
  if (writeError == 0) writeError = errno != 0 ? errno : EIO;
  return false;
}

bool FlushAndSync(std::FILE* stream, int fd, int writeError, int& error) {
  if (writeError != 0) {
    error = writeError;
    return false;
  }
  errno = 0;
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    error = errno != 0 ? errno : EIO;
    return false;
  }
  if (!SyncFile(fd)) {
    error = errno;
    return false;
  }
  return true;
}

FileHandle OpenDescriptorStream(int fd, DescriptorBatch* closeLater) {
  cookie_io_functions_t functions{};
  functions.write = CookieWrite;
  functions.seek = CookieSeek;
  functions.close = CookieClose;
  auto cookie = std::make_unique<StreamDescriptor>(StreamDescriptor{fd, closeLater});
  FileHandle stream(::fopencookie(cookie.get(), "w", functions));
  if (stream) (void)cookie.release();  // the stream's close frees it
  // Large buffered writes: a mail or packet goes out in few system calls.
  if (stream) std::setvbuf(stream.get(), nullptr, _IOFBF, 65536);
  return stream;
}

}  // namespace kelpie
