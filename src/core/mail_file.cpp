#include "core/mail_file.h"

#include "platform/fs.h"

namespace kelpie {

MailFile ReadMailFile(const std::string& path) {
  MailFile mail;
  mail.path = path;
  FileBytes read = ReadFileBytes(path);
  mail.readable = read.status == FileBytes::kRead;
  mail.bytes = std::move(read.bytes);
  return mail;
}

}  // namespace kelpie
