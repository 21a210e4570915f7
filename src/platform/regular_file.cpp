#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelpie {

RegularFile OpenRegularFile(const std::string& path, std::int64_t limit, LinkRule links) {
  RegularFile result;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == LinkRule::kNoFollow) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    if (errno == ENOENT)
      result.status = RegularFileStatus::kMissing;
    else if (errno == ELOOP || errno == ENXIO)
      result.status = RegularFileStatus::kNotRegular;  // a link, or a FIFO's peer missing
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = RegularFileStatus::kNotRegular;
    ::close(fd);
    return result;
  }
  result.size = static_cast<std::int64_t>(st.st_size);
  if (result.size > limit) {
    result.status = RegularFileStatus::kTooLarge;
    ::close(fd);
    return result;
  }
  // A regular file never blocks; the stream reads it normally.
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  result.file = FileHandle(::fdopen(fd, "rb"));
  if (!result.file) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  result.status = RegularFileStatus::kOpened;
  return result;
}

RegularFileBytes ReadRegularFile(const std::string& path, std::int64_t limit, LinkRule links) {
  RegularFileBytes result;
  RegularFile opened = OpenRegularFile(path, limit, links);
  result.status = opened.status;
  result.error = opened.error;
  if (opened.status != RegularFileStatus::kOpened) return result;
  std::string& bytes = result.bytes;
  bytes.reserve(static_cast<std::size_t>(opened.size));
  char buffer[65536];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, opened.file.get());
    if (got == 0) break;
    if (static_cast<std::int64_t>(bytes.size() + got) > limit) {
      result.status = RegularFileStatus::kTooLarge;
      bytes.clear();
      return result;
    }
    bytes.append(buffer, got);
  }
  if (std::ferror(opened.file.get())) {
    result.status = RegularFileStatus::kCannotOpen;
    result.error = EIO;
    bytes.clear();
  }
  return result;
}

std::string RegularFileProblem(RegularFileStatus status, std::int64_t limit, int error) {
  switch (status) {
    case RegularFileStatus::kOpened:
    case RegularFileStatus::kMissing:
      return std::string();
    case RegularFileStatus::kNotRegular:
      return "is no regular file";
    case RegularFileStatus::kTooLarge:
      return "is larger than " + std::to_string(limit) + " bytes";
    case RegularFileStatus::kCannotOpen:
      break;
  }
  return std::string("cannot be read: ") + std::strerror(error != 0 ? error : EIO);
}

}  // namespace kelpie
