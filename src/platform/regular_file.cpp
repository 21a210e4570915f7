#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/descriptor_batch.h"

namespace kelpie {
namespace {

// A file opened and checked by the rule: kOpened, or why not.
struct CheckedFile {
  Descriptor descriptor;
  RegularFileStatus status = RegularFileStatus::kCannotOpen;
  int error = 0;
  std::int64_t size = -1;  // the size fstat gave; -1 with FileKinds::kAny
};

void OpenChecked(const std::string& path, const ReadRule& rule, CheckedFile& file) {
  int flags = (rule.forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
  if (rule.kinds == FileKinds::kRegularOnly) flags |= O_NONBLOCK;
  if (rule.links == LinkRule::kNoFollow) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.error = errno;
    if (errno == ENOENT)
      file.status = RegularFileStatus::kMissing;
    else if (rule.kinds == FileKinds::kRegularOnly && (errno == ELOOP || errno == ENXIO))
      file.status = RegularFileStatus::kNotRegular;  // a link, or a FIFO's peer missing
    return;
  }
  file.descriptor = Descriptor(fd);
  // Any kind of file is taken as it reads, without a look at it.
  if (rule.kinds == FileKinds::kAny) {
    file.status = RegularFileStatus::kOpened;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    file.error = errno;
    return;
  }
  file.size = static_cast<std::int64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    file.status = RegularFileStatus::kNotRegular;
  } else if (file.size > rule.limit) {
    file.status = RegularFileStatus::kTooLarge;
    file.error = EFBIG;
  } else {
    file.status = RegularFileStatus::kOpened;
  }
}

// Reads the open file to its end into `result`, at most `limit` bytes.
void ReadToEnd(const CheckedFile& file, std::int64_t limit, WholeFile& result) {
  std::string& data = result.bytes;
  std::size_t used = 0;
  // A file of known size is read in one piece: its size and a byte more,
  // to see its end.
  std::size_t chunk = file.size >= 0 ? static_cast<std::size_t>(file.size) + 1 : 65536;
  if (file.size < 0) {
    // One of unknown size is read first into a block on the stack: a small
    // file costs its own bytes, not 64 KB of the string cleared for it.
    char block[65536];
    ssize_t got = -1;
    do {
      got = ::read(file.descriptor.get(), block, sizeof block);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      result.status = RegularFileStatus::kCannotRead;
      result.error = errno;
      return;
    }
    used = static_cast<std::size_t>(got);
    if (static_cast<std::uint64_t>(used) > static_cast<std::uint64_t>(limit)) {
      result.status = RegularFileStatus::kTooLarge;
      result.error = EFBIG;
      return;
    }
    data.assign(block, used);
    if (used < sizeof block) return;
    chunk *= 2;
  }
  for (;;) {
    data.resize(used + chunk);
    ssize_t got = ::read(file.descriptor.get(), data.data() + used, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.status = RegularFileStatus::kCannotRead;
      result.error = errno;
      break;
    }
    used += static_cast<std::size_t>(got);
    if (static_cast<std::uint64_t>(used) > static_cast<std::uint64_t>(limit)) {
      result.status = RegularFileStatus::kTooLarge;
      result.error = EFBIG;
      break;
    }
    // The files read here are regular files (or the null device), which
    // give less than asked only at their end: no read is made to see 0.
    if (static_cast<std::size_t>(got) < chunk) break;
    if (chunk < (std::size_t{1} << 24)) chunk *= 2;
  }
  if (result.status != RegularFileStatus::kOpened) {
    data.clear();
    return;
  }
  data.resize(used);
}

}  // namespace

RegularFile OpenRegularFile(const std::string& path, std::int64_t limit, LinkRule links) {
  RegularFile result;
  CheckedFile file;
  OpenChecked(path, ReadRule{.limit = limit, .links = links}, file);
  result.status = file.status;
  result.error = file.error;
  if (file.size >= 0) result.size = file.size;
  if (file.status != RegularFileStatus::kOpened) return result;
  // A regular file never blocks; the stream reads it normally.
  int fd = file.descriptor.get();
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  result.file = FileHandle(::fdopen(fd, "rb"));
  if (!result.file) {
    result.status = RegularFileStatus::kCannotOpen;
    result.error = errno;
    return result;
  }
  (void)file.descriptor.Release();
  return result;
}

WholeFile ReadWholeFile(const std::string& path, const ReadRule& rule) {
  WholeFile result;
  CheckedFile file;
  OpenChecked(path, rule, file);
  result.status = file.status;
  result.error = file.error;
  if (file.status == RegularFileStatus::kOpened) ReadToEnd(file, rule.limit, result);
  if (rule.keep != nullptr && result.read()) *rule.keep = std::move(file.descriptor);
  if (rule.closeLater != nullptr) rule.closeLater->Add(file.descriptor.Release());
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
    case RegularFileStatus::kCannotRead:
      break;
  }
  return std::string("cannot be read: ") + std::strerror(error != 0 ? error : EIO);
}

}  // namespace kelpie
