// Opening and reading files: the opener of the files the gateway reads as
// its own (the configuration, the state files, an inbound packet) only when
// they are regular files of a bounded size, and the one reader of a whole
// file (ReadWholeFile), bounded, with the same checks by default.
//
// A FIFO put where a state file belongs would make a plain open wait for a
// writer for ever, and a link to /dev/zero would read for ever: the file is
// opened without waiting (O_NONBLOCK), checked with fstat on the open
// descriptor, and refused unless it is a regular file of at most `limit`
// bytes. Nothing is changed on disk by any call here.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "platform/descriptor.h"
#include "platform/file.h"

namespace kelpie {

class DescriptorBatch;

enum class RegularFileStatus {
  kOpened,      // a regular file of at most the limit (with FileKinds::kAny
                // any file that opened); ReadWholeFile: read whole
  kMissing,     // no file of that name
  kNotRegular,  // a directory, a FIFO, a device, a socket (or, without
                // kFollow, a symbolic link)
  kTooLarge,    // a file larger than the limit (error EFBIG)
  kCannotOpen,  // any other failure to open (errno in `error`)
  kCannotRead,  // a read failed (errno in `error`; EISDIR for a directory read
                // with FileKinds::kAny)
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

enum class FileKinds {
  kRegularOnly,  // anything but a regular file is refused (kNotRegular)
  kAny,          // whatever opens, taken as it reads without a look at it:
                 // the null device, a pipe (the open waits for a writer; a
                 // short read ends it), a directory (its read fails)
};

/// How ReadWholeFile takes a file.
struct ReadRule {
  std::int64_t limit = INT64_MAX;  // a file of more bytes is kTooLarge
  LinkRule links = LinkRule::kFollow;
  FileKinds kinds = FileKinds::kRegularOnly;
  bool forUpdate = false;      // opened for writing too: a file the caller changes
                               // in place afterwards is refused when it cannot be
  Descriptor* keep = nullptr;  // ReadWholeFile: the descriptor the file was read
                               // through is kept open here when it was read whole
  /// Where the descriptor goes once the file is read, to be closed with
  /// others (null: closed at once; unused with `keep`).
  DescriptorBatch* closeLater = nullptr;
};

/// A file read whole by ReadWholeFile.
struct WholeFile {
  RegularFileStatus status = RegularFileStatus::kCannotOpen;
  std::string bytes;  // the whole file when read, else empty
  int error = 0;      // errno of the failure
  bool read() const { return status == RegularFileStatus::kOpened; }
};
/// Reads a whole file: one open, one fstat (none with FileKinds::kAny),
/// for a file smaller than the first read one read (a short read of a
/// regular file is its end), and one close (none with ReadRule::keep or
/// ReadRule::closeLater). A file that grows past `limit` while it is read
/// is kTooLarge too.
WholeFile ReadWholeFile(const std::string& path, const ReadRule& rule = {});

/// Why a file was not opened, for a log line: "is no regular file", "is
/// larger than N bytes", "cannot be opened: <reason>" (empty for kOpened and
/// kMissing).
std::string RegularFileProblem(RegularFileStatus status, std::int64_t limit, int error);

}  // namespace kelpie
