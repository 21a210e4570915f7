/*
 * Checks the road of a mail from its recipient address to its destination: a packet in InMail, a
 * job in a neighbour's spool directory, or a bounce queued to the sender. The first tests cover
 * the address parsing functions by themselves; the DeliveryTest ones run DeliverMail or RouteMail
 * on a site in a temporary directory and then look at the files, the log and the counters.
 * Packets, RmailLines and DataFiles read the results back from disk. The mail file belongs to the
 * caller and must come out unchanged, because further recipients of the same job are served from
 * it.
 */
#include "mail/mail_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/access_flags.h"
#include "core/gateway.h"
#include "core/text.h"
#include "support/netmail_test_support.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

const std::string kMail =
    "From alice Mon Dec 21 10:00:00 2026 remote from uunet\n"
    "From: Alice Example <alice@example.com>\n"
    "To: joe@fido.example.org\n"
    "Subject: Lunch on Friday\n"
    "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
    "Message-ID: <lunch.1@example.com>\n"
    "\n"
    "Shall we meet at noon?\n";

AccessFlags Flags(const std::string& letters) { return test::FlagLetters(letters); }

// The order is zone, net, node, point, the reverse of a host name: f1.n2.z3 is Address(3, 2, 1,
// 0). Values are narrowed to 16 bits, so callers keep them within that range; -1 is used in the
// FidoAccess rule for the parts that are left open.
FidoAddress Address(int zone, int net, int node, int point) {
  FidoAddress a;
  a.zone = static_cast<std::int16_t>(zone);
  a.net = static_cast<std::int16_t>(net);
  a.node = static_cast<std::int16_t>(node);
  a.point = static_cast<std::int16_t>(point);
  return a;
}

// A site in a temporary directory: spool with the neighbours uunet (the
// MailHost) and bighub, Tempdir, InMail, one FidoUser, FidoNodes and a
// FidoAccess rule giving zone 3 flags without T.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuietGateway(gateway);
    Settings& s = gateway.settings;
    s.Domain = "fido.example.org";
    s.Nodename = "kelpie";
    s.MailHost = "uunet";
    s.Spooldir = dir / "spool";
    s.Tempdir = dir / "temp";
    s.InMail = dir / "inmail";
    s.UseHPFS = 1;
    s.FakeNode = Address(2, 240, 99, 0);
    s.ToNode = Address(2, 240, 1, 0);
    s.MailerId = "kelpie-032-OS/2-61";
    s.MailerName = "kelpie 0.32 (OS/2 6.1)";
    // WriteFile with a .keep name puts the directories in place. A neighbour needs its directory
    // in the spool as well as its entry in the systems table.
    for (const char* sub :
         {"spool/uunet/.keep", "spool/bighub/.keep", "temp/.keep", "inmail/.keep"})
      WriteFile(dir / sub, "");
    gateway.tables.systems.push_back({"uunet", 0, "", "", "", {}});
    gateway.tables.systems.push_back({"bighub", 0, "", "", "", {}});
    // The flags decide the refusals tested below. T on "closed" refuses mail to that node, and L
    // on "small" refuses mail larger than LimitedSize. An address written in numbers is looked up
    // in fidoAccess instead: zone 3 has a rule and gets its packet, zone 4 has none and is
    // refused.
    gateway.tables.fidoUsers.push_back({"joe", "Joe Smith", Address(2, 240, 5, 0), Flags("")});
    gateway.tables.fidoNodes.push_back({"bbs", Address(2, 240, 7, 0), Flags("M")});
    gateway.tables.fidoNodes.push_back({"closed", Address(2, 240, 8, 0), Flags("T")});
    gateway.tables.fidoNodes.push_back({"small", Address(2, 240, 9, 0), Flags("L")});
    gateway.tables.fidoAccess.push_back({Address(3, -1, -1, -1), Flags("A")});
    mailPath = dir / "temp/in.mail";
    WriteFile(mailPath, kMail);
  }

  // The defaults stand for ordinary mail from the neighbour uunet. Passing an errorCode asks for a
  // bounce to the recipient instead of a delivery, and fromSystem equal to Nodename stands for
  // mail from the FidoNet side.
  Outcome Deliver(std::string recipient, BounceReason errorCode = BounceReason::kNone,
                  const std::string& fromSystem = "uunet") {
    return DeliverMail(gateway, {recipient, errorCode, "", fromSystem}, mailPath);
  }

  // A packet that can't be read fails the test under its file name and is left out of the result,
  // so the counts cover readable packets.
  std::vector<test::ReadPacket> Packets() {
    std::vector<test::ReadPacket> packets;
    for (const std::string& name : ListFiles(gateway.settings.InMail, "*.PKT")) {
      std::optional<test::ReadPacket> p =
          test::ParsePacketBytes(ReadFile(gateway.settings.InMail + "/" + name));
      EXPECT_TRUE(p) << name;
      if (p) packets.push_back(*p);
    }
    return packets;
  }

  // The rmail lines of the jobs queued for a neighbour, in name order.
  std::vector<std::string> RmailLines(const std::string& system) {
    std::vector<std::string> lines;
    std::string directory = gateway.settings.Spooldir + "/" + system;
    // The pattern takes data and execute files alike; the "U uucp " start picks out the execute
    // files. c is the line feed before the command, so the line starts at c + 1 and its length
    // leaves out the closing line feed. One line is taken per file, the first that matches.
    for (const std::string& name : ListFiles(directory, "D.*")) {
      std::string text = ReadFile(directory + "/" + name);
      std::size_t c = text.find("\nC rmail ");
      if (text.rfind("U uucp ", 0) == 0 && c != std::string::npos)
        lines.push_back(text.substr(c + 1, text.find('\n', c + 1) - c - 1));
    }
    return lines;
  }

  // The data files of the jobs queued for a neighbour (not execute files).
  std::vector<std::string> DataFiles(const std::string& system) {
    std::vector<std::string> files;
    std::string directory = gateway.settings.Spooldir + "/" + system;
    // Data files carry the neighbour's name and execute files the own node's, as in D.uunet0012
    // and D.kelpie0013, so the pattern keeps the execute files out.
    for (const std::string& name : ListFiles(directory, "D." + system + "*"))
      files.push_back(ReadFile(directory + "/" + name));
    return files;
  }

  // Compares whole lines. Where a line ends in text that varies or is long, LoggedPrefix is the
  // one to use.
  bool Logged(const std::string& line) {
    for (const std::string& l : gateway.log.lines)
      if (l == line) return true;
    return false;
  }

  bool LoggedPrefix(const std::string& prefix) {
    for (const std::string& l : gateway.log.lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  test::TempDir dir;
  Gateway gateway;
  std::string mailPath;
};

TEST(SplitRecipientAddressTest, Forms) {
  struct Case {
    const char* address;
    int result;
    const char* user;
    const char* host;
    const char* domain;
  };
  // Without a domain the configured one is filled in, and without a host the own node. A bang path
  // splits at the first "!", so a!b!c leaves "b!c" for host a. The domain matches in either case,
  // but at the end of the address and on a label border: "xfido.example.org" and
  // "fido.example.org.evil.net" are foreign. A "%" serves as "@" when there is no "@"; with one,
  // the part after "@" decides.
  const Case cases[] = {
      {"joe", 0, "joe", "kelpie", "fido.example.org"},
      {"joe@fido.example.org", 0, "joe", "kelpie", "fido.example.org"},
      {"joe@FIDO.Example.ORG", 0, "joe", "kelpie", "fido.example.org"},
      {"joe@bighub", 0, "joe", "bighub", "fido.example.org"},
      {"bighub!joe", 0, "joe", "bighub", "fido.example.org"},
      {"a!b!c", 0, "b!c", "a", "fido.example.org"},
      {"joe@bbs.fido.example.org", 0, "joe", "bbs", "fido.example.org"},
      {"joe@f1.n2.z3.fido.example.org", 0, "joe", "f1.n2.z3", "fido.example.org"},
      {"joe@p5.f1.n2.z3.FIDO.example.org", 0, "joe", "p5.f1.n2.z3", "FIDO.example.org"},
      {"joe%bbs", 0, "joe", "bbs", "fido.example.org"},
      {"joe%p5.bbs.fido.example.org", 0, "joe", "p5.bbs", "fido.example.org"},
      {"joe@example.com", 1, "", "", ""},
      {"joe@fido.example.org.evil.net", 1, "", "", ""},
      {"joe@xfido.example.org", 1, "", "", ""},
      {"joe%bbs@relay.net", 1, "", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<RecipientParts> parts =
        SplitRecipientAddress(c.address, "fido.example.org", "kelpie");
    EXPECT_EQ(parts ? 0 : 1, c.result) << c.address;
    // An address outside the domain gives no parts; empty ones stand in, so the three comparisons
    // below work for both results.
    const RecipientParts split = parts.value_or(RecipientParts{});
    EXPECT_EQ(split.user, c.user) << c.address;
    EXPECT_EQ(split.host, c.host) << c.address;
    EXPECT_EQ(split.domain, c.domain) << c.address;
  }
}

TEST(SplitRecipientAddressTest, PartsAreCutTo31Characters) {
  // Both parts are 40 characters and lose 9. The cut is silent: the address still counts as split.
  std::string longUser(40, 'u');
  std::optional<RecipientParts> parts =
      SplitRecipientAddress(longUser + "@" + std::string(40, 'h'), "fido.example.org", "kelpie");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->user, std::string(31, 'u'));
  EXPECT_EQ(parts->host, std::string(31, 'h'));
}

TEST(CountLabelsTest, DotsPlusOne) {
  EXPECT_EQ(CountLabels(""), 1);
  EXPECT_EQ(CountLabels("org"), 1);
  EXPECT_EQ(CountLabels("fido.example.org"), 3);
  // Empty labels count too: the three dots of "a..b." make four.
  EXPECT_EQ(CountLabels("a..b."), 4);
}

TEST(ParseFidoHostNameTest, Forms) {
  struct Case {
    const char* host;
    bool parsed;
    FidoAddress address;
  };
  // Letters are accepted in either case, but the order f, n, z with an optional p in front is
  // fixed, and nothing may follow the zone. 32767 is the largest number that fits the 16-bit
  // fields, so 32768 is refused rather than wrapped. A letter without digits, a sign or a trailing
  // character also refuses the name.
  const Case cases[] = {
      {"f1.n2.z3", true, Address(3, 2, 1, 0)},
      {"F5.N240.Z2", true, Address(2, 240, 5, 0)},
      {"p5.f1.n2.z3", true, Address(3, 2, 1, 5)},
      {"p0.f0.n0.z0", true, Address(0, 0, 0, 0)},
      {"f32767.n1.z1", true, Address(1, 1, 32767, 0)},
      {"f32768.n1.z1", false, {}},
      {"f1.n2", false, {}},
      {"n2.f1.z3", false, {}},
      {"f1.n2.z3.x4", false, {}},
      {"p5.f1.n2.z3.q", false, {}},
      {"f.n2.z3", false, {}},
      {"f1x.n2.z3", false, {}},
      {"f-1.n2.z3", false, {}},
      {"bbs", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // Preset to a value that no case yields, to show that a refused name leaves the caller's
    // address as it was.
    FidoAddress address = Address(9, 9, 9, 9);
    EXPECT_EQ(ParseFidoHostName(c.host, address), c.parsed) << c.host;
    if (c.parsed)
      EXPECT_EQ(address, c.address) << c.host;
    else
      EXPECT_EQ(address, Address(9, 9, 9, 9)) << c.host;
  }
}

TEST(ParsePointHostNameTest, Forms) {
  struct Case {
    const char* host;
    bool parsed;
    const char* node;
    int point;
  };
  // One "p" with a number, then exactly one more label: "p5.bbs.more" is refused, as is an empty
  // node name. The node keeps its case ("MyBBS"), so a caller that looks it up has to deal with
  // that.
  const Case cases[] = {
      {"p5.bbs", true, "bbs", 5}, {"p12.MyBBS", true, "MyBBS", 12}, {"P3.bbs", true, "bbs", 3},
      {"p5", false, "", 0},       {"p.bbs", false, "", 0},          {"px.bbs", false, "", 0},
      {"q5.bbs", false, "", 0},   {"p5.bbs.more", false, "", 0},    {"p5.", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string node = "unset";
    int point = -1;
    EXPECT_EQ(ParsePointHostName(c.host, node, point), c.parsed) << c.host;
    // For a refused name the return value is all that is checked; what node and point hold then is
    // not fixed here.
    if (c.parsed) {
      EXPECT_EQ(node, c.node) << c.host;
      EXPECT_EQ(point, c.point) << c.host;
    }
  }
}

// Where each recipient goes: a packet to a FidoNet address and name, a job
// for a UUCP neighbour, or a bounce with a reason queued to the sender.
TEST_F(DeliveryTest, RoutingDecisions) {
  enum Kind { kPacket, kQueued, kBounce };
  struct Case {
    const char* recipient;
    Kind kind;
    FidoAddress address;  // kPacket
    const char* toUser;   // kPacket
    const char* system;   // kQueued, kBounce: the neighbour the job goes to
    const char* rmail;    // kQueued, kBounce: the rmail line
    const char* detail;   // kBounce: the problem detail
  };
  const Case cases[] = {
      {"joe", kPacket, Address(2, 240, 5, 0), "Joe Smith", "", "", ""},
      {"JOE@Fido.Example.Org", kPacket, Address(2, 240, 5, 0), "Joe Smith", "", "", ""},
      {"joe@kelpie.fido.example.org and more words", kPacket, Address(2, 240, 5, 0), "Joe Smith",
       "", "", ""},
      {"mary.ann@bbs.fido.example.org", kPacket, Address(2, 240, 7, 0), "Mary Ann", "", "", ""},
      {"sam_jones@f1.n2.z3.fido.example.org", kPacket, Address(3, 2, 1, 0), "Sam Jones", "", "",
       ""},
      {"pat@p5.f1.n2.z3.fido.example.org", kPacket, Address(3, 2, 1, 5), "Pat", "", "", ""},
      {"pat@p5.bbs.fido.example.org", kPacket, Address(2, 240, 7, 5), "Pat", "", "", ""},
      {"uunet!someone", kQueued, {}, "", "uunet", "C rmail uunet!someone", ""},
      {"bighub!someone", kQueued, {}, "", "bighub", "C rmail bighub!someone", ""},
      {"someone@bighub.fido.example.org",
       kQueued,
       {},
       "",
       "bighub",
       "C rmail someone@bighub.fido.example.org",
       ""},
      {"someone@example.com", kQueued, {}, "", "uunet", "C rmail someone@example.com", ""},
      {"nobody@fido.example.org",
       kBounce,
       {},
       "",
       "uunet",
       "C rmail alice@example.com",
       "'joe@fido.example.org'  (not found in routing tables)"},
      {"joe@nowhere.fido.example.org",
       kBounce,
       {},
       "",
       "uunet",
       "C rmail alice@example.com",
       "'joe@fido.example.org'  (not found in routing tables)"},
      {"pat@p5.nowhere.fido.example.org",
       kBounce,
       {},
       "",
       "uunet",
       "C rmail alice@example.com",
       "'joe@fido.example.org'  (not found in routing tables)"},
      {"sam@f1.n2.z4.fido.example.org",
       kBounce,
       {},
       "",
       "uunet",
       "C rmail alice@example.com",
       "'joe@fido.example.org'  (unrecoverable error)"},
      {"sam@closed.fido.example.org",
       kBounce,
       {},
       "",
       "uunet",
       "C rmail alice@example.com",
       "'joe@fido.example.org'  (unrecoverable error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient);
    // New directories per case keep the counts below down to what this one delivery made. Settings
    // must be pointed at them again in each round, since the directory object ends with the round.
    test::TempDir fresh;
    gateway.settings.Spooldir = fresh / "spool";
    gateway.settings.InMail = fresh / "inmail";
    for (const char* sub : {"spool/uunet/.keep", "spool/bighub/.keep", "inmail/.keep"})
      WriteFile(fresh / sub, "");
    gateway.log.lines.clear();

    ASSERT_EQ(Deliver(c.recipient), Outcome::kDone);
    std::vector<test::ReadPacket> packets = Packets();
    std::vector<std::string> uunet = RmailLines("uunet"), bighub = RmailLines("bighub");
    std::vector<std::string> queued = uunet;
    // Both neighbours' jobs are put together so that the size check below also catches a second
    // job sent to the wrong neighbour.
    queued.insert(queued.end(), bighub.begin(), bighub.end());
    if (c.kind == kPacket) {
      ASSERT_EQ(packets.size(), 1u);
      ASSERT_EQ(packets[0].messages.size(), 1u);
      // Destination fields of the packet header by byte offset: zone at 48, net at 22, node at 2
      // and point at 52. They are passed in the order Address takes them.
      const std::string& h = packets[0].header;
      EXPECT_EQ(Address(test::WordAt(h, 48), test::WordAt(h, 22), test::WordAt(h, 2),
                        test::WordAt(h, 52)),
                c.address);
      EXPECT_EQ(packets[0].messages[0].toUser, c.toUser);
      EXPECT_NE(packets[0].messages[0].text.find("Shall we meet at noon?"), std::string::npos);
      EXPECT_TRUE(queued.empty());
    } else {
      EXPECT_TRUE(packets.empty());
      std::vector<std::string> expected{c.rmail};
      // The std::string is needed: == on two const char pointers would compare addresses, not
      // text.
      EXPECT_EQ(std::string(c.system) == "uunet" ? uunet : bighub, expected);
      EXPECT_EQ(queued.size(), 1u);
      std::vector<std::string> data = DataFiles(c.system);
      ASSERT_EQ(data.size(), 1u);
      // Mail for a neighbour travels byte for byte as it came. A bounce has a text of its own,
      // addressed to the sender, with the whole mail quoted at its end.
      if (c.kind == kQueued) {
        EXPECT_EQ(data[0], kMail);
      } else {
        EXPECT_EQ(data[0].rfind("From kelpie  ", 0), 0u);
        EXPECT_NE(data[0].find("\nTo: alice@example.com\n"), std::string::npos);
        EXPECT_NE(data[0].find("\n" + std::string(c.detail) + "\n"), std::string::npos);
        EXPECT_NE(data[0].find("\n   ----- Original message follows -----\n" + kMail),
                  std::string::npos);
      }
    }
    bool refused = std::string(c.detail).find("unrecoverable") != std::string::npos;
    // The log shows the recipient as routing used it: cut at the first blank and in lower case.
    // Without a blank find gives npos, and substr takes the whole text.
    std::string lowered =
        ToLowerAscii(std::string(c.recipient).substr(0, std::string(c.recipient).find(' ')));
    // Compared with refused rather than just expected, so an access error logged for a delivered,
    // queued or unknown recipient fails too.
    EXPECT_EQ(Logged("rmail: ACCESS ERROR: " + lowered + " - alice@example.com"), refused);
    // The caller's mail file is as it arrived, and nothing is left in Tempdir.
    EXPECT_EQ(ReadFile(mailPath), kMail);
    EXPECT_EQ(ListFiles(gateway.settings.Tempdir, "mail*"), std::vector<std::string>{});
  }
}

TEST_F(DeliveryTest, FidoNodeOfTheOwnNodeTakesEveryUnknownLocalUser) {
  // The entry has the site's own Nodename, so it catches local names. The user table still comes
  // first: joe goes to node 5 through his FidoUser entry, while sysop, who has none, goes to node
  // 99.
  gateway.tables.fidoNodes.push_back({"kelpie", Address(2, 240, 99, 0), Flags("")});
  ASSERT_EQ(Deliver("joe"), Outcome::kDone);
  ASSERT_EQ(Deliver("sysop@kelpie"), Outcome::kDone);
  std::vector<test::ReadPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 2u);
  // Indexing relies on the packet names sorting in the order of the two deliveries.
  EXPECT_EQ(packets[0].messages[0].toUser, "Joe Smith");
  EXPECT_EQ(test::WordAt(packets[0].header, 2), 5);
  EXPECT_EQ(packets[1].messages[0].toUser, "Sysop");
  EXPECT_EQ(test::WordAt(packets[1].header, 2), 99);
}

TEST_F(DeliveryTest, RecipientIsCutAtBlankAndLowered) {
  // Cutting and lowering have to come before the lookups; otherwise neither the domain nor the
  // user entry "joe" would match this text.
  ASSERT_EQ(Deliver("JOE@Fido.Example.Org trailing words"), Outcome::kDone);
  std::vector<test::ReadPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].messages.size(), 1u);
  EXPECT_EQ(packets[0].messages[0].toUser, "Joe Smith");
}

TEST_F(DeliveryTest, UseFidonetOrgSendsFidonetHostsFromTheFidoNetSideToMailHost) {
  gateway.settings.UseFidonetOrg = 1;
  // From the FidoNet side: out through the MailHost.
  ASSERT_EQ(Deliver("sam@f1.n2.z3.fido.example.org", BounceReason::kNone, "KELPIE"),
            Outcome::kDone);
  EXPECT_EQ(RmailLines("uunet"), std::vector<std::string>{"C rmail sam@f1.n2.z3.fido.example.org"});
  EXPECT_TRUE(Packets().empty());
  // From a UUCP neighbour: converted as usual.
  ASSERT_EQ(Deliver("sam@f1.n2.z3.fido.example.org", BounceReason::kNone, "uunet"), Outcome::kDone);
  EXPECT_EQ(Packets().size(), 1u);
  // Only FidoNet host forms take that road.
  ASSERT_EQ(Deliver("joe", BounceReason::kNone, "kelpie"), Outcome::kDone);
  EXPECT_EQ(Packets().size(), 2u);
  EXPECT_EQ(RmailLines("uunet").size(), 1u);
}

TEST_F(DeliveryTest, LimitedSizeRefusesOnlyLargerMail) {
  // With extra 0 the limit equals the mail's size and the mail passes; with extra 1 the mail is
  // one byte over and comes back as a bounce.
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    gateway.settings.LimitedSize = static_cast<std::int32_t>(kMail.size()) - extra;
    // The directories are not emptied between rounds, so the change is measured against the counts
    // taken here.
    std::size_t packetsBefore = Packets().size();
    std::size_t jobsBefore = RmailLines("uunet").size();
    ASSERT_EQ(Deliver("someone@small.fido.example.org"), Outcome::kDone);
    EXPECT_EQ(Packets().size(), packetsBefore + (extra ? 0 : 1));
    EXPECT_EQ(RmailLines("uunet").size(), jobsBefore + (extra ? 1 : 0));
    // The log isn't cleared either. This works because the round without a refusal runs first; in
    // the other order the line would already be there.
    EXPECT_EQ(Logged("rmail: ACCESS ERROR: someone@small.fido.example.org - alice@example.com"),
              extra == 1);
  }
}

// The bounce's rmail line carries the sender with the high bit stripped,
// and the access error line shows the sender as it was queued.
TEST_F(DeliveryTest, AccessErrorShowsTheSenderAsQueued) {
  gateway.settings.StripHibit = 1;
  WriteFile(mailPath, "From: J\xfcrgen <j\xfcrgen@example.com>\nSubject: x\n\nbody\n");
  ASSERT_EQ(Deliver("sam@closed.fido.example.org"), Outcome::kDone);
  // Byte 0xFC of the sender is expected as x both here and in the log line, so the two must use
  // the address after its conversion, not as it stands in the header.
  EXPECT_EQ(RmailLines("uunet"), std::vector<std::string>{"C rmail jxrgen@example.com"});
  EXPECT_TRUE(Logged("rmail: ACCESS ERROR: sam@closed.fido.example.org - jxrgen@example.com"));
}

TEST_F(DeliveryTest, ErrorCodeConvertsTheBounceEvenForRefusedRecipients) {
  // The recipient here is the one who gets the report. Node "closed" would refuse ordinary mail,
  // but refusing a report would call for a bounce of a bounce, so the access check must not stop
  // it.
  ASSERT_EQ(
      DeliverMail(gateway,
                  {"sysop@closed.fido.example.org", BounceReason::kSenderRefused, "", "kelpie"},
                  mailPath),
      Outcome::kDone);
  std::vector<test::ReadPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].messages.size(), 1u);
  const std::string& text = packets[0].messages[0].text;
  // Lines in a packet's message text end in a carriage return, not a line feed.
  EXPECT_NE(text.find("To:   sysop@closed.fido.example.org\r"), std::string::npos);
  EXPECT_NE(text.find("'alice@example.com'  (access violation)\r"), std::string::npos);
  EXPECT_EQ(packets[0].messages[0].toUser, "Sysop");
  EXPECT_FALSE(LoggedPrefix("rmail: ACCESS ERROR"));
  EXPECT_EQ(ReadFile(mailPath), kMail);
  EXPECT_EQ(ListFiles(gateway.settings.Tempdir, "mail*"), std::vector<std::string>{});
}

TEST_F(DeliveryTest, ErrorCodeQueuesTheBounceForUucpRecipients) {
  // The third field holds further recipients. They are added to the rmail line after the first
  // one, while the To: line of the report names the first alone.
  ASSERT_EQ(DeliverMail(gateway,
                        {"bob@example.com", BounceReason::kRefused, "carol@example.net", "kelpie"},
                        mailPath),
            Outcome::kDone);
  EXPECT_EQ(RmailLines("uunet"),
            std::vector<std::string>{"C rmail bob@example.com carol@example.net"});
  std::vector<std::string> data = DataFiles("uunet");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_NE(data[0].find("\nTo: bob@example.com\n"), std::string::npos);
  EXPECT_NE(data[0].find("'joe@fido.example.org'  (unrecoverable error)\n"), std::string::npos);
  EXPECT_EQ(ReadFile(mailPath), kMail);
}

// Each recipient of one job is handed the mail as it arrived, also after a
// bounce for an earlier recipient.
TEST_F(DeliveryTest, BounceNeverReplacesTheMailForLaterRecipients) {
  // The bounce comes first on purpose: WriteBounce replaces the file it is given, so a delivery
  // that passed the caller's own file would hand the report to joe and to the neighbour.
  ASSERT_EQ(Deliver("nobody"), Outcome::kDone);
  ASSERT_EQ(Deliver("joe"), Outcome::kDone);
  ASSERT_EQ(Deliver("someone@example.com"), Outcome::kDone);
  EXPECT_EQ(ReadFile(mailPath), kMail);
  std::vector<test::ReadPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].messages[0].fromUser, "Alice Example");
  EXPECT_EQ(packets[0].messages[0].text.find("MAILER-DAEMON"), std::string::npos);
  std::vector<std::string> data = DataFiles("uunet");
  ASSERT_EQ(data.size(), 2u);
  int bounces = 0;
  for (const std::string& d : data) {
    if (d == kMail) continue;
    ++bounces;
    EXPECT_EQ(d.rfind("From kelpie  ", 0), 0u);
  }
  EXPECT_EQ(bounces, 1);
  EXPECT_EQ(ListFiles(gateway.settings.Tempdir, "mail*"), std::vector<std::string>{});
}

// A bounce takes one sequence value for its Tempdir file, then the job
// takes its data and execute file values, as for any queued mail.
TEST_F(DeliveryTest, BounceDrawsOneSequenceValue) {
  // From 0x10 the temporary file takes 0x11, the data file 0x12 and the execute file 0x13, which
  // is where the sequence stops. The last two numbers show up in the file names below.
  gateway.sequence.Set(0x10);
  ASSERT_EQ(Deliver("nobody"), Outcome::kDone);
  EXPECT_EQ(gateway.sequence.value(), 0x13);
  EXPECT_EQ(ListFiles(gateway.settings.Spooldir + "/uunet", "D.*"),
            (std::vector<std::string>{"D.kelpie0013", "D.uunet0012"}));
}

// A recipient is an address, never an argument: one that holds a control
// byte, begins with "-" or holds a shell character is unknown.
TEST_F(DeliveryTest, RecipientsThatAreNoAddressesAreNeverQueued) {
  for (const char* recipient : {"someone@example.com\nC rmail evil@example.com", "-oQ/tmp/x@uunet",
                                "a;id@uunet", "`id`@uunet"}) {
    SCOPED_TRACE(recipient);
    // Emptying the neighbour's directory in each round lets the checks expect exactly one job, the
    // bounce to alice.
    std::filesystem::remove_all(gateway.settings.Spooldir + "/uunet");
    std::filesystem::create_directories(gateway.settings.Spooldir + "/uunet");
    gateway.log.lines.clear();
    ASSERT_EQ(Deliver(recipient), Outcome::kDone);
    // The command line must hold the sender's address and nothing of the recipient: text after a
    // line feed would otherwise become a command line of its own.
    EXPECT_EQ(RmailLines("uunet"), std::vector<std::string>{"C rmail alice@example.com"});
    for (const std::string& d : DataFiles("uunet"))
      EXPECT_NE(d.find("(not found in routing tables)"), std::string::npos);
    EXPECT_TRUE(LoggedPrefix("rmail: recipient is not an address: "));
    EXPECT_TRUE(Packets().empty());
  }
  // On the FidoNet side no command line is written: a name with an
  // apostrophe is a name like any other.
  std::filesystem::remove_all(gateway.settings.Spooldir + "/uunet");
  std::filesystem::create_directories(gateway.settings.Spooldir + "/uunet");
  ASSERT_EQ(Deliver("pat.o'brien@bbs.fido.example.org"), Outcome::kDone);
  EXPECT_TRUE(RmailLines("uunet").empty());
  std::vector<test::ReadPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  // at(0) throws when the packet holds no message, where [0] would read past the end. The letter
  // after the apostrophe stays small, since a new word starts after the dot only.
  EXPECT_EQ(packets[0].messages.at(0).toUser, "Pat O'brien");
}

// A bounce that no rmail job can take is never written or queued, and the
// delivery says that no later run can do better.
TEST_F(DeliveryTest, BounceAddressThatNoJobTakesIsUnreturnable) {
  struct Case {
    BounceReason errorCode;
    const char* recipient;
    const char* mail;  // replaces the mail file when not null
    const char* logPrefix;
  };
  // Logged text can't break the log line: the line feed of the first case shows as "?", and the
  // byte 0x01 of the second as the four characters \x01.
  const Case cases[] = {
      // Asked for a bounce to an address with a line feed.
      {BounceReason::kUnknown, "bob@example.com\nX-Evil: 1", nullptr,
       "rmail: bounce address holds control characters: bob@example.com?X-Evil: 1"},
      // A sender address with a control byte.
      {BounceReason::kNone, "nobody", "From: alice@exa\x01mple.com\nSubject: x\n\nbody\n",
       "rmail: bounce address is not an address: alice@exa\\x01mple.com"},
      // A sender address with a blank, refused recipient.
      {BounceReason::kNone, "sam@closed.fido.example.org",
       "From: Alice Example alice@example.com\nSubject: x\n\nbody\n",
       "rmail: bounce address is not an address: Alice Example alice@example.com"},
      // A sender address that would be an option of the neighbour's rmail.
      {BounceReason::kNone, "nobody", "From: -oQ/tmp/x@uunet\nSubject: x\n\nbody\n",
       "rmail: bounce address is not an address: -oQ/tmp/x@uunet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient);
    // The first case has no mail of its own and uses kMail from SetUp. The later ones overwrite
    // the file, so a case without a mail added after them would see the text of the one before.
    if (c.mail) WriteFile(mailPath, c.mail);
    gateway.log.lines.clear();
    const MailRequest request{c.recipient, c.errorCode, "", "kelpie"};
    // Both entry points get the same request, one with the mail already read and one with its
    // path. kSetAside, unlike kTryAgainLater, means that another run would fail in the same way.
    EXPECT_EQ(RouteMail(gateway, request, ReadMailFile(mailPath)), Outcome::kSetAside);
    EXPECT_EQ(DeliverMail(gateway, request, mailPath), Outcome::kSetAside);
    EXPECT_TRUE(LoggedPrefix(c.logPrefix));
    EXPECT_TRUE(RmailLines("uunet").empty());
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(ListFiles(gateway.settings.Tempdir, "mail*"), std::vector<std::string>{});
  }
}

// A step that fails reaches the result, with a line saying what failed, so
// that the job stays for the next run.
TEST_F(DeliveryTest, FailuresReachTheResult) {
  struct Case {
    const char* name;
    const char* recipient;
    const char* breaks;  // setting made to name a missing directory
    const char* logPrefix;
  };
  const Case cases[] = {
      {"queueing", "someone@example.com", "Spooldir",
       "rmail: failed to queue mail for someone@example.com"},
      {"converting", "joe", "InMail", "rmail: failed to convert mail for Joe Smith to 2:240/5.0"},
      {"bounce file", "nobody", "Tempdir", "rmail: fail(open) "},
      {"queueing a bounce", "nobody", "Spooldir",
       "rmail: failed to queue mail for alice@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A gateway of its own per case starts with an empty log and no records, and breaking a
    // setting doesn't touch the fixture's.
    Gateway broken;
    test::QuietGateway(broken);
    broken.settings = gateway.settings;
    broken.tables = gateway.tables;
    // Switched on so that the empty record list below means something: a failed delivery must not
    // be recorded, although recording is on.
    broken.settings.UseMailLog = 1;
    std::string missing = dir / "missing";
    // One directory is broken per case; the rest of the site works, so the failure can be put down
    // to that step.
    if (std::string(c.breaks) == "Spooldir") broken.settings.Spooldir = missing;
    if (std::string(c.breaks) == "InMail") broken.settings.InMail = missing;
    if (std::string(c.breaks) == "Tempdir") broken.settings.Tempdir = missing;
    EXPECT_EQ(DeliverMail(broken, {c.recipient, BounceReason::kNone, "", "uunet"}, mailPath),
              Outcome::kTryAgainLater);
    bool found = false;
    // LoggedPrefix reads the fixture's gateway, hence the search by hand through this one's log.
    for (const std::string& l : broken.log.lines) found = found || l.rfind(c.logPrefix, 0) == 0;
    EXPECT_TRUE(found);
    EXPECT_TRUE(broken.records.mail.empty());
    EXPECT_EQ(ReadFile(mailPath), kMail);
  }
  // The last case gets as far as writing the bounce into the working Tempdir before queueing
  // fails, so the temporary file has to be removed on that path too.
  EXPECT_EQ(ListFiles(gateway.settings.Tempdir, "mail*"), std::vector<std::string>{});
}

TEST_F(DeliveryTest, MissingMailFile) {
  std::string missing = dir / "temp/none.mail";
  EXPECT_EQ(DeliverMail(gateway, {"joe", BounceReason::kNone, "", "uunet"}, missing),
            Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("rmail: fail(open) " + missing));
  // The counter goes up even though the file couldn't be opened: it counts the request, not its
  // success.
  EXPECT_EQ(gateway.stats.mailsDelivered, 1);
}

TEST_F(DeliveryTest, StatisticsRecordsOnlyLocalDeliveries) {
  gateway.settings.UseMailLog = 1;
  ASSERT_EQ(Deliver("someone@example.com"), Outcome::kDone);
  ASSERT_EQ(Deliver("bighub!someone"), Outcome::kDone);
  // Mail passed on to a neighbour leaves no record, whether it went by the MailHost or by a bang
  // path.
  EXPECT_TRUE(gateway.records.mail.empty());
  ASSERT_EQ(Deliver("joe"), Outcome::kDone);
  ASSERT_EQ(Deliver("nobody@nowhere"), Outcome::kDone);
  // Records are made for addresses on the local side, also for "nowhere", a host that no table
  // knows. The first name is the host and the second the user; joe's host is the own node because
  // his address names none.
  ASSERT_EQ(gateway.records.mail.size(), 2u);
  EXPECT_EQ(gateway.records.mail[0].firstName, "kelpie");
  EXPECT_EQ(gateway.records.mail[0].secondName, "joe");
  EXPECT_EQ(gateway.records.mail[0].firstCount, 0);
  EXPECT_EQ(gateway.records.mail[0].secondCount, static_cast<std::int32_t>(kMail.size()));
  EXPECT_EQ(gateway.records.mail[1].firstName, "nowhere");
  EXPECT_EQ(gateway.records.mail[1].secondName, "nobody");
  // The counter covers the four calls, unlike the two records.
  EXPECT_EQ(gateway.stats.mailsDelivered, 4);
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// No mail loops: a delivery report (from MAILER-DAEMON at any host, or with
// an empty return path) is never bounced but dropped with a line; a mail of
// 30 or more Received: lines is set aside, never delivered.
TEST_F(DeliveryTest, NoMailLoops) {
  std::string body = "Subject: Returned mail\n\nquoted\n";
  std::string received;
  // 29 lines is the highest count that still passes; the loop case below puts one more in front to
  // reach 30.
  for (int i = 0; i < 29; ++i)
    received += "Received: by hop" + std::to_string(i) + ".example.com; today\n";
  struct Case {
    const char* name;
    std::string mail;
    const char* recipient;
    Outcome outcome;
    std::size_t jobs;  // queued for uunet
    const char* logPrefix;
  };
  // A sender counts as a report's source by the name before "@" or after the last "!", in either
  // case, with or without a display name. An empty Return-Path: is enough even when From: names
  // alice, whom the log line still shows. A mail with no sender line is dropped as well. The
  // ordinary sender proves that bounces do go out, giving 1 job, and the mail with 29 lines is
  // itself the job.
  const Case cases[] = {
      {"mailer daemon to an unknown user", "From: MAILER-DAEMON@uunet.example.com\n" + body,
       "nobody", Outcome::kDone, 0,
       "rmail: mail for nobody from <MAILER-DAEMON@uunet.example.com> dropped: "},
      {"mailer daemon in lower case, bang path", "From: uunet!mailer-daemon\n" + body, "nobody",
       Outcome::kDone, 0, "rmail: mail for nobody from <uunet!mailer-daemon> dropped: "},
      {"mailer daemon refused by access", "From: Mail System <MAILER-DAEMON@x.org>\n" + body,
       "sam@closed.fido.example.org", Outcome::kDone, 0,
       "rmail: mail for sam@closed.fido.example.org from "},
      {"empty return path", "Return-Path: <>\nFrom: alice@example.com\n" + body, "nobody",
       Outcome::kDone, 0, "rmail: mail for nobody from <alice@example.com> dropped: "},
      {"no From: line", body, "nobody", Outcome::kDone, 0,
       "rmail: mail for nobody from <> dropped: "},
      {"ordinary sender is bounced", "From: alice@example.com\n" + body, "nobody", Outcome::kDone,
       1, nullptr},
      {"29 Received lines pass", received + "From: alice@example.com\n" + body,
       "someone@example.com", Outcome::kDone, 1, nullptr},
      {"30 Received lines loop",
       "Received: by hop29.example.com; today\n" + received + "From: alice@example.com\n" + body,
       "someone@example.com", Outcome::kSetAside, 0,
       "rmail: mail for someone@example.com from <alice@example.com> has 30 Received: lines, set "
       "aside as a loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(gateway.settings.Spooldir + "/uunet");
    std::filesystem::create_directories(gateway.settings.Spooldir + "/uunet");
    gateway.log.lines.clear();
    WriteFile(mailPath, c.mail);
    // A dropped mail gives kDone, as there is nothing left to do for it. The looping one gives
    // kSetAside and no job.
    EXPECT_EQ(
        RouteMail(gateway, {c.recipient, BounceReason::kNone, "", "uunet"}, ReadMailFile(mailPath)),
        c.outcome);
    EXPECT_EQ(RmailLines("uunet").size(), c.jobs);
    // A null prefix means that the case puts no demand on the log.
    if (c.logPrefix) {
      EXPECT_TRUE(LoggedPrefix(c.logPrefix));
    }
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(ReadFile(mailPath), c.mail);
  }
}

// A caller that made the header itself (a netmail converted here) gives its
// Received: lines, and the header is not read for them; what a bounce needs
// (the sender) is still read from it.
TEST_F(DeliveryTest, AHeaderMadeByTheCallerIsReadOnlyForABounce) {
  // The header holds 30 Received: lines, the number that was set aside as a loop in NoMailLoops.
  // The fifth field of the request says 1, and that figure has to win for the mail to go out.
  std::string received;
  for (int i = 0; i < 30; ++i)
    received += "Received: by hop" + std::to_string(i) + ".example.com; today\n";
  const std::string mail = received + "From: alice@example.com\nSubject: s\n\nbody\n";
  WriteFile(mailPath, mail);
  for (const char* recipient : {"someone@example.com", "nobody"}) {
    SCOPED_TRACE(recipient);
    std::filesystem::remove_all(gateway.settings.Spooldir + "/uunet");
    std::filesystem::create_directories(gateway.settings.Spooldir + "/uunet");
    gateway.log.lines.clear();
    EXPECT_EQ(RouteMail(gateway, {recipient, BounceReason::kNone, "", "uunet", 1},
                        ReadMailFile(mailPath)),
              Outcome::kDone);
    std::vector<std::string> lines = RmailLines("uunet");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(recipient[0] == 'n' ? "alice@example.com" : recipient),
              std::string::npos)
        << lines[0];
  }
}

}  // namespace
}  // namespace kelpie
