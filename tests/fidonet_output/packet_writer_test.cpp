// The packet writer: byte layouts of the two headers, date texts, netmail
// packet names and the echomail packet that grows across runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gateway.h"
#include "fidonet_output/packet_writer.h"
#include "platform/deferred_sync.h"

#include "core/spool_names.h"
#include "platform/file.h"
#include "support/packet_reading.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

constexpr std::int64_t k5Mar1995At140709 = 794412429;  // UTC

std::string Bytes(const char* literal, std::size_t size) { return std::string(literal, size); }

Settings GatewaySettings() {
  Settings s;
  s.FakeNode = FidoAddress{2, 240, 99, 0};
  s.ToNode = FidoAddress{2, 240, 1, 0};
  return s;
}

TEST(PacketHeaderTest, Layout) {
  test::TimeZoneGuard tz(std::string("UTC0"));
  Settings s = GatewaySettings();
  s.PacketPassword = "SECRET";
  std::string bytes =
      EncodePacketHeader(MakePacketHeader(s, FidoAddress{2, 240, 1, 3}, k5Mar1995At140709));
  const std::string expected = Bytes(
      "\x63\x00"  // origin node 99
      "\x01\x00"  // destination node 1
      "\xcb\x07"  // 1995
      "\x02\x00"  // March is month 2
      "\x05\x00"
      "\x0e\x00"
      "\x07\x00"
      "\x09\x00"
      "\x00\x00"  // baud
      "\x02\x00"  // packet version
      "\xf0\x00"  // origin net 240
      "\xf0\x00"  // destination net 240
      "\x00\x00"  // product code low, revision major
      "SECRET\x00\x00"
      "\x02\x00\x02\x00"  // zone copies
      "\x00\x00"          // auxiliary net
      "\x00\x01"          // capability word, swapped
      "\x00\x00"          // product code high, revision minor
      "\x01\x00"          // capability word
      "\x02\x00\x02\x00"  // zones
      "\x00\x00"          // origin point
      "\x03\x00"          // destination point
      "XPKT",
      58);
  EXPECT_EQ(bytes, expected);

  struct PasswordCase {
    std::string password;
    std::string field;
  };
  const std::vector<PasswordCase> passwords = {
      {"", std::string(8, '\0')},
      {"ABCDEFGH", "ABCDEFGH"},  // eight characters leave no terminator
      {"ABCDEFGHIJ", "ABCDEFGH"},
      {"pw", Bytes("pw\0\0\0\0\0\0", 8)},
  };
  for (const PasswordCase& c : passwords) {
    s.PacketPassword = c.password;
    std::string header = EncodePacketHeader(MakePacketHeader(s, s.ToNode, k5Mar1995At140709));
    ASSERT_EQ(header.size(), kPacketHeaderSize);
    EXPECT_EQ(header.substr(26, 8), c.field) << c.password;
  }
}

TEST(PacketHeaderTest, NegativeAndLargeNumbersAreTwoBytes) {
  Settings s = GatewaySettings();
  s.FakeNode = FidoAddress{-1, 32767, -32768, 1};
  std::string bytes = EncodePacketHeader(MakePacketHeader(s, s.ToNode, 0));
  EXPECT_EQ(bytes.substr(0, 2), Bytes("\x00\x80", 2));
  EXPECT_EQ(bytes.substr(20, 2), Bytes("\xff\x7f", 2));
  EXPECT_EQ(bytes.substr(46, 2), Bytes("\xff\xff", 2));
  EXPECT_EQ(bytes.substr(50, 2), Bytes("\x01\x00", 2));
}

TEST(PackedMessageHeaderTest, LayoutAndNames) {
  test::TimeZoneGuard tz(std::string("UTC0"));
  PackedMessageHeader h;
  h.originNode = 99;
  h.destinationNode = 5;
  h.originNet = 240;
  h.destinationNet = 240;
  h.attributes = 0x0181;
  h.date = FormatPackedMessageDate(k5Mar1995At140709);
  EXPECT_EQ(h.date, "05 Mar 95  14:07:09");
  EXPECT_EQ(EncodePackedMessageHeader(h),
            Bytes("\x02\x00\x63\x00\x05\x00\xf0\x00\xf0\x00\x81\x01\x00\x00"
                  "05 Mar 95  14:07:09\x00",
                  34));
  h.date = std::string(25, 'd');  // the date field keeps its terminator
  EXPECT_EQ(EncodePackedMessageHeader(h).substr(14), std::string(19, 'd') + '\0');

  EXPECT_EQ(EncodePackedMessageNames("Joe Smith", "John Doe", "Hello"),
            Bytes("Joe Smith\0John Doe\0Hello\0", 25));
  EXPECT_EQ(
      EncodePackedMessageNames(std::string(40, 't'), std::string(36, 'f'), std::string(80, 's')),
      std::string(35, 't') + '\0' + std::string(35, 'f') + '\0' + std::string(71, 's') + '\0');
  EXPECT_EQ(EncodePackedMessageNames(Bytes("a\0b", 3), "", ""), Bytes("a\0\0\0", 4));
}

TEST(DateTextTest, PackedAndSplitDates) {
  test::TimeZoneGuard tz(std::string("EST5EDT"));
  // 2005-12-31 23:59:58 UTC is 18:59:58 in New York.
  EXPECT_EQ(FormatPackedMessageDate(1136073598), "31 Dec 05  18:59:58");
  EXPECT_EQ(FormatSplitDate(1136073598), "31 Dec 05 18:59:58");
}

TEST(NetmailPacketNameTest, SkipsExistingNamesAndKeepsCounting) {
  TempDir dir;
  Gateway gateway;
  test::QuietGateway(gateway);
  WriteFile(dir / "00000002.PKT", "");
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000001.PKT");
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000003.PKT");
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000004.PKT");

  PacketWriterStateOf(gateway).netmailPacketCounter = 0x19;
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "0000001a.PKT");
  PacketWriterStateOf(gateway).netmailPacketCounter = 0xfffe;
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "0000ffff.PKT");
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000001.PKT");
}

// A unit of work that writes many packets names them at its commit, whose
// renames never replace a file: its names are tested against one listing.
TEST(NetmailPacketNameTest, InAListingScopeNamesAreTestedAgainstOneListing) {
  TempDir dir;
  Gateway gateway;
  test::QuietGateway(gateway);
  WriteFile(dir / "00000002.PKT", "");
  {
    SpoolListingScope listing(gateway);
    EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000001.PKT");
    EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000003.PKT");
    WriteFile(dir / "00000004.PKT", "made after the listing: not seen");
    EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000004.PKT");
    // A name drawn in the scope is not drawn again, the counter come round.
    PacketWriterStateOf(gateway).netmailPacketCounter = 0;
    EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000005.PKT");
  }
  PacketWriterStateOf(gateway).netmailPacketCounter = 3;
  EXPECT_EQ(MakeNetmailPacketName(gateway, dir.path(), "PKT"), dir / "00000005.PKT");
}

TEST(PacketEndTest, TwoZeroBytes) {
  TempDir dir;
  {
    FileHandle f = OpenFile(dir / "end", "wb");
    ASSERT_TRUE(f);
    EXPECT_TRUE(WritePacketEnd(f.get()));
  }
  EXPECT_EQ(ReadFile(dir / "end"), Bytes("\0\0", 2));
}

class EchomailPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuietGateway(gateway);
    gateway.settings = GatewaySettings();
    gateway.settings.InNews = dir.path();
    area.areaNumber = 26;
  }
  // One packed message with the given text.
  static std::string Message(const std::string& text) {
    PackedMessageHeader h;
    h.date = "05 Mar 95  14:07:09";
    return EncodePackedMessageHeader(h) + EncodePackedMessageNames("All", "Ann", "Subj") + text +
           '\0';
  }
  // Area 26's packet of an earlier run, one message "old" in it: its bytes.
  std::string WriteOldPacket() {
    std::string header =
        EncodePacketHeader(MakePacketHeader(gateway.settings, gateway.settings.ToNode, 0));
    std::string old = header + Message("old\r") + std::string(2, '\0');
    WriteFile(dir / "1000001a.PKT", old);
    return old;
  }
  TempDir dir;
  Gateway gateway;
  AreaMapEntry area;
};

TEST_F(EchomailPacketTest, NewPacketAppearsWhenFinished) {
  EchomailPacket packet = OpenEchomailPacket(gateway, area);
  ASSERT_TRUE(packet.IsOpen());
  EXPECT_FALSE(packet.IsAppending());
  EXPECT_EQ(packet.path(), dir / "1000001a.PKT");
  std::string text = Message("AREA:TEST\rfirst\r");
  std::fwrite(text.data(), 1, text.size(), packet.stream());
  EXPECT_TRUE(ListFiles(dir.path(), "*.PKT").empty());  // not visible while being written
  ASSERT_TRUE(packet.Finish());

  std::string bytes = ReadFile(dir / "1000001a.PKT");
  auto parsed = test::ParsePacketBytes(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(test::WordAt(parsed->header, 2), 1);  // destination ToNode
  ASSERT_EQ(parsed->messages.size(), 1u);
  EXPECT_EQ(parsed->messages[0].text, "AREA:TEST\rfirst\r");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"1000001a.PKT"});
}

// In a unit of work a reader finds the packet as the last commit left it
// until the next commit: a new one not at all (it is written under its
// temporary name), an old one with its old messages only. A unit given up
// leaves it so.
TEST_F(EchomailPacketTest, InAUnitThePacketChangesOnlyAtTheCommit) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing packet" : "a new packet");
    ::unlink((dir / "1000001a.PKT").c_str());
    std::string before = existing ? WriteOldPacket() : std::string();
    std::string path = dir / "1000001a.PKT";
    for (bool commit : {false, true}) {
      {
        DeferredSyncScope unit(gateway.deferredSync);
        ASSERT_TRUE(AppendEchomailMessages(gateway, area, Message("one\r") + Message("two\r")));
        ASSERT_TRUE(AppendEchomailMessages(gateway, area, Message("three\r")));
        EXPECT_EQ(Exists(path) ? ReadFile(path) : std::string(), before);
        if (commit)
          ASSERT_TRUE(gateway.deferredSync.Flush());
        else
          gateway.deferredSync.Rollback();
      }
      auto parsed = test::ParsePacketBytes(Exists(path) ? ReadFile(path) : std::string());
      if (!commit) {
        EXPECT_EQ(Exists(path) ? ReadFile(path) : std::string(), before);
        continue;
      }
      ASSERT_TRUE(parsed);
      ASSERT_EQ(parsed->messages.size(), existing ? 4u : 3u);
      EXPECT_EQ(parsed->messages.back().text, "three\r");
    }
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"1000001a.PKT"});
    ASSERT_TRUE(gateway.deferredSync.CloseAll());
  }
}

TEST_F(EchomailPacketTest, ReopenOverwritesTheTerminator) {
  const std::string old = WriteOldPacket();

  EchomailPacket packet = OpenEchomailPacket(gateway, area);
  ASSERT_TRUE(packet.IsOpen());
  EXPECT_TRUE(packet.IsAppending());
  EXPECT_EQ(std::ftell(packet.stream()), static_cast<long>(old.size() - 2));
  std::string text = Message("new\r");
  std::fwrite(text.data(), 1, text.size(), packet.stream());
  ASSERT_TRUE(packet.Finish());

  std::string bytes = ReadFile(dir / "1000001a.PKT");
  EXPECT_EQ(bytes,
            old.substr(0, old.size() - 2) + text + std::string(2, '\0'));  // header kept as it was
}

TEST_F(EchomailPacketTest, AbandonedAppendKeepsTheOldPacket) {
  const std::string old = WriteOldPacket();
  {
    EchomailPacket packet = OpenEchomailPacket(gateway, area);
    ASSERT_TRUE(packet.IsOpen());
    std::fputs("half a message", packet.stream());
  }                                                // not finished
  EXPECT_EQ(ReadFile(dir / "1000001a.PKT"), old);  // nothing of the half message stays behind

  // The next message goes right after the old ones, where a tosser finds it.
  {
    EchomailPacket packet = OpenEchomailPacket(gateway, area);
    ASSERT_TRUE(packet.IsOpen());
    std::string text = Message("next\r");
    std::fwrite(text.data(), 1, text.size(), packet.stream());
    ASSERT_TRUE(packet.Finish());
  }
  auto parsed = test::ParsePacketBytes(ReadFile(dir / "1000001a.PKT"));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->messages.size(), 2u);
  EXPECT_EQ(parsed->messages[0].text, "old\r");
  EXPECT_EQ(parsed->messages[1].text, "next\r");

  {
    AreaMapEntry other;
    other.areaNumber = 27;
    EchomailPacket fresh = OpenEchomailPacket(gateway, other);
    ASSERT_TRUE(fresh.IsOpen());
  }  // a new packet that is not finished never appears
  EXPECT_FALSE(Exists(dir / "1000001b.PKT"));
  EXPECT_FALSE(Exists(dir / "1000001b.PKT.tmp"));
}

TEST_F(EchomailPacketTest, FailuresAreLogged) {
  gateway.settings.InNews = dir / "missing";
  EchomailPacket created = OpenEchomailPacket(gateway, area);
  EXPECT_FALSE(created.IsOpen());
  EXPECT_EQ(gateway.log.lines.back(), "fido: fail(create) " + dir / "missing/1000001a.PKT");

  // A directory where the packet should be cannot be reopened.
  gateway.settings.InNews = dir.path();
  test::WriteFile(dir / "1000001a.PKT/inside", std::string(100, 'x'));
  EchomailPacket appended = OpenEchomailPacket(gateway, area);
  EXPECT_FALSE(appended.IsOpen());
  EXPECT_EQ(gateway.log.lines.back(), "fido: fail(append) " + dir / "1000001a.PKT");
}

}  // namespace
}  // namespace kelpie
