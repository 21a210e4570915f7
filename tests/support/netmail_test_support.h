// Helpers of the FidoNet input tests: a gateway site in UTC, access flags,
// and the bytes of a stored netmail message.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/gateway.h"
#include "fidonet_input/stored_message.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie::test {

/// Access flags from their letters.
inline AccessFlags FlagLetters(const std::string& letters) {
  AccessFlags flags = 0;
  for (char c : letters) SetFlagLetter(c, flags);
  return flags;
}

/// A temporary directory and a quiet gateway kelpie in fido.example.org,
/// whose FidoNet system is 2:240/1, with the local time zone UTC.
struct FidoSite {
  TempDir dir;
  Gateway gateway;
  TimeZoneGuard zone{std::string("UTC0")};
  FidoSite() {
    QuietGateway(gateway);
    gateway.settings.Nodename = "kelpie";
    gateway.settings.Domain = "fido.example.org";
    gateway.settings.ToNode = {2, 240, 1, 0};
  }
};

struct Netmail {
  std::string from = "Joe Fido";
  std::string to = "uucp";
  std::string subject = "Hello";
  std::int16_t net = 240;
  std::int16_t node = 5;
  std::uint16_t attribute = 0x0001;
  std::string text;  // CR-ended lines; the NUL is added
};

/// The 190-byte header (from 2:240/5 to 2:240/99 by default), the text and
/// its NUL.
inline std::string Bytes(const Netmail& m) {
  StoredMessageHeader header;
  header.fromUserName = m.from;
  header.toUserName = m.to;
  header.subject = m.subject;
  header.DateTime = "01 Dec 26  10:00:00";
  header.origNet = m.net;
  header.origNode = m.node;
  header.destNet = 240;
  header.destNode = 99;
  header.Attribute = m.attribute;
  return EncodeStoredMessageHeader(header) + m.text + std::string(1, '\0');
}

/// Expects the header of the first netmail of the crashmail fixtures
/// (netmail.pkt, netmail-dir/2.msg): "Hello Internet" from Joe Fido at
/// 240/5 to uucp at 240/99, private, written 01 Dec 26 10:00:00.
inline void ExpectCrashmailNetmailHeader(const StoredMessageHeader& header) {
  EXPECT_EQ(header.fromUserName, "Joe Fido");
  EXPECT_EQ(header.toUserName, "uucp");
  EXPECT_EQ(header.subject, "Hello Internet");
  EXPECT_EQ(header.DateTime, "01 Dec 26  10:00:00");
  EXPECT_EQ(header.origNet, 240);
  EXPECT_EQ(header.origNode, 5);
  EXPECT_EQ(header.destNet, 240);
  EXPECT_EQ(header.destNode, 99);
  EXPECT_EQ(header.Attribute, 0x0001);
}

/// The attribute word of a stored message's bytes.
inline std::uint16_t AttributeOf(const std::string& bytes) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(186)) |
                                    (static_cast<unsigned char>(bytes.at(187)) << 8));
}

}  // namespace kelpie::test
