// A mail handed over by a UUCP neighbour (the data file of an rmail job),
// delivered to a FidoNet user, to an unknown user (a bounce) and onward to
// a UUCP neighbour. Whatever the mail holds, delivery ends with a result,
// and every packet it made is whole.
#include <cstdlib>

#include "core/fido_formats.h"
#include "fuzz_support.h"
#include "mail/mail_delivery.h"
#include "platform/dir_list.h"
#include "platform/regular_file.h"

namespace {

// Every packet in InMail has a whole header and ends with the terminator.
void CheckPackets(const kelpie::Gateway& gateway) {
  for (const kelpie::DirEntry& entry : kelpie::ListDirectory(gateway.settings.InMail, "*.pkt")) {
    const std::string& name = entry.name;
    kelpie::WholeFile read = kelpie::ReadWholeFile(gateway.settings.InMail + "/" + name);
    if (!read.read() || !kelpie::DecodePacketHeader(read.bytes)) std::abort();
    const std::string& bytes = read.bytes;
    if (bytes.size() < kelpie::kPacketHeaderSize + 2 ||
        bytes.compare(bytes.size() - 2, 2, kelpie::kPacketTerminator) != 0)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  std::string mailPath = kelpie::fuzz::WriteScratchFile("mail.in", data, size);
  for (const char* to : {"joe@kelpie.fido.example.org", "nobody", "someone@uunet"}) {
    (void)kelpie::DeliverMail(gateway, {to, kelpie::BounceReason::kNone, "", "uunet"}, mailPath);
  }
  CheckPackets(gateway);
  kelpie::fuzz::ClearSite();
  return 0;
}
