// Opening files the gateway reads as its own (the configuration, the state
// files, the marks of an unfinished step, an inbound packet) only when they
// are regular files of a bounded size.
//
// A FIFO put where a state file belongs would make a plain open wait for a
// writer for ever, and a link to /dev/zero would read for ever: the file is
// opened without waiting (O_NONBLOCK), checked with fstat on the open
// descriptor, and refused unless it is a regular file of at most `limit`
// bytes. Nothing is changed on disk by any call here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace kelpie {

enum class RegularFileStatus {
  kOpened,      // a regular file of at most the limit
  kMissing,     // no file of that name
  kNotRegular,  // a directory, a FIFO, a device, a socket (or, without
                // kFollow, a symbolic link)
  kTooLarge,    // a regular file larger than the limit
  kCannotOpen,  // any other failure (errno in `error`)
};

enum class LinkRule {
  kFollow,    // a link to a regular file is that file
  kNoFollow,  // a link is refused (O_NOFOLLOW)
};

struct RegularFile {
  RegularFileStatus status = RegularFileStatus::kCannotOpen;
  FileHandle file;        // open for binary reading when kOpened
  std::int64_t size = 0;  // the size fstat gave
  int error = 0;
};

/// Opens `path` for reading when it is a regular file of at most `limit`
/// bytes.
RegularFile OpenRegularFile(const std::string& path, std::int64_t limit,
                            LinkRule links = LinkRule::kFollow);

/// A whole file read by ReadRegularFile.
struct RegularFileBytes {
  RegularFileStatus status = RegularFileStatus::kCannotOpen;
  std::string bytes;  // the file when kOpened
  int error = 0;
};
/// Reads a regular file of at most `limit` bytes whole; never more than
/// `limit` bytes are read, even from a file that grows meanwhile (it is
/// kTooLarge then).
RegularFileBytes ReadRegularFile(const std::string& path, std::int64_t limit,
                                 LinkRule links = LinkRule::kFollow);

/// Why a file was not opened, for a log line: "is no regular file", "is
/// larger than N bytes", "cannot be opened: <reason>" (empty for kOpened and
/// kMissing).
std::string RegularFileProblem(RegularFileStatus status, std::int64_t limit, int error);

}  // namespace kelpie
