/*
 * Answers questions about paths and moves, copies, creates and cuts files through POSIX calls,
 * giving failure back as false or an empty optional. The queries call stat afresh each time, so
 * they follow symbolic links and keep no state. MoveFile tries a rename first and falls back on
 * CopyFile only across file systems; CopyFile writes through AtomicFile, with Commit as its last
 * step.
 */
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
    // A short read means the end or an error, and ferror after the loop tells which. A file of
    // exactly 65536 bytes takes a second read, which gives 0.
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
  // This errno is the failed rename's, so no other call may come between.
  if (errno != EXDEV) return false;
  if (!CopyFile(from, to, mode)) return false;
  // The copy is whole under its final name; only now may the source go.
  RemoveFile(from);
  return true;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 passes over a leading slash: "/a/b" gives "/a", then "/a/b" once find
    // returns npos.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty() && !IsDirectory(partial)) ::mkdir(partial.c_str(), 0777);
  }
  // The mkdir results are ignored, since another process may create a level first; only this final
  // test counts.
  return IsDirectory(path);
}

bool TruncateOpenFile(std::FILE* file, std::int64_t size) {
  if (file == nullptr || size < 0) return false;
  // Flushing comes first, as bytes still buffered would otherwise be written after the cut.
  bool flushed = std::fflush(file) == 0;
  return ::ftruncate(fileno(file), static_cast<off_t>(size)) == 0 && flushed;
}

}  // namespace kelpie
