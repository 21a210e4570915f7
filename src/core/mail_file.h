// A mail file read once, whole, and handed along the mail road (job
// execution, delivery, conversion to netmail, bounces, queueing for UUCP),
// so that no stage opens or reads it again.
#pragma once

#include <string>

namespace kelpie {

struct MailFile {
  std::string path;       // where it lies, for log lines
  std::string bytes;      // the whole file when readable
  bool readable = false;  // false when it could not be read (bytes empty)
};

/// Reads the mail file at `path` whole, with one open.
MailFile ReadMailFile(const std::string& path);

}  // namespace kelpie
