// Inbound FidoNet packets for the tests: from the FidoNet system 2:240/1 to
// the gateway 2:240/99, holding messages from 2:240/5 (or another node of
// net 240).
#pragma once

#include <cstdint>
#include <string>

#include "core/fido_formats.h"

namespace kelpie::test {

/// The packet header, with the password when one is given.
inline std::string InboundPacketHeader(const std::string& password = "") {
  PacketHeader header;
  header.originNode = 1;
  header.originNet = 240;
  header.originZoneCopy = header.originZone = 2;
  header.destinationNode = 99;
  header.destinationNet = 240;
  header.destinationZoneCopy = header.destinationZone = 2;
  header.password = password;
  return EncodePacketHeader(header);
}

/// One packed message of such a packet.
struct InboundMessage {
  std::string text;
  std::string to = "uucp";
  std::string from = "Joe Fido";
  std::string subject = "Hello";
  std::uint16_t attributes = 0;
  int originNode = 5;  // of net 240
};

inline PackedMessage MakePackedMessage(const InboundMessage& message) {
  PackedMessage m;
  m.header.originNode = static_cast<std::uint16_t>(message.originNode);
  m.header.originNet = 240;
  m.header.destinationNode = 99;
  m.header.destinationNet = 240;
  m.header.attributes = message.attributes;
  m.header.date = "01 Dec 26  10:00:00";
  m.toUser = message.to;
  m.fromUser = message.from;
  m.subject = message.subject;
  m.text = message.text;
  return m;
}

/// The bytes of the packed message.
inline std::string PackedBytes(const InboundMessage& message) {
  return EncodePackedMessage(MakePackedMessage(message));
}

}  // namespace kelpie::test
