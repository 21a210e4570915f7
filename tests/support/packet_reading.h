// A strict reader of the packets the gateway writes, for the tests: it
// walks header, packed messages and terminator and fails on anything that
// does not fit exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelpie::test {

struct ReadMessage {
  std::string header;  // the 34 header bytes
  std::string toUser;
  std::string fromUser;
  std::string subject;
  std::string text;  // without its final NUL
};

struct ReadPacket {
  std::string header;  // the 58 header bytes
  std::vector<ReadMessage> messages;
};

inline std::uint16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

/// None when the bytes are not a packet ending exactly with its terminator.
inline std::optional<ReadPacket> ParsePacketBytes(const std::string& bytes) {
  if (bytes.size() < 60) return std::nullopt;
  ReadPacket packet;
  packet.header = bytes.substr(0, 58);
  std::size_t pos = 58;
  auto readString = [&](std::string& out) {
    std::size_t nul = bytes.find('\0', pos);
    if (nul == std::string::npos) return false;
    out = bytes.substr(pos, nul - pos);
    pos = nul + 1;
    return true;
  };
  for (;;) {
    if (pos + 2 > bytes.size()) return std::nullopt;
    std::uint16_t type = WordAt(bytes, pos);
    if (type == 0) {
      if (pos + 2 != bytes.size()) return std::nullopt;
      return packet;
    }
    if (type != 2 || pos + 34 > bytes.size()) return std::nullopt;
    ReadMessage m;
    m.header = bytes.substr(pos, 34);
    pos += 34;
    if (!readString(m.toUser) || !readString(m.fromUser) || !readString(m.subject) ||
        !readString(m.text))
      return std::nullopt;
    packet.messages.push_back(std::move(m));
  }
}

}  // namespace kelpie::test
