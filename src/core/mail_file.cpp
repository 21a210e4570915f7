/*
 * Fills a MailFile from one whole-file read, noting whether it succeeded before the bytes are
 * moved out of the result.
 */
#include "core/mail_file.h"

#include "platform/regular_file.h"

namespace kelpie {

MailFile ReadMailFile(const std::string& path, DescriptorBatch* closeLater) {
  MailFile mail;
  mail.path = path;
  WholeFile read = ReadWholeFile(path, {.kinds = FileKinds::kAny, .closeLater = closeLater});
  mail.readable = read.read();
  mail.bytes = std::move(read.bytes);
  return mail;
}

}  // namespace kelpie
