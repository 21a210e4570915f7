// A mail file read once, whole, and handed along the mail road (job
// execution, delivery, conversion to netmail, bounces, queueing for UUCP),
// so that no stage opens or reads it again.
#pragma once

#include <string>

namespace kelpie {

class DescriptorBatch;

struct MailFile {
  std::string path;       // where it lies, for log lines
  std::string bytes;      // the whole file when readable
  bool readable = false;  // false when it could not be read (bytes empty)
};

/// Reads the mail file at `path` whole, with one open; its descriptor goes
/// to `closeLater` when one is given (platform/descriptor_batch.h).
MailFile ReadMailFile(const std::string& path, DescriptorBatch* closeLater = nullptr);

}  // namespace kelpie
