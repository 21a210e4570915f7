// A FidoNet packet as the FidoNet side (or anyone who can drop a file in
// its inbound) delivers it: the header and every packed message.
#include <cstdlib>

#include "core/fido_formats.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = kelpie::fuzz::AsText(data, size);
  if (!kelpie::DecodePacketHeader(bytes)) return 0;
  kelpie::ByteReader reader(bytes.substr(kelpie::kPacketHeaderSize));
  while (!kelpie::AtPacketEnd(reader)) {
    std::size_t before = reader.position();
    std::optional<kelpie::PackedMessage> message = kelpie::DecodePackedMessage(reader);
    if (!message) break;
    if (reader.position() <= before) std::abort();  // the reader must move on
    if (message->toUser.size() > kelpie::kPackedUserNameCapacity ||
        message->fromUser.size() > kelpie::kPackedUserNameCapacity ||
        message->subject.size() > kelpie::kPackedSubjectCapacity)
      std::abort();
    if (!message->complete) break;
    // What the reader took out of a whole message is written back the same.
    std::string again = kelpie::EncodePackedMessage(*message);
    kelpie::ByteReader reread(again);
    std::optional<kelpie::PackedMessage> copy = kelpie::DecodePackedMessage(reread);
    if (!copy || copy->toUser != message->toUser || copy->fromUser != message->fromUser ||
        copy->subject != message->subject || copy->text.find('\0') != std::string::npos)
      std::abort();
  }
  return 0;
}
