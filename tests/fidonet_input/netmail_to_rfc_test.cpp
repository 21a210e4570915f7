/*
 * Checks how a FidoNet netmail is turned into an Internet mail: its envelope, headers, body,
 * recipients, bounce code and attached file. Most tests fill a Netmail, encode it to the bytes of
 * a stored message and pass it to Convert, which decodes it, runs ConvertNetmail into a file under
 * temp and splits that file into a Converted for the checks. The site's clock is fixed, so whole
 * mails can be compared byte for byte. Log lines and the gated counter build up in a site, so
 * tests that check exact counts or an empty log start each case with a new one.
 */
#include "fidonet_input/netmail_to_rfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "fidonet_input/stored_message.h"
#include "support/netmail_test_support.h"
#include "support/packet_building.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// The time of the conversions: Sun Dec 20 09:30:00 2026 (UTC).
constexpr std::int64_t kNow = 1797759000;

// A gateway at kelpie.fido.example.org for the senders of net 240: Joe
// Smith is a user of his own, Ann Lee a size-limited one, node 13 is
// barred, and nothing outside net 240 is allowed.
struct NetmailSite : FidoSite {
  // Node 13 matches both access rules, its own with T and the one for the whole net with A; the
  // tests expect T to hold for it. Ann Lee is entered with point 2, so a message has to carry that
  // point, for instance through an FMPT line, to come from her.
  NetmailSite() {
    // The clock's time goes into the From line and the Received header. Held still, it also keeps
    // the length of a mail the same from one conversion to the next, which the size limit test
    // relies on.
    gateway.clock.Set(kNow);
    Settings& s = gateway.settings;
    s.Tempdir = dir / "temp";
    s.Attachdir = dir / "attach";
    s.Encoder = std::string(KELPIE_SOURCE_DIR) + "/examples/site/bin/encode";
    s.MailerId = "kelpie-032-OS/2-61";
    s.MailerName = "kelpie 0.32 (OS/2 6.1)";
    gateway.tables.fidoUsers.push_back({"joe", "Joe Smith", {2, 240, 5, 0}, FlagLetters("A")});
    gateway.tables.fidoUsers.push_back({"ann", "Ann Lee", {2, 240, 5, 2}, FlagLetters("AL")});
    gateway.tables.fidoAccess.push_back({{2, 240, 13, -1}, FlagLetters("T")});
    gateway.tables.fidoAccess.push_back({{2, 240, -1, -1}, FlagLetters("A")});
    // Writing the file creates the temp directory, which has to exist before Convert can have a
    // mail written there.
    test::WriteFile(dir / "temp/.keep", "");
  }
};

// What a test looks at after one conversion, with the mail already split at its first empty line.
// The result is 0 for a written mail and 1 for a message that was refused, not taken or failed; -1
// stays only if Convert never set it.
struct Converted {
  int result = -1;
  int bounceCode = 0;
  std::string destination;
  std::string ccList;
  std::string mail;
  std::vector<std::string> headers;  // the header lines, without the From line
  std::string body;
  std::string attachedFile;
  // Compares whole lines, so a header with anything added before or after the expected text does
  // not count as present.
  bool Has(const std::string& headerLine) const {
    return std::find(headers.begin(), headers.end(), headerLine) != headers.end();
  }
};

// Tests say false for a packet, the default of Convert, and true for the netmail directory. The
// source matters: the directory's messages are filtered by addressee and Sent bit and may attach
// files, a packet's may not attach any.
NetmailSource SourceOf(bool scanMode) {
  return scanMode ? NetmailSource::kNetmailDirectory : NetmailSource::kPacket;
}

// Runs one conversion from raw stored bytes, so that truncated or malformed messages can be given
// as they are. Bytes that do not decode end as result 1 with all other fields at their defaults,
// the same result as a conversion that wrote no mail.
Converted Convert(NetmailSite& site, const std::string& bytes, bool scanMode = false) {
  Converted c;
  std::string mailPath = site.dir / "temp/mail0001.rfc";
  std::optional<NetmailMessage> message = DecodeStoredNetmail(bytes);
  if (!message) {
    c.result = 1;
    return c;
  }
  NetmailConversion converted =
      ConvertNetmail(site.gateway, *message, SourceOf(scanMode), mailPath);
  c.result = converted.Written() ? 0 : 1;
  c.bounceCode = static_cast<int>(converted.bounceCode);  // the number a bounce shows
  c.destination = converted.destination;
  c.ccList = converted.ccList;
  c.attachedFile = converted.attachedFile;
  c.mail = test::ReadFile(mailPath);
  // The next conversion writes a new file under the same name.
  (void)std::remove(mailPath.c_str());
  // The first empty line ends the head. For "From x\nA: 1\nB: 2\n\nHi\n" it is found at 16, the
  // head is the 16 bytes before it, and the body starts at 18 with "Hi\n". A mail without an empty
  // line leaves headers and body empty.
  std::size_t end = c.mail.find("\n\n");
  if (end != std::string::npos) {
    std::string head = c.mail.substr(0, end);
    // Starting at the first line feed leaves out the From line. In the same example pos is 6 and
    // next 11, which gives "A: 1"; then next is npos and substr takes the rest, "B: 2", because
    // the head was cut before its last line feed.
    std::size_t pos = head.find('\n');
    while (pos != std::string::npos) {
      std::size_t next = head.find('\n', pos + 1);
      c.headers.push_back(head.substr(pos + 1, next == std::string::npos ? next : next - pos - 1));
      pos = next;
    }
    c.body = c.mail.substr(end + 2);
  }
  return c;
}

// Goes through the encoded form rather than building a NetmailMessage directly, so the decoder is
// exercised by these tests too.
Converted Convert(NetmailSite& site, const Netmail& m, bool scanMode = false) {
  return Convert(site, Bytes(m), scanMode);
}

// Compares the entire mail, so any change in the order or form of the headers shows here. The From
// line and Received carry the gateway's clock, while Date has a time of its own, 1 December. The
// Cc address goes to ccList and gets no header in the mail.
TEST(ConvertNetmail, StoredMessageOfARealTosserBecomesThisMail) {
  NetmailSite site;
  std::string bytes = test::ReadFile(std::string(KELPIE_FIXTURES) + "/crashmail/netmail-dir/2.msg");
  Converted c = Convert(site, bytes, true);
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.bounceCode, 0);
  EXPECT_EQ(c.destination, "john@example.com");
  EXPECT_EQ(c.ccList, "ann@example.com");
  EXPECT_EQ(
      c.mail,
      "From joe.fido  Sun Dec 20 09:30:00 2026 remote from f5.n240.z2.fido.example.org\n"
      "Received: by kelpie.fido.example.org (kelpie-032-OS/2-61); Sun, 20 Dec 26 09:30:00 -0000\n"
      "Date: Tue, 01 Dec 26 10:00:00 -0000\n"
      "Message-ID: <0e9aa000@f5.n240.z2.fido.example.org>\n"
      "From: joe.fido@f5.n240.z2.fido.example.org (Joe Fido)\n"
      "Subject: Hello Internet\n"
      "To: john@example.com\n"
      "Reply-To: joe.fido@f5.n240.z2.fido.example.org\n"
      "X-Mailer: kelpie 0.32 (OS/2 6.1)\n"
      "\n"
      "Hi John,\n"
      "this netmail goes to the gateway with a To: line.\n"
      "\n"
      "Bye, Joe\n");
  EXPECT_EQ(site.gateway.stats.netmailGated, 1);
  const auto& log = site.gateway.log.lines;
  EXPECT_NE(std::find(log.begin(), log.end(), "fido: MSGID:  2:240/5.0"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "fido: Joe Fido (2:240/5.0) -> john@example.com"),
            log.end());
}

// Both ways into the converter have to meet in the same NetmailMessage. The headers are compared
// in encoded form, which covers all stored fields at once, and the stored message relies on the
// defaults of Netmail agreeing with the names, subject and attribute packed here.
TEST(ConvertNetmail, APackedMessageConvertsLikeItsStoredMessage) {
  PackedMessage packed =
      test::MakePackedMessage({"\x01MSGID: 2:240/5 12345678\rTo: john@example.com\rHi John\r",
                               "uucp", "Joe Fido", "Hello", 0x0001});
  NetmailMessage fromPacket = NetmailFromPackedMessage(packed);
  Netmail stored;
  stored.text = packed.text;
  std::optional<NetmailMessage> fromFile = DecodeStoredNetmail(Bytes(stored));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(EncodeStoredMessageHeader(fromPacket.header),
            EncodeStoredMessageHeader(fromFile->header));

  NetmailSite site;
  // The two conversions share one site and thus one clock; they write under different names so
  // that both files are still there to be compared.
  NetmailConversion a =
      ConvertNetmail(site.gateway, fromPacket, NetmailSource::kPacket, site.dir / "temp/a.rfc");
  NetmailConversion b =
      ConvertNetmail(site.gateway, *fromFile, NetmailSource::kPacket, site.dir / "temp/b.rfc");
  ASSERT_TRUE(a.Written());
  ASSERT_TRUE(b.Written());
  EXPECT_EQ(a.destination, "john@example.com");
  EXPECT_EQ(test::ReadFile(site.dir / "temp/a.rfc"), test::ReadFile(site.dir / "temp/b.rfc"));
  // The mail made in memory is the mail file's bytes.
  NetmailConversion c = ConvertNetmail(site.gateway, fromPacket, NetmailSource::kPacket);
  ASSERT_TRUE(c.Written());
  EXPECT_EQ(c.mail, test::ReadFile(site.dir / "temp/a.rfc"));
  EXPECT_EQ(a.mail, c.mail);
}

// A bounced message still becomes a written mail: the result is 0, the destination turns into the
// sender's own address, and the To header goes on showing what the sender asked for. Code 1 stands
// here for a recipient that gives no usable Internet address.
TEST(ConvertNetmail, RecipientAndBounceRules) {
  const std::string sender = "joe.fido@f5.n240.z2.fido.example.org";
  struct Case {
    const char* name;
    std::string to;
    std::string text;
    std::string destination;
    int bounceCode;
    std::string toHeader;
  };
  const std::vector<Case> cases = {
      {"a person's name", "Joe Smith", "Hi\r", sender, 1, "To: Joe Smith"},
      {"the gateway itself", "uucp", "Hi\r", sender, 1, "To: uucp"},
      {"a To: line with an address", "uucp", "To: john@example.com\rHi\r", "john@example.com", 0,
       "To: john@example.com"},
      {"To: blanks skipped, the rest after a blank ignored", "uucp",
       "to:   john@example.com (John)\rHi\r", "john@example.com", 0, "To: john@example.com"},
      {"a bang path", "uucp", "To: bighub!mary\rHi\r", "bighub!mary", 0, "To: bighub!mary"},
      {"To: without an address", "uucp", "To: john\rHi\r", sender, 1, "To: john"},
      {"To: naming the gateway", "UUCP", "To: uucp\rHi\r", sender, 1, "To: uucp"},
      {"an empty To: line", "uucp", "To:\rHi\r", sender, 1, "To: "},
      {"an RFC address as the to-name", "ann@example.org", "Hi\r", "ann@example.org", 0,
       "To: ann@example.org"},
      {"a line feed in the To: line", "uucp", "To: john@example.com\nBcc:\rHi\r", sender, 1,
       "To: john@example.com Bcc:"},
      {"an address longer than the destination holds", "uucp",
       "To: " + std::string(80, 'a') + "@b.c\rHi\r", sender, 1,
       "To: " + std::string(80, 'a') + "@b.c"},
  };
  for (const Case& c : cases) {
    NetmailSite site;
    Netmail m;
    m.to = c.to;
    m.text = c.text;
    Converted out = Convert(site, m);
    ASSERT_EQ(out.result, 0) << c.name;
    EXPECT_EQ(out.destination, c.destination) << c.name;
    EXPECT_EQ(out.bounceCode, c.bounceCode) << c.name;
    EXPECT_TRUE(out.Has(c.toHeader)) << c.name << "\n" << out.mail;
    // rfind with position 0 matches at the start of the line only, so "Bcc" inside the To header
    // is accepted and a header of that name is not.
    for (const std::string& h : out.headers) EXPECT_NE(h.rfind("Bcc", 0), 0u) << c.name;
  }
}

// Covers the lines at the head of the text that steer the gateway (To, Cc, Rt, Xx, Ut) and the
// kludges, which start with byte 1. None of them may reach the body, except where the file breaks
// off in the middle of the head.
TEST(ConvertNetmail, ControlLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string ccList;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string body;
    // False removes the NUL that closes the text, as in a file that was cut off. The unfinished Cc
    // line then counts twice: its address is in ccList and the line itself is kept as the body, so
    // no text is lost.
    bool endsWithNul = true;
  };
  const std::string fill(30, 'w');
  const std::string longLine = fill + " " + fill + " " + fill + " " + fill;  // 123 bytes
  // With the width at 70, two words of 30 and their blank make 61 bytes and a third would make 92,
  // so the line of 123 bytes breaks into two of 61. Under Ut: it stays whole. A kludge inside the
  // body leaves an empty line behind instead of vanishing.
  const std::vector<Case> cases = {
      {"two Cc lines, no Cc header",
       "To: a@b.c\rCc: ann@example.com\rCc: bob@example.com\rHi\r",
       "ann@example.com bob@example.com",
       {"To: a@b.c"},
       {"Cc: ann@example.com"},
       "Hi\n"},
      {"Rt lines are joined",
       "To: a@b.c\rRt:   first\rRt:.second\rHi\r",
       "",
       {"Reply-To: first.second"},
       {},
       "Hi\n"},
      {"Xx: no gateway headers",
       "To: a@b.c\rXx:\rHi\r",
       "",
       {},
       {"X-Mailer: kelpie 0.32 (OS/2 6.1)"},
       "Hi\n"},
      {"Ut: no line breaking", "To: a@b.c\rUt:\r" + longLine + "\r", "", {}, {}, longLine + "\n"},
      {"lines broken at the width",
       "To: a@b.c\r" + longLine + "\r",
       "",
       {},
       {},
       fill + " " + fill + "\n" + fill + " " + fill + "\n"},
      {"FMPT gives the point",
       "\x01MSGID: 2:240/5 1234abcd\r\x01"
       "FMPT 3\rTo: a@b.c\rHi\r",
       "",
       {"Message-ID: <1234abcd@p3.f5.n240.z2.fido.example.org>",
        "From: joe.fido@p3.f5.n240.z2.fido.example.org (Joe Fido)"},
       {},
       "Hi\n"},
      {"MSGID naming another node",
       "\x01MSGID: 2:240/7.0 cafe\rTo: a@b.c\rHi\r",
       "",
       {"Message-ID: <cafe@f7.n240.z2.fido.example.org>"},
       {},
       "Hi\n"},
      {"MSGID without identifier",
       "\x01MSGID: 2:240/5\rTo: a@b.c\rHi\r",
       "",
       {"Message-ID: <f7d18982@f5.n240.z2.fido.example.org>"},
       {},
       "Hi\n"},
      {"other kludges and a body kludge",
       "\x01INTL 2:240/99 2:240/5\rTo: a@b.c\rHi\r\x01Via x\rBye\r",
       "",
       {},
       {},
       "Hi\n\nBye\n"},
      {"the last line without CR is kept", "To: a@b.c\rHi\rlast", "", {}, {}, "Hi\nlast\n"},
      {"the text ends inside the head", "To: a@b.c\r", "", {"To: a@b.c"}, {}, "\n"},
      {"the file ends inside the head: its last line is the body",
       "To: a@b.c\rCc: ann@example.com",
       "ann@example.com",
       {"To: a@b.c"},
       {},
       "Cc: ann@example.com\n",
       false},
  };
  for (const Case& c : cases) {
    NetmailSite site;
    site.gateway.settings.Linebreak = 70;
    Netmail m;
    // The subject matters to the case without an MSGID identifier, where its checksum takes the
    // identifier's place in the Message-ID.
    m.subject = "Hello";  // CRC-32 f7d18982
    m.text = c.text;
    std::string bytes = Bytes(m);
    if (!c.endsWithNul) bytes.pop_back();
    Converted out = Convert(site, bytes);
    ASSERT_EQ(out.result, 0) << c.name;
    EXPECT_EQ(out.bounceCode, 0) << c.name;
    EXPECT_EQ(out.ccList, c.ccList) << c.name;
    for (const std::string& h : c.present)
      EXPECT_TRUE(out.Has(h)) << c.name << ": " << h << "\n" << out.mail;
    for (const std::string& h : c.absent) EXPECT_FALSE(out.Has(h)) << c.name << ": " << h;
    EXPECT_EQ(out.body, c.body) << c.name;
    // Xx: also changes the Received header, the first one after the From line. The comparison
    // works both ways: the short form has to appear in the Xx: case and must be missing in all
    // others.
    bool shortReceived = c.text.find("Xx:") != std::string::npos;
    ASSERT_GE(out.headers.size(), 1u);
    EXPECT_EQ(out.headers[0].find("(4.1/SMI-4.1); ") != std::string::npos, shortReceived) << c.name;
  }
}

TEST(ConvertNetmail, SubjectIdentifierAndCleanHeaders) {
  NetmailSite site;
  Netmail m;
  // Without an MSGID line the Message-ID is made from the CRC-32 of the subject, which for "abc"
  // is 352441c2.
  m.subject = "abc";
  m.text = "To: a@b.c\rHi\r";
  EXPECT_TRUE(Convert(site, m).Has("Message-ID: <352441c2@f5.n240.z2.fido.example.org>"));

  // Line feeds in names, subject, Reply-To and identifier never start a
  // header line of their own.
  m.from = "Joe\nBcc: x";
  m.subject = "Hi\nBcc: y";
  // Each place handles a line feed in its own way: Subject and Reply-To turn it into a blank, the
  // identifier writes it as =0A, and the user name in the From line gets a dot. There "Joe\nBcc:
  // x" becomes joe.bcc_.x, with the colon as an underscore and the blank as another dot.
  m.text = "\x01MSGID: 2:240/5 ab\ncd\rTo: a@b.c\rRt: r@s.t\nBcc: z\rHi\r";
  Converted c = Convert(site, m);
  ASSERT_EQ(c.result, 0);
  for (const std::string& h : c.headers) EXPECT_NE(h.rfind("Bcc", 0), 0u) << c.mail;
  EXPECT_TRUE(c.Has("Subject: Hi Bcc: y")) << c.mail;
  EXPECT_TRUE(c.Has("Reply-To: r@s.t Bcc: z")) << c.mail;
  EXPECT_TRUE(c.Has("Message-ID: <ab=0Acd@f5.n240.z2.fido.example.org>")) << c.mail;
  EXPECT_EQ(c.mail.rfind("From joe.bcc_.x  ", 0), 0u) << c.mail;

  // A line feed ends a Cc line: what follows it is dropped with a line of
  // its own, the addresses before it and the main recipient still go out.
  m = Netmail{};
  // The assignment above also resets the sender and subject changed earlier, so nothing but the Cc
  // line is unusual here. Cc differs from To, where a line feed makes the message bounce.
  m.text = "To: a@b.c\rCc: ann@example.com\nX-Evil: 1\rCc: bob@example.com\rHi\r";
  c = Convert(site, m);
  EXPECT_EQ(c.bounceCode, 0);
  EXPECT_EQ(c.destination, "a@b.c");
  EXPECT_EQ(c.ccList, "ann@example.com bob@example.com");
}

// A refused sender gets the mail back with code 3, and the destination becomes the address built
// from the sender's name and node. A sender matched by no rule is treated as barred, so access has
// to be granted expressly.
TEST(ConvertNetmail, AccessLetters) {
  NetmailSite site;
  Netmail m;
  m.text = "To: a@b.c\rHi\r";

  struct Case {
    const char* name;
    std::string from;
    std::int16_t net, node;
    int bounceCode;
    std::string destination;
  };
  const std::vector<Case> cases = {
      {"allowed by an access rule", "Joe Fido", 240, 5, 0, "a@b.c"},
      {"a configured user", "Joe Smith", 240, 5, 0, "a@b.c"},
      {"barred node (T)", "Bad Guy", 240, 13, 3, "bad.guy@f13.n240.z2.fido.example.org"},
      {"matched by no rule: T alone", "Far Away", 999, 1, 3,
       "far.away@f1.n999.z2.fido.example.org"},
  };
  for (const Case& c : cases) {
    m.from = c.from;
    m.net = c.net;
    m.node = c.node;
    Converted out = Convert(site, m);
    ASSERT_EQ(out.result, 0) << c.name;
    EXPECT_EQ(out.bounceCode, c.bounceCode) << c.name;
    EXPECT_EQ(out.destination, c.destination) << c.name;
  }
  // The cases share one site, so the line logged for the barred node is still there after the
  // loop. It names the recipient the sender wanted, not the address the mail was turned back to.
  const auto& log = site.gateway.log.lines;
  EXPECT_NE(std::find(log.begin(), log.end(), "fido: ACCESS ERROR: Bad Guy 2:240/13.0 - a@b.c"),
            log.end());
}

TEST(ConvertNetmail, SizeLimitOfTheLetterL) {
  // Ann Lee at 2:240/5.2 holds L: a mail of more than LimitedSize bytes
  // goes back to her, one of exactly LimitedSize bytes goes out.
  NetmailSite site;
  // The FMPT line supplies point 2, without which the sender would not be Ann's configured address
  // and her letter L would not apply.
  Netmail m;
  m.from = "Ann Lee";
  m.text =
      "\x01"
      "FMPT 2\rTo: a@b.c\r" +
      std::string(9000, 'x') + "\r";
  // The first run has a limit far above the mail and serves to measure it. The next two set the
  // limit to that size and to one byte less, which pins the comparison to "more than". The refused
  // mail goes to her short user address, ann, not to one made from her node.
  site.gateway.settings.LimitedSize = 1 << 20;
  Converted c = Convert(site, m);
  ASSERT_EQ(c.bounceCode, 0);
  const auto size = static_cast<std::int32_t>(c.mail.size());

  site.gateway.settings.LimitedSize = size;
  c = Convert(site, m);
  EXPECT_EQ(c.bounceCode, 0);
  EXPECT_EQ(c.destination, "a@b.c");

  site.gateway.settings.LimitedSize = size - 1;
  c = Convert(site, m);
  EXPECT_EQ(c.bounceCode, 3);
  EXPECT_EQ(c.destination, "ann@fido.example.org");
}

// Attribute 0x0009 is the waiting message's 0x0001 with the Sent bit 0x0008 added. A message
// passed over must leave no trace, neither a log line nor a count nor a mail, because other
// people's netmail lies in the same directory and is met again by each scan.
TEST(ConvertNetmail, ScanModeTakesOnlyWaitingMessagesForTheGateway) {
  struct Case {
    const char* name;
    std::string to;
    std::uint16_t attribute;
    int result;
  };
  const std::vector<Case> cases = {
      {"ScanName in another case", "Uucp", 0x0001, 0},
      {"an RFC address", "ann@example.org", 0x0001, 0},
      {"a person", "Joe Smith", 0x0001, 1},
      {"already sent", "uucp", 0x0009, 1},
  };
  for (const Case& c : cases) {
    NetmailSite site;
    Netmail m;
    m.to = c.to;
    m.attribute = c.attribute;
    m.text = "To: a@b.c\rHi\r";
    Converted out = Convert(site, m, true);
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(site.gateway.stats.netmailGated, c.result == 0 ? 1 : 0) << c.name;
    if (c.result == 1) {
      EXPECT_TRUE(site.gateway.log.lines.empty()) << c.name;
      EXPECT_TRUE(out.mail.empty()) << c.name;
    }
  }
}

// The caller learns of the file through attachedFile, which stays empty when no mail was written;
// otherwise a caller acting on it could dispose of a file that never went out.
TEST(ConvertNetmail, AttachedFileIsHandedToTheCallerOnlyWithAWrittenMail) {
  struct Case {
    const char* name;
    bool mailWritable;
    int result;
  };
  const std::vector<Case> cases = {
      {"mail written", true, 0},
      {"mail cannot be completed", false, 1},
  };
  for (const Case& c : cases) {
    NetmailSite site;
    const std::string attached = site.dir / "attach/report.txt";
    test::WriteFile(attached, "the report\n");
    // A directory under the mail's name keeps the mail from appearing.
    if (!c.mailWritable) std::filesystem::create_directories(site.dir / "temp/mail0001.rfc");
    Netmail m;
    m.subject = "report.txt";
    // 0x0011 is 0x0001 with the file attach bit 0x0010. With that bit set the subject is the name
    // of the file, looked up in Attachdir.
    m.attribute = 0x0011;
    m.text = "To: a@b.c\rThe report.\r";
    Converted out = Convert(site, m, true);  // a message of the netmail directory
    EXPECT_EQ(out.result, c.result) << c.name;
    // The file stays until the caller has delivered the mail.
    EXPECT_TRUE(test::Exists(attached)) << c.name;
    EXPECT_EQ(out.attachedFile, c.result == 0 ? attached : "") << c.name;
    if (c.result == 0) {
      EXPECT_NE(out.mail.find("\nThe report.\n -- File " + attached + " Attached"),
                std::string::npos)
          << out.mail;
    }
  }
}

// A netmail from a packet never takes a file from Attachdir: its attach
// bit is cleared, the file stays.
TEST(ConvertNetmail, AFileAttachFromAPacketIsCleared) {
  NetmailSite site;
  const std::string attached = site.dir / "attach/report.txt";
  test::WriteFile(attached, "the report\n");
  Netmail m;
  m.subject = "report.txt";
  m.attribute = 0x0011;
  m.text = "To: a@b.c\rThe report.\r";
  // The same message as in the directory test but with a packet as its source. The mail itself
  // still goes out, without the note about a file, and the cleared bit is logged.
  Converted out = Convert(site, m, false);
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.attachedFile, "");
  EXPECT_EQ(out.mail.find("Attached"), std::string::npos) << out.mail;
  EXPECT_TRUE(test::Exists(attached));
  bool logged = false;
  for (const std::string& line : site.gateway.log.lines)
    logged = logged || line.find("file attach bit of") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(ConvertNetmail, FailuresAndHostileMessages) {
  NetmailSite site;
  EXPECT_FALSE(ReadStoredNetmail(site.gateway, site.dir / "netmail/none.msg"));
  EXPECT_EQ(site.gateway.log.lines.back(), "fido: failed open " + (site.dir / "netmail/none.msg"));
  // One byte less than a header is the longest file that still has to be refused.
  test::WriteFile(site.dir / "netmail/short.msg", std::string(kStoredHeaderSize - 1, 'x'));
  EXPECT_FALSE(ReadStoredNetmail(site.gateway, site.dir / "netmail/short.msg"));
  EXPECT_EQ(site.gateway.log.lines.back(),
            "fido: short header in " + (site.dir / "netmail/short.msg"));

  Netmail m;
  m.text = "To: a@b.c\rHi\r";
  test::WriteFile(site.dir / "netmail/1.msg", Bytes(m));
  std::optional<NetmailMessage> message =
      ReadStoredNetmail(site.gateway, site.dir / "netmail/1.msg");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->header.fromUserName, "Joe Fido");
  // The length is given because the text keeps its closing NUL: 9 bytes of To line, a CR, "Hi", a
  // CR and the NUL make 14. A string built from the literal alone would stop before the NUL.
  EXPECT_EQ(message->text, std::string("To: a@b.c\rHi\r\0", 14));
  NetmailConversion failed =
      ConvertNetmail(site.gateway, *message, NetmailSource::kPacket, site.dir / "nodir/m.rfc");
  EXPECT_EQ(failed.status, NetmailConversion::Status::kFailed);
  EXPECT_EQ(site.gateway.log.lines.back(), "fido: failed create " + (site.dir / "nodir/m.rfc"));
  // The two failed reads count nothing, so this 1 comes from the conversion that could not create
  // its file: a message is counted once it is accepted, not once its mail is written.
  EXPECT_EQ(site.gateway.stats.netmailGated, 1);

  // A well-formed header alone, to which the cases add texts that Netmail could not express, such
  // as one with no NUL.
  const std::string header = Bytes(Netmail{}).substr(0, kStoredHeaderSize);
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  };
  // The line runs at the header size: anything shorter is result 1, and from the bare header
  // upwards each message has to give a mail, however odd its text. The header made of 'A' bytes
  // leaves no name field terminated and fills the numbers with the same byte.
  const std::vector<Case> cases = {
      {"empty file", "", 1},
      {"truncated header", header.substr(0, 100), 1},
      {"one byte short", header.substr(0, kStoredHeaderSize - 1), 1},
      {"header only", header, 0},
      {"text without NUL", header + "To: a@b.c\rHi\rno end", 0},
      {"100 KB line in the head", header + std::string(100 * 1024, 'h') + "\r", 0},
      {"100 KB line in the body", header + "Hi\r" + std::string(100 * 1024, 'b') + "\r", 0},
      {"100 KB control line", header + "Cc: " + std::string(100 * 1024, 'c') + "\rHi\r", 0},
      {"names without terminators", std::string(kStoredHeaderSize, 'A') + "To: a@b.c\rHi\r", 0},
      {"kludges only",
       header + "\x01MSGID: \r\x01"
                "FMPT\r\x01PID:\r",
       0},
      {"MSGID with a huge identifier",
       header + "\x01MSGID: 2:240/5 " + std::string(5000, 'i') + "\rHi\r", 0},
      {"bytes after the NUL", header + "Hi\r" + std::string(1, '\0') + "To: x@y\rmore\r", 0},
  };
  for (const Case& c : cases) {
    NetmailSite hostile;
    Converted out = Convert(hostile, c.bytes, false);
    EXPECT_EQ(out.result, c.result) << c.name;
    if (c.result == 0) {
      // Overlong input may be cut or refused, but must not exceed the capacities that the
      // destination and the Cc list promise to their users.
      EXPECT_LE(out.destination.size(), kDestinationCapacity) << c.name;
      EXPECT_LE(out.ccList.size(), kCcListCapacity) << c.name;
      EXPECT_FALSE(out.headers.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// The first body line is read like every other: a line longer than the
// text-line buffer comes through whole, in pieces, with nothing lost.
TEST(ConvertNetmail, ALongFirstBodyLineLosesNothing) {
  NetmailSite site;
  const std::string longLine(40000, 'x');
  for (const std::string& text :
       {"To: a@b.c\r" + longLine + "\rend\r", "To: a@b.c\rfirst\r" + longLine + "\rend\r",
        "To: a@b.c\r" + std::string(20000, 'y') + "\n" + std::string(20000, 'y') + "\r"}) {
    Netmail m;
    m.text = text;
    Converted c = Convert(site, m);
    ASSERT_EQ(c.result, 0);
    // The counted letter occurs nowhere else in the body, so 40000 proves that no byte was lost or
    // doubled where the pieces meet. In the third text a line feed splits the y's into two runs of
    // 20000, and it must not cost any of them.
    char letter = text.find('y') != std::string::npos ? 'y' : 'x';
    EXPECT_EQ(std::count(c.body.begin(), c.body.end(), letter), 40000) << text.substr(0, 20);
    // Broken to the line width (80), every piece is a line of its own.
    std::size_t longest = 0, start = 0;
    // Measures the longest line between line feeds. The long run has no blank to break at, so it
    // is cut at the width itself: 40000 letters make 500 lines of 80, and a piece joined to its
    // neighbour would show as a longer one.
    for (std::size_t lf; (lf = c.body.find('\n', start)) != std::string::npos; start = lf + 1)
      longest = std::max(longest, lf - start);
    EXPECT_EQ(longest, 80u);
  }
  // The rest of an overlong control line is dropped: it is no body line.
  Netmail m;
  // The x lies behind 20000 blanks, past what one read of the line takes in. Were the remainder
  // taken for a new line, the head would end there and the x would appear in the body before "Hi".
  m.text = "To: a@b.c\rRt: r@s.t" + std::string(20000, ' ') + "x\rHi\r";
  Converted c = Convert(site, m);
  EXPECT_EQ(c.body, "Hi\n");
}

}  // namespace
}  // namespace kelpie
