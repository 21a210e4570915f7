// A stored netmail (from the netmail directory, or split out of an inbound
// packet) turned into an RFC mail and delivered to UUCP: whatever the
// message holds, conversion and delivery end with a result, and no mail
// file is left half-written.
#include <cstdlib>

#include "fidonet_input/netmail_message.h"
#include "fidonet_input/netmail_to_rfc.h"
#include "fuzz_support.h"
#include "mail/mail_delivery.h"
#include "platform/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<kelpie::NetmailMessage> message =
      kelpie::DecodeStoredNetmail(kelpie::fuzz::AsText(data, size));
  if (!message) return 0;
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  const std::string mailPath = gateway.settings.Tempdir + "/netmail.rfc";
  for (kelpie::NetmailSource source :
       {kelpie::NetmailSource::kPacket, kelpie::NetmailSource::kNetmailDirectory}) {
    kelpie::NetmailConversion conversion =
        kelpie::ConvertNetmail(gateway, *message, source, mailPath);
    if (!conversion.Written()) {
      if (kelpie::FileExists(mailPath)) std::abort();  // a failed conversion leaves no mail file
      continue;
    }
    (void)kelpie::DeliverMail(gateway,
                              {conversion.destination, conversion.bounceCode, conversion.ccList,
                               gateway.settings.Nodename},
                              mailPath);
    kelpie::RemoveFile(mailPath);
  }
  kelpie::fuzz::ClearSite();
  return 0;
}
