#include "fidonet_input/netmail_scan.h"

#include <cstdio>
#include <optional>

#include "core/gateway.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "fidonet_input/file_attach.h"
#include "fidonet_input/netmail_message.h"
#include "fidonet_input/netmail_to_rfc.h"
#include "fidonet_input/stored_message.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "rfc_input/mail_delivery.h"

namespace kelpie {

int MarkSent(Gateway& gateway, const std::string& messagePath) {
  if (gateway.settings.KillSent) {
    if (!RemoveFile(messagePath)) {
      gateway.log(0, "fido: fail(remove) %s", messagePath.c_str());
      return 1;
    }
    gateway.log(1, "fido: %s (KillSent)", messagePath.c_str());
    return 0;
  }
  // Only the Attribute word changes; the rest of the header and the text
  // stay byte for byte.
  switch (AddStoredMessageAttributes(messagePath, kAttributeSent)) {
    case AttributeUpdate::kDone:
      break;
    case AttributeUpdate::kOpenFailed:
      gateway.log(0, "fido: fail(open) %s", messagePath.c_str());
      return 1;
    case AttributeUpdate::kWriteFailed:
      gateway.log(0, "fido: fail(write) %s", messagePath.c_str());
      return 1;
  }
  gateway.log(1, "fido: %s (Sent)", messagePath.c_str());
  return 0;
}

int ScanNetmailDir(Gateway& gateway) {
  const Settings& settings = gateway.settings;
  gateway.log(1, "kelpie: scanning netmail dir %s", settings.NetmailDir.c_str());
  int result = 0;
  for (const DirEntry& entry : ListDirectory(settings.NetmailDir, "*.MSG")) {
    std::string mailPath = MakeUniqueFileName(gateway, settings.Tempdir, "mail", "rfc");
    std::string messagePath = Format("%s/%s", settings.NetmailDir.c_str(), entry.name.c_str());
    std::optional<NetmailMessage> message = ReadStoredNetmail(gateway, messagePath);
    NetmailConversion converted;
    if (message) converted = ConvertNetmail(gateway, *message, NetmailSource::kNetmailDirectory, mailPath);
    if (!converted.Written()) {
      result = 1;
      continue;
    }
    const std::string& attachPath = converted.attachedFile;
    result = DeliverMail(gateway, converted.bounceCode, converted.destination, converted.ccList, mailPath,
                         settings.Nodename);
    if (result == 0) {
      // The mail is queued: now the message is done, and an attached
      // file taken from Attachdir is no longer needed.
      (void)MarkSent(gateway, messagePath);
      if (!attachPath.empty()) RemoveAttachedFile(gateway, attachPath);
    } else {
      gateway.log(0, "fido: %s not delivered, kept for the next run", messagePath.c_str());
    }
    (void)RemoveFile(mailPath);
  }
  return result;
}

}  // namespace kelpie
