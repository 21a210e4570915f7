#include "fidonet_input/netmail_message.h"

#include <array>
#include <cstdio>

#include "core/gateway.h"
#include "platform/file.h"

namespace kelpie {

std::optional<NetmailMessage> DecodeStoredNetmail(std::string_view bytes) {
  std::optional<StoredMessageHeader> header = DecodeStoredMessageHeader(bytes);
  if (!header) return std::nullopt;
  return NetmailMessage{std::move(*header), std::string(bytes.substr(kStoredHeaderSize)),
                        std::string()};
}

std::optional<NetmailMessage> ReadStoredNetmail(Gateway& gateway, const std::string& path) {
  FileHandle file = OpenFile(path, "r+b");
  std::string bytes;
  bool read = static_cast<bool>(file);
  if (read) {
    std::array<char, 8192> chunk{};
    std::size_t count;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
      bytes.append(chunk.data(), count);
    read = !std::ferror(file.get());
  }
  if (!read) {
    gateway.log(0, "fido: failed open %s", path.c_str());
    return std::nullopt;
  }
  std::optional<NetmailMessage> message = DecodeStoredNetmail(bytes);
  if (!message) {
    gateway.log(0, "fido: short header in %s", path.c_str());
    return std::nullopt;
  }
  message->path = path;
  return message;
}

NetmailMessage NetmailFromPackedMessage(const PackedMessage& packed) {
  return NetmailMessage{StoredHeaderOf(packed), packed.text, std::string()};
}

}  // namespace kelpie
