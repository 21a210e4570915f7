#include "fidonet_input/netmail_message.h"
#include "core/gateway.h"
#include "platform/regular_file.h"

namespace kelpie {

std::optional<NetmailMessage> DecodeStoredNetmail(std::string_view bytes) {
  std::optional<StoredMessageHeader> header = DecodeStoredMessageHeader(bytes);
  if (!header) return std::nullopt;
  return NetmailMessage{std::move(*header), std::string(bytes.substr(kStoredHeaderSize)),
                        std::string()};
}

std::optional<NetmailMessage> ReadStoredNetmail(Gateway& gateway, const std::string& path,
                                                Descriptor* kept) {
  // Opened for update: a message whose Sent bit cannot be set is not taken.
  // A link is not followed: the Sent bit is written through this descriptor,
  // never into a file outside the directory.
  Descriptor descriptor;
  WholeFile file = ReadWholeFile(path, {.links = LinkRule::kNoFollow,
                                        .kinds = FileKinds::kAny,
                                        .forUpdate = true,
                                        .keep = &descriptor});
  if (!file.read()) {
    gateway.log(0, "fido: failed open %s", path.c_str());
    return std::nullopt;
  }
  std::optional<NetmailMessage> message = DecodeStoredNetmail(file.bytes);
  if (!message) {
    gateway.log(0, "fido: short header in %s", path.c_str());
    return std::nullopt;
  }
  message->path = path;
  if (kept != nullptr) *kept = std::move(descriptor);
  return message;
}

NetmailMessage NetmailFromPackedMessage(const PackedMessage& packed) {
  return NetmailMessage{StoredHeaderOf(packed), packed.text, std::string()};
}

}  // namespace kelpie
