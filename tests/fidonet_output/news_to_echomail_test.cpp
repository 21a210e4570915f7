// News to echomail: the exact text of a gated article, crossposts, REPLY
// serials, splitting, the control-line rule, NUL bytes, and appends that
// never harm the messages already in an area packet.
#include "fidonet_output/news_to_echomail.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/gateway.h"
#include "core/text.h"
#include "platform/deferred_sync.h"
#include "platform/fault_injection.h"
#include "support/fidonet_output_gateway.h"
#include "support/packet_reading.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// Gates news articles into per-area packet files with ConvertArticleToEchomail and checks the
// parsed messages or the raw bytes. This helper builds the rows of the area map that the fixture
// installs; a row's number decides the packet's file name, and its flag and limit whether and how
// an article is gated. Converting again for the same area appends to its packet, so tests that
// need a fresh one remove the file first. The later tests make writes and syncs fail through a
// fault plan and check that the old packet survives, both for single appends and for a unit of
// work.
AreaMapEntry Area(const std::string& group, const std::string& tag, int number, char flag,
                  int limit) {
  AreaMapEntry e;
  e.newsgroup = group;
  e.areaTag = tag;
  e.areaNumber = number;
  e.flag = flag;
  e.sizeLimit = limit;
  return e;
}

// All three groups are in the fixture's map. Tests put extra header lines in front of "Date:" or
// add body lines at the end, so both places must stay usable.
const char kArticle[] =
    "Path: uunet!news.example.com!not-for-mail\n"
    "From: Ann Other <ann@example.org>\n"
    "Newsgroups: comp.misc,alt.test,de.etc\n"
    "Subject: A question\n"
    "Message-ID: <q1@example.org>\n"
    "Date: Sun, 05 Mar 1995 14:07:09 +0000\n"
    "Organization: Example Org\n"
    "X-Mailer: Newsie 2\n"
    "\n"
    "First line\n"
    "Second line\n";

// The areas cover the three flags: '+' and ' ' are gated, '-' is not.
class NewsToEchomail : public ::testing::Test {
 protected:
  void SetUp() override {
    FidonetOutputGateway(gateway, " * Origin: Kelpie gateway (2:240/99)");
    gateway.settings.InNews = site.path();
    // Sorted by newsgroup, as the map reader leaves them.
    gateway.areaMap.table = {Area("alt.test", "ALT.TEST", 2, '+', 11500),
                             Area("comp.misc", "COMP.MISC", 1, ' ', 11500),
                             Area("de.etc", "DE.ETC", 3, '-', 11500)};
  }
  // The fault plan belongs to no gateway, so one left by a test that stopped at a failed ASSERT
  // would break the tests after it.
  void TearDown() override { SetFaultPlan(""); }
  std::string PacketPath(int number) {
    // The area number is written as seven hex digits after a 1, so area 2 is 10000002.PKT.
    return site / Format("1%07x.PKT", static_cast<unsigned>(number));
  }
  // An unreadable packet is reported here and comes back empty, which makes a caller's size check
  // or at(0) fail instead of reading past the end.
  test::ReadPacket Packet(int number) {
    std::optional<test::ReadPacket> packet = ParsePacketBytes(ReadFile(PacketPath(number)));
    EXPECT_TRUE(packet) << "not a whole packet: " << PacketPath(number);
    return packet.value_or(test::ReadPacket{});
  }
  // Sets the limit of every area, to be called before the conversion that should obey it.
  void SetLimit(int limit) {
    for (AreaMapEntry& e : gateway.areaMap.table) e.sizeLimit = limit;
  }
  // An article whose body has `lines` lines "Line NN" and 30 x's.
  static std::string Long(int lines) {
    std::string text =
        "From: ann@example.org\nNewsgroups: comp.misc\nSubject: Long\nMessage-ID: <l@x>\n\n";
    for (int i = 1; i <= lines; ++i) text += Format("Line %02d ", i) + std::string(30, 'x') + "\n";
    return text;
  }

  // Keeps the date texts independent of the machine's zone: 14:07:09 +0000 must be written as
  // 14:07:09.
  test::TimeZoneGuard tz{std::string("UTC0")};
  TempDir site;
  Gateway gateway;
};

TEST_F(NewsToEchomail, UnsplitArticleExactly) {
  ASSERT_EQ(ConvertArticleToEchomail(gateway, kArticle, "comp.misc"), Outcome::kDone);
  EXPECT_EQ(gateway.stats.newsGated, 1);
  test::ReadPacket packet = Packet(1);
  ASSERT_EQ(packet.messages.size(), 1u);
  const test::ReadMessage& m = packet.messages[0];
  // Lengths are given because the strings hold NUL bytes. The words are type 2, origin node 99,
  // destination node 1, both nets 240, then zero attributes and cost; the date is 19 characters
  // and its terminator.
  EXPECT_EQ(m.header, std::string("\x02\x00\x63\x00\x01\x00\xf0\x00\xf0\x00\x00\x00\x00\x00", 14) +
                          std::string("05 Mar 95  14:07:09\0", 20));
  EXPECT_EQ(m.toUser, "All");
  EXPECT_EQ(m.fromUser, "Ann Other");
  EXPECT_EQ(m.subject, "A question");
  // The serial is the CRC-32 of the group name directly followed by the Message-ID without its
  // brackets, so the same article gets the same serial each time it goes to that group.
  std::string msgid = Format("%08x", Crc32String("comp.miscq1@example.org"));
  // The whole text is compared, so a change in the order or wording of the kludges shows up here.
  // The Grp lines leave out the group being gated, and Path and Date get no line of their own.
  EXPECT_EQ(m.text,
            "AREA:COMP.MISC\r"
            "\x01MSGID: 2:240/99.0 " +
                msgid +
                "\r"
                "\x01REPLYADDR ann@example.org\r"
                "\x01REPLYTO 2:240/99.0 uucp\r"
                "\x01RFC.Message-ID: q1@example.org\r"
                "\x01RFC.X-Mailer: Newsie 2\r"
                "Grp: alt.test\r"
                "Grp: de.etc\r"
                "\r"
                "From: Ann Other <ann@example.org>\r"
                "\r"
                "First line\r"
                "Second line\r"
                "\r"
                "+++ Example Org\r"
                "--- kelpie 0.32 (OS/2 6.1)\r"
                " * Origin: Kelpie gateway (2:240/99)\r"
                "SEEN-BY: 240/99\r"
                "\x01PATH: 240/99\r");
}

TEST_F(NewsToEchomail, CrosspostGoesToEachAreaWithItsOwnSerial) {
  // Puts the References line inside the header, just before Date.
  std::string article = std::string(kArticle).insert(std::string(kArticle).find("Date:"),
                                                     "References: <q0@example.org> <older@x>\n");
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "ALT.TEST"),
            Outcome::kDone);  // found whatever the case
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "de.etc"),
            Outcome::kDone);  // flag '-': not gated
  // The area flagged '-' also returned kDone, but it is not counted and has no packet.
  EXPECT_EQ(gateway.stats.newsGated, 2);
  EXPECT_FALSE(test::Exists(PacketPath(3)));
  const std::string comp = Packet(1).messages.at(0).text;
  const std::string alt = Packet(2).messages.at(0).text;
  EXPECT_NE(comp.find("AREA:COMP.MISC\r"), std::string::npos);
  EXPECT_NE(alt.find("AREA:ALT.TEST\r"), std::string::npos);
  // The serial is made from q0, the first id in References, by the rule used for a MSGID. It
  // therefore equals the serial q0 itself gets when gated to this group.
  EXPECT_NE(
      comp.find(Format("\x01REPLY: 2:240/99.0 %08x\r", Crc32String("comp.miscq0@example.org"))),
      std::string::npos);
  // The CRC takes the group as the caller spelled it, so "ALT.TEST" and "alt.test" give different
  // serials for one article.
  EXPECT_NE(alt.find(Format("\x01MSGID: 2:240/99.0 %08x\r", Crc32String("ALT.TESTq1@example.org"))),
            std::string::npos);
  // Grp lines name the other groups; "ALT.TEST" differs from "alt.test" in case, so it is listed.
  EXPECT_NE(comp.find("Grp: alt.test\rGrp: de.etc\r\r"), std::string::npos);
  EXPECT_NE(alt.find("Grp: comp.misc\rGrp: alt.test\rGrp: de.etc\r\r"), std::string::npos);
}

TEST_F(NewsToEchomail, NoAreaWritesNothing) {
  // A group without an area is finished work, not a failure to be tried again.
  EXPECT_EQ(ConvertArticleToEchomail(gateway, kArticle, "no.such.group"), Outcome::kDone);
  EXPECT_EQ(gateway.stats.newsGated, 0);
  EXPECT_TRUE(test::ListFiles(site.path()).empty());
}

TEST_F(NewsToEchomail, SplitAtTheLimit) {
  std::string article = Long(60);
  // Exactly as long as the limit: one message.
  SetLimit(static_cast<int>(article.size()));
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
  EXPECT_EQ(Packet(1).messages.size(), 1u);
  EXPECT_EQ(Packet(1).messages[0].text.find("SPLIT"), std::string::npos);
  // Otherwise the next conversion would append to this packet and the message count below would be
  // off.
  std::filesystem::remove(PacketPath(1));

  // 2417 bytes against a limit of 1000 need three parts.
  SetLimit(1000);
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
  // The second run of the same article shows that each split article draws its own serial.
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
  std::vector<test::ReadMessage> messages = Packet(1).messages;
  ASSERT_EQ(messages.size(), 6u);  // two articles of three parts
  std::string bodyLines;
  for (int i = 0; i < 3; ++i) {
    const std::string& text = messages[i].text;
    int part = i + 1;
    // Later parts carry their number in front of the subject.
    EXPECT_EQ(messages[i].subject, part == 1 ? "Long" : Format("#%d Long", part));
    std::string split = text;
    // The parts of one article share the serial, here 00001, and differ in the part number before
    // "/03".
    std::string expectedSplit =
        Format("\x01SPLIT: 20 Dec 26 09:30:00 @240/99     00001 %02d/03 +++++++++++\r", part);
    // rfind with position 0 tests for a prefix. The first part alone starts with a MSGID.
    if (part == 1) {
      EXPECT_EQ(split.rfind("AREA:COMP.MISC\r\x01MSGID: ", 0), 0u) << text;
    } else {
      EXPECT_EQ(split.rfind(
                    "AREA:COMP.MISC\r\x01REPLYADDR ann@example.org\r\x01REPLYTO 2:240/99.0 uucp\r" +
                        expectedSplit + "\r",
                    0),
                0u)
          << text;
    }
    EXPECT_NE(split.find(expectedSplit), std::string::npos) << text;
    // The organization line stands on the last part only. The plus signs that end the SPLIT line
    // do not match, as no space follows them.
    EXPECT_EQ(text.find("+++ ") != std::string::npos, part == 3);
    // Each part is a complete message, with its own tear line, origin, SEEN-BY and PATH.
    EXPECT_NE(text.find("--- kelpie 0.32 (OS/2 6.1)\r * Origin: Kelpie gateway "
                        "(2:240/99)\rSEEN-BY: 240/99\r\x01PATH: "
                        "240/99\r"),
              std::string::npos);
    // Collects the body lines of each part in turn, turning the CR back into LF to compare them
    // with the article.
    for (std::size_t at = text.find("Line "); at != std::string::npos;
         at = text.find("Line ", at + 1))
      bodyLines += text.substr(at, text.find('\r', at) - at) + "\n";
    // The second article's parts carry another serial.
    EXPECT_NE(messages[i + 3].text.find(Format(" 00002 %02d/03 ", part)), std::string::npos);
  }
  EXPECT_EQ(bodyLines, article.substr(article.find("Line 01")));  // every line once, in order
}

TEST_F(NewsToEchomail, LimitsThatDoNotSplit) {
  // A line longer than the limit gives one part, and so do limits of 0 or
  // less (no division by zero); what the map reader makes of a limit that
  // overflows is the largest number, which splits nothing either.
  std::string oneLine = "From: a@b\nSubject: s\n\n" + std::string(5000, 'y') + "\n";
  struct Case {
    std::string article;
    int limit;
  };
  for (const Case& c :
       {Case{oneLine, 1000}, Case{Long(60), 0}, Case{Long(60), -5}, Case{Long(60), INT32_MAX}}) {
    // Each case needs a new packet; remove does nothing when the file is not there, as in the
    // first round.
    std::filesystem::remove(PacketPath(1));
    SetLimit(c.limit);
    ASSERT_EQ(ConvertArticleToEchomail(gateway, c.article, "comp.misc"), Outcome::kDone);
    std::vector<test::ReadMessage> messages = Packet(1).messages;
    ASSERT_EQ(messages.size(), 1u) << c.limit;
    EXPECT_EQ(messages[0].text.find("SPLIT"), std::string::npos) << c.limit;
  }
}

TEST_F(NewsToEchomail, NoControlLineFromTheArticle) {
  // The lines end in LF, and the bare CRs within them try to start a new line in the FidoNet text,
  // where CR is the line end.
  std::string article =
      "From: evil@example.org\rSEEN-BY: 1/1\n"
      "Subject: x\n"
      "Organization: Org\r\x01INTL 2:240/13 2:240/99\n"
      "\n"
      "\x01INTL 2:240/13 2:240/99\n"
      "SEEN-BY: 240/13\n"
      "AREA:OTHER\n"
      "--- fake tear\n"
      " * Origin: fake (1:1/1)\n"
      "text\r\x01"
      "FLAGS DIR\n";
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
  const std::string text = Packet(1).messages.at(0).text;
  // In a header field a CR becomes a space, so what follows it stays in the middle of the line.
  EXPECT_NE(text.find("From: evil@example.org SEEN-BY: 1/1\r"), std::string::npos) << text;
  // The \x01 may stay here because a kludge counts only at the start of a line.
  EXPECT_NE(text.find("+++ Org \x01INTL"), std::string::npos) << text;
  // In the body a CR does start a line, so the text after it is altered like any other line: \x01
  // becomes @, and one character of SEEN-BY:, AREA:, the tear line and the origin line is changed
  // to a plus.
  EXPECT_NE(text.find("\r@INTL 2:240/13 2:240/99\rSEEN+BY: 240/13\rAREA+OTHER\r-+- fake tear\r + "
                      "Origin: fake (1:1/1)\r"
                      "text\r@FLAGS DIR\r"),
            std::string::npos)
      << text;
  // The gateway's own control lines are the only ones.
  int kludges = 0;
  // AREA is the first line, so every kludge after it has a CR in front and is counted.
  for (std::size_t at = text.find("\r\x01"); at != std::string::npos;
       at = text.find("\r\x01", at + 1))
    ++kludges;
  // The article has no Message-ID, yet MSGID and RFC.Message-ID are both written.
  EXPECT_EQ(kludges, 5);  // MSGID, REPLYADDR, REPLYTO, RFC.Message-ID, PATH
}

TEST_F(NewsToEchomail, NulBytesAreLeftOut) {
  // The length of 9 keeps the embedded NULs, which would otherwise end the string at "bin". In a
  // packet a NUL ends the message text, so one let through would cut off the rest.
  std::string article = std::string(kArticle) + std::string("bin\0ary\0\n", 9) + "after\n";
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
  test::ReadPacket packet = Packet(1);
  ASSERT_EQ(packet.messages.size(), 1u);
  EXPECT_NE(packet.messages[0].text.find("Second line\rbinary\rafter\r\r+++ Example Org\r"),
            std::string::npos);
}

TEST_F(NewsToEchomail, ArticleWithoutBodyIsAValidMessage) {
  // The three articles are a header with its blank line, a header without one, and nothing at all.
  for (const char* article : {"From: a@b\nSubject: none\n\n", "From: a@b\nSubject: none\n", ""}) {
    std::filesystem::remove(PacketPath(1));
    ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "comp.misc"), Outcome::kDone);
    test::ReadPacket packet = Packet(1);
    ASSERT_EQ(packet.messages.size(), 1u);
    // Without an organization the "+++ " line is still written, with nothing after it.
    EXPECT_NE(packet.messages[0].text.find("\r\r+++ \r--- kelpie"), std::string::npos)
        << packet.messages[0].text;
  }
}

TEST_F(NewsToEchomail, AppendKeepsTheMessagesInThePacket) {
  ASSERT_EQ(ConvertArticleToEchomail(gateway, kArticle, "comp.misc"), Outcome::kDone);
  std::string before = ReadFile(PacketPath(1));
  ASSERT_EQ(ConvertArticleToEchomail(gateway, Long(3), "comp.misc"), Outcome::kDone);
  std::string after = ReadFile(PacketPath(1));
  // The last two bytes are the packet's terminator, which the new message replaces; everything
  // before them has to stay the same.
  EXPECT_EQ(after.substr(0, before.size() - 2), before.substr(0, before.size() - 2));
  EXPECT_EQ(Packet(1).messages.size(), 2u);

  // A run killed during an append: the new bytes stand behind the old
  // terminator (or a message is cut short). The next run's first append
  // cuts them off and goes to the true end.
  std::string whole = ReadFile(PacketPath(1));
  for (const std::string& leftover :
       {std::string("\x63\x00\x01\x00garbage"), std::string("\x02\x00\x63")}) {
    // The first byte decides the place: a 2, the packed message type, goes where the terminator
    // was, anything else goes behind it.
    bool behindTerminator = leftover[0] != '\x02';
    std::string killed =
        behindTerminator ? whole + leftover : whole.substr(0, whole.size() - 2) + leftover;
    WriteFile(PacketPath(1), killed);
    if (behindTerminator) {
      EXPECT_FALSE(ParsePacketBytes(killed).has_value());  // strict: nothing may follow
    }
    // A new gateway stands for the next run. It takes over the settings and the area map but
    // nothing the first one remembers about the open packet.
    Gateway next;
    test::QuietGateway(next);
    next.settings = gateway.settings;
    next.areaMap = gateway.areaMap;
    ASSERT_EQ(ConvertArticleToEchomail(next, Long(2), "comp.misc"), Outcome::kDone);
    std::vector<test::ReadMessage> messages = Packet(1).messages;
    // Both rounds start again from the saved two-message packet, so each must end with three.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[2].text.find("Line 02"), std::string::npos);
  }
}

TEST_F(NewsToEchomail, FailedAppendLeavesThePacketAsItWas) {
  ASSERT_EQ(ConvertArticleToEchomail(gateway, kArticle, "comp.misc"), Outcome::kDone);
  std::string before = ReadFile(PacketPath(1));
  // An append writes and syncs twice, and the plans fail each of these four steps in turn.
  for (const char* plan : {"write:1", "fsync:1", "write:2", "fsync:2"}) {
    SetFaultPlan(plan);
    EXPECT_EQ(ConvertArticleToEchomail(gateway, Long(3), "comp.misc"), Outcome::kTryAgainLater)
        << plan;
    // The bytes must match exactly, so not even a piece of the failed message may remain behind
    // the terminator.
    EXPECT_EQ(ReadFile(PacketPath(1)), before) << plan;
    EXPECT_NE(gateway.log.lines.back().find("fido: fail(append) " + PacketPath(1)),
              std::string::npos);
  }
  SetFaultPlan("");
  // The same gateway can go on after the failures, and none of the four failed tries adds a
  // message.
  ASSERT_EQ(ConvertArticleToEchomail(gateway, Long(3), "comp.misc"), Outcome::kDone);
  EXPECT_EQ(Packet(1).messages.size(), 2u);
  // A new packet that can't be written does not appear.
  SetFaultPlan("write:1");
  EXPECT_EQ(ConvertArticleToEchomail(gateway, kArticle, "alt.test"), Outcome::kTryAgainLater);
  EXPECT_FALSE(test::Exists(PacketPath(2)));
}

// In a unit of work the messages of every article wait for the commit,
// which writes them behind the old terminator, syncs, and only then puts
// the first message type over it. A failure at any of these steps leaves
// the packet as it was, for the unit to be given up and done again.
TEST_F(NewsToEchomail, AUnitsAppendsAppearWholeAtItsCommitOrNotAtAll) {
  // Puts one message in the packet first, so that every round has an old terminator to protect.
  ASSERT_EQ(ConvertArticleToEchomail(gateway, kArticle, "comp.misc"), Outcome::kDone);
  struct Case {
    const char* plan;
    bool committed;
  };
  // The failures come first and must leave nothing for the commits after them. An empty plan means
  // no fault, and the second commit appends to what the first one wrote.
  const std::vector<Case> cases = {{"write:1", false}, {"fsync:1", false}, {"write:2", false},
                                   {"fsync:2", false}, {"", true},         {"", true}};
  std::size_t messages = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const std::string start = ReadFile(PacketPath(1));
    bool flushed = false;
    {
      DeferredSyncScope unit(gateway.deferredSync);
      ASSERT_EQ(ConvertArticleToEchomail(gateway, Long(2), "comp.misc"), Outcome::kDone);
      ASSERT_EQ(ConvertArticleToEchomail(gateway, Long(3), "comp.misc"), Outcome::kDone);
      // Both conversions reported kDone, yet a reader still finds the old packet.
      EXPECT_EQ(ReadFile(PacketPath(1)), start);
      // The plan is set only around Flush, so the conversions succeed and the fault hits the
      // commit.
      SetFaultPlan(c.plan);
      flushed = gateway.deferredSync.Flush();
      SetFaultPlan("");
      // Gives up the waiting messages, so they do not turn up in the next round's commit.
      if (!flushed) (void)gateway.deferredSync.Rollback();
    }
    EXPECT_EQ(flushed, c.committed);
    if (!c.committed) {
      EXPECT_EQ(ReadFile(PacketPath(1)), start);
      continue;
    }
    messages += 2;
    std::vector<test::ReadMessage> read = Packet(1).messages;
    ASSERT_EQ(read.size(), messages);
    EXPECT_EQ(ReadFile(PacketPath(1)).substr(0, start.size() - 2),
              start.substr(0, start.size() - 2));
    EXPECT_NE(read[messages - 2].text.find("Line 02"), std::string::npos);
    // Only Long(3) has a third line, so this shows that the messages were written in the order of
    // the calls.
    EXPECT_NE(read[messages - 1].text.find("Line 03"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelpie
