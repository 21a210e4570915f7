#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/durable_io.h"
#include "platform/file.h"

namespace kelpie {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::optional<std::int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::int64_t> FileModificationTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtime);
}

bool CopyFile(const std::string& from, const std::string& to, CommitMode mode) {
  FileHandle in = OpenFile(from, "rb");
  if (!in) return false;
  AtomicFile out(to, mode);
  if (!out.IsOpen()) return false;
  std::vector<char> buffer(65536);
  for (;;) {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0 && !out.Write(std::string_view(buffer.data(), got))) return false;
    if (got < buffer.size()) break;
  }
  if (std::ferror(in.get())) return false;
  return out.Commit();
}

bool MoveFile(const std::string& from, const std::string& to, CommitMode mode) {
  bool renamed =
      mode == CommitMode::kReplace ? RenameReplacing(from, to) : RenameNoReplace(from, to);
  if (renamed) {
    (void)SyncDirectoryOf(to);
    return true;
  }
  if (errno != EXDEV) return false;
  if (!CopyFile(from, to, mode)) return false;
  // The copy is whole under its final name; only now may the source go.
  RemoveFile(from);
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  FileHandle in = OpenFile(path, "rb");
  if (!in) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
    data.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(in.get())) return std::nullopt;
  return data;
}

FileBytes ReadFileBytes(const std::string& path, std::size_t limit) {
  FileBytes result;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  std::string& data = result.bytes;
  std::size_t used = 0;
  std::size_t chunk = 65536;
  result.status = FileBytes::kRead;
  for (;;) {
    data.resize(used + chunk);
    ssize_t got = ::read(fd, data.data() + used, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.status = FileBytes::kCannotRead;
      result.error = errno;
      break;
    }
    used += static_cast<std::size_t>(got);
    if (used > limit) {
      result.status = FileBytes::kTooLarge;
      result.error = EFBIG;
      break;
    }
    // The files read here are regular files (or the null device), which
    // give less than asked only at their end: no read is made to see 0.
    if (static_cast<std::size_t>(got) < chunk) break;
    if (chunk < (std::size_t{1} << 24)) chunk *= 2;
  }
  ::close(fd);
  if (result.status != FileBytes::kRead) {
    data.clear();
    return result;
  }
  data.resize(used);
  return result;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty() && !IsDirectory(partial)) ::mkdir(partial.c_str(), 0777);
  }
  return IsDirectory(path);
}

bool TruncateOpenFile(std::FILE* file, std::int64_t size) {
  if (file == nullptr || size < 0) return false;
  bool flushed = std::fflush(file) == 0;
  return ::ftruncate(fileno(file), static_cast<off_t>(size)) == 0 && flushed;
}

}  // namespace kelpie
