/*
 * Checks how SplitPacket turns a FidoNet packet into stored messages, using CrashMail fixtures and
 * packets assembled from parts. Header, Message and kEnd are joined into the bytes of a packet,
 * PacketSite writes them to its spool directory, and the result is judged by the Outcome, the
 * files in Tempdir and the log. The outcome decides what becomes of the packet: kDone removes it,
 * kSetAside leaves it under a .bad name, and kTryAgainLater leaves it where it was. Files and log
 * lines pile up in a site, so table cases build a new one for each row.
 */
#include "fidonet_input/packet_unpack.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/fido_formats.h"
#include "core/gateway.h"
#include "core/text.h"
#include "support/netmail_test_support.h"
#include "support/packet_building.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// A site with its spool root and Tempdir; packets are split from the
// spool root into Tempdir.
struct PacketSite {
  // Declared before the gateway, so the directory exists when the constructor builds paths from it
  // and is destroyed after the gateway.
  TempDir dir;
  Gateway gateway;
  PacketSite() {
    test::QuietGateway(gateway);
    gateway.settings.Spooldir = dir / "spool";
    gateway.settings.Tempdir = dir / "temp";
    // The .keep files give the site its two directories. The one in spool also serves as a plain
    // file where a test needs a Tempdir that is not a directory.
    WriteFile(dir / "spool/.keep", "");
    WriteFile(dir / "temp/.keep", "");
  }
  // Returns the full path, which is both the argument for SplitPacket and the name that the log
  // lines quote.
  std::string Packet(const std::string& name, const std::string& bytes) {
    WriteFile(dir / ("spool/" + name), bytes);
    return dir / ("spool/" + name);
  }
  std::vector<std::string> Stored(const std::string& pattern = "*.msg") {
    return ListFiles(dir / "temp", pattern);
  }
  // Matches the start of a line, so a test can leave out a tail it doesn't care about, and looks
  // through the whole log because later packets may have added lines.
  bool Logged(const std::string& start) const {
    const std::vector<std::string>& lines = gateway.log.lines;
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(start); });
  }
};

std::string Header(const std::string& password = "") { return test::InboundPacketHeader(password); }

std::string Message(const std::string& text, const std::string& to = "uucp",
                    const std::string& from = "Joe Fido", const std::string& subject = "Hello") {
  return test::PackedBytes({text, to, from, subject, 0x0101});
}

// The length is given because a string built from the bare literal would stop at the first NUL and
// be empty.
const std::string kEnd("\0\0", 2);

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(KELPIE_FIXTURES) + "/crashmail/" + name);
}

TEST(PacketSplit, CrashmailPacketsBecomeStoredMessages) {
  PacketSite site;
  std::string netmail = site.Packet("0c3a0001.pkt", Fixture("netmail.pkt"));
  std::string echomail = site.Packet("0c3a0002.pkt", Fixture("echomail.pkt"));
  EXPECT_EQ(SplitPacket(site.gateway, netmail), Outcome::kDone);
  EXPECT_EQ(SplitPacket(site.gateway, echomail), Outcome::kDone);
  EXPECT_FALSE(test::Exists(netmail));
  EXPECT_FALSE(test::Exists(echomail));
  // The prefix of the stored name carries the classification, so the two patterns count netmail
  // and echomail separately.
  std::vector<std::string> netm = site.Stored("netm*.msg");
  std::vector<std::string> echo = site.Stored("echo*.msg");
  ASSERT_EQ(netm.size(), 2u);
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_TRUE(site.Logged("fido: packet ORG(2:240/1.0), DST(2:240/99.0)"));

  // The first netmail: the header fields come from the packed message, the
  // text byte for byte with its NUL.
  std::string bytes = ReadFile(site.dir / ("temp/" + netm[0]));
  std::optional<StoredMessageHeader> h = DecodeStoredMessageHeader(bytes);
  ASSERT_TRUE(h);
  test::ExpectCrashmailNetmailHeader(*h);
  EXPECT_EQ(h->cost, 0);
  // The text starts right after the fixed-size header, so cutting off kStoredHeaderSize bytes
  // leaves the text with its closing NUL.
  std::string text = bytes.substr(kStoredHeaderSize);
  EXPECT_TRUE(text.starts_with(
      "\x01INTL 2:240/99 2:240/5\r\x01MSGID: 2:240/5.0 0e9aa000\rTo: john@example.com\r"));
  EXPECT_TRUE(text.ends_with("CrashMail II/Linux 1.7\r" + std::string(1, '\0')));
  EXPECT_TRUE(ReadFile(site.dir / ("temp/" + echo[0]))
                  .substr(kStoredHeaderSize)
                  .starts_with("AREA:ALT.TEST\r"));
  EXPECT_TRUE(site.Logged("fido: unpacked " + netmail + " -> " + site.dir / ("temp/" + netm[0]) +
                          " (240/5)"));
}

// Each row sends one text through the splitter and checks the prefix of the stored name and the
// exact bytes after the header. A text that doesn't end in CR gets one, and a NUL closes the
// stored text.
TEST(PacketSplit, ClassificationAndText) {
  struct Case {
    const char* name;
    std::string text;
    const char* prefix;
    std::string stored;  // the stored text after the header
  };
  // 20000 bytes make two full pieces and a rest: 8191 + 8191 + 3618 = 20000. Each piece is stored
  // as a line with its own CR.
  const std::string longLine(20000, 'x');
  const std::vector<Case> cases = {
      {"AREA line: echomail", "AREA:ALT.TEST\rHi\r", "echo", "AREA:ALT.TEST\rHi\r"},
      {"Aloha: netmail", "Aloha Joe\r", "netm", "Aloha Joe\r"},
      {"AREA in lower case: netmail", "area:x\r", "netm", "area:x\r"},
      {"text after the last CR is kept", "one\rtwo", "netm", "one\rtwo\r"},
      {"an empty text is one empty line", "", "netm", "\r"},
      {"LF bytes stay", "a\nb\r", "netm", "a\nb\r"},
      {"a long line in pieces of 8191 bytes", longLine + "\r", "netm",
       longLine.substr(0, 8191) + "\r" + longLine.substr(0, 8191) + "\r" +
           longLine.substr(0, 3618) + "\r"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new site for each row keeps the count of stored files at one.
    PacketSite site;
    std::string packet = site.Packet("a.pkt", Header() + Message(k.text) + kEnd);
    ASSERT_EQ(SplitPacket(site.gateway, packet), Outcome::kDone);
    std::vector<std::string> stored = site.Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].starts_with(k.prefix)) << stored[0];
    EXPECT_EQ(ReadFile(site.dir / ("temp/" + stored[0])).substr(kStoredHeaderSize),
              k.stored + std::string(1, '\0'));
  }
}

// An empty packet counts as finished work: it is removed like one with messages, not set aside.
TEST(PacketSplit, PacketWithoutMessagesIsRemoved) {
  PacketSite site;
  std::string packet = site.Packet("empty.pkt", Header() + kEnd);
  EXPECT_EQ(SplitPacket(site.gateway, packet), Outcome::kDone);
  EXPECT_FALSE(test::Exists(packet));
  EXPECT_TRUE(site.Stored().empty());
  // Bytes after the terminator are not messages.
  packet = site.Packet("padded.pkt", Header() + Message("one\r") + kEnd + std::string(40, '\x7f'));
  EXPECT_EQ(SplitPacket(site.gateway, packet), Outcome::kDone);
  EXPECT_EQ(site.Stored().size(), 1u);
}

// Hostile and broken packets: each is set aside whole under a ".bad" name
// with a level 0 line, and nothing of it reaches Tempdir.
TEST(PacketSplit, HostilePackets) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string password;  // the PacketPassword setting
    std::string logged;
  };
  // The packet header is 58 bytes long, so 57 bytes are one too few, and the first message starts
  // at offset 58, which the log lines name. When a second message is the broken one, the offset is
  // 58 plus the size of the first.
  const std::string header = Header();
  const std::string message = Message("text\r");
  const std::vector<Case> cases = {
      {"zero-length packet", "", "", "has a short header (0 bytes)"},
      {"short header", header.substr(0, 57), "", "has a short header (57 bytes)"},
      {"no terminator", header + message, "", "has no terminator"},
      {"one byte of a terminator", header + message + std::string(1, '\0'), "",
       "has no terminator"},
      {"message header cut", header + message.substr(0, 20), "",
       "is cut inside the message header at offset 58"},
      {"strings past the end", header + message.substr(0, 38), "",
       "ends inside the message at offset 58"},
      {"text without its NUL", header + message.substr(0, message.size() - 1), "",
       "ends inside the message at offset 58"},
      {"a good message, then one cut short", header + message + message.substr(0, 40), "",
       Format("ends inside the message at offset %zu", 58 + message.size())},
      {"wrong password", Header("OTHER") + message + kEnd, "SECRET",
       "from 2:240/1.0 has a wrong password"},
      {"no password where one is set", header + message + kEnd, "SECRET",
       "from 2:240/1.0 has a wrong password"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketSite site;
    site.gateway.settings.PacketPassword = k.password;
    std::string packet = site.Packet("0c3a0001.PKT", k.bytes);
    EXPECT_EQ(SplitPacket(site.gateway, packet), Outcome::kSetAside);
    // The second packet goes through the same gateway, which shows that setting one aside doesn't
    // stop the next. The names also cover both spellings of the extension, .PKT and .pkt.
    EXPECT_EQ(SplitPacket(site.gateway, site.Packet("second.pkt", k.bytes)), Outcome::kSetAside);
    EXPECT_FALSE(test::Exists(packet));
    // The whole packet must survive byte for byte, including any good message before the broken
    // one.
    EXPECT_EQ(ReadFile(site.dir / "spool/0c3a0001.bad"), k.bytes);
    EXPECT_TRUE(test::Exists(site.dir / "spool/second.bad"));
    EXPECT_TRUE(site.Stored().empty());
    EXPECT_TRUE(ListFiles(site.dir / "temp/split").empty());
    EXPECT_TRUE(site.Logged("kelpie: packet " + packet + " " + k.logged + ", set aside as " +
                            site.dir / "spool/0c3a0001.bad"))
        << (site.gateway.log.lines.empty() ? "" : site.gateway.log.lines.back());
    // The password must not show up in the log. Rows without a password look for the byte 0x01
    // instead, since searching for an empty string would match every line.
    for (const std::string& line : site.gateway.log.lines)
      EXPECT_EQ(line.find(k.password.empty() ? "\x01" : k.password), std::string::npos);
  }
  // A second packet set aside under a name taken gets a number.
  PacketSite site;
  // The name x.bad is already taken, so the packet must go to x.bad1 and the old file must keep
  // its contents.
  site.Packet("x.bad", "old");
  EXPECT_EQ(SplitPacket(site.gateway, site.Packet("x.pkt", "")), Outcome::kSetAside);
  EXPECT_EQ(ReadFile(site.dir / "spool/x.bad"), "old");
  EXPECT_TRUE(test::Exists(site.dir / "spool/x.bad1"));
}

TEST(PacketSplit, PasswordIsComparedWithoutRegardToCase) {
  struct Case {
    std::string setting;
    std::string packet;
    Outcome outcome;
  };
  // An empty setting accepts whatever password the packet carries. SECRETS shows that a longer
  // password with the right beginning is still refused.
  for (const Case& k : std::vector<Case>{{"SECRET", "secret", Outcome::kDone},
                                         {"Secret12", "SECRET12", Outcome::kDone},
                                         {"", "anything", Outcome::kDone},
                                         {"SECRET", "SECRETS", Outcome::kSetAside}}) {
    SCOPED_TRACE(k.setting + " / " + k.packet);
    PacketSite site;
    site.gateway.settings.PacketPassword = k.setting;
    EXPECT_EQ(
        SplitPacket(site.gateway, site.Packet("p.pkt", Header(k.packet) + Message("x\r") + kEnd)),
        k.outcome);
  }
}

// A packet whose split fails half-way leaves none of its messages behind,
// and stays for the next run.
TEST(PacketSplit, FailureHalfWayRemovesThePartialMessages) {
  PacketSite site;
  std::string packet = site.Packet(
      "p.pkt", Header() + Message("one\r") + Message("two\r") + Message("three\r") + kEnd);
  // The second message's temporary file can't be made.
  ASSERT_EQ(::mkdir((site.dir / "temp/netm0002.msg.tmp").c_str(), 0755), 0);
  EXPECT_EQ(SplitPacket(site.gateway, packet), Outcome::kTryAgainLater);
  EXPECT_TRUE(test::Exists(packet));
  // The temporary names end in .tmp and don't match *.msg, so the leftover of the first message
  // needs its own check below.
  EXPECT_TRUE(site.Stored().empty());
  // The first message's temporary file is gone again.
  EXPECT_FALSE(test::Exists(site.dir / "temp/netm0001.msg.tmp"));
  ASSERT_EQ(::rmdir((site.dir / "temp/netm0002.msg.tmp").c_str()), 0);
  // With the obstacle gone, the same packet yields three messages, not four: the first attempt
  // left no copy of message one.
  EXPECT_EQ(SplitPacket(site.gateway, packet), Outcome::kDone);
  EXPECT_EQ(site.Stored().size(), 3u);
  // A Tempdir that cannot hold the stored messages fails the packet too.
  PacketSite other;
  // Tempdir now names a plain file, so no message can be created below it. The packet must stay in
  // the spool for another attempt.
  other.gateway.settings.Tempdir = other.dir / "spool/.keep";
  std::string kept = other.Packet("q.pkt", Header() + Message("one\r") + kEnd);
  EXPECT_EQ(SplitPacket(other.gateway, kept), Outcome::kTryAgainLater);
  EXPECT_TRUE(test::Exists(kept));
}

}  // namespace
}  // namespace kelpie
