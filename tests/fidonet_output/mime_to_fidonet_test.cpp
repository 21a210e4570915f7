// Today's Internet mail to netmail: MIME, encoded words, character sets,
// the CHRS kludge, the thread map's REPLY, and hostile MIME structures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/area_map.h"
#include "core/charset_tables.h"
#include "core/gateway.h"
#include "core/thread_map.h"
#include "fidonet_output/mail_to_netmail.h"
#include "fidonet_output/news_to_echomail.h"
#include "platform/fs.h"
#include "support/fidonet_output_gateway.h"
#include "support/packet_reading.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using test::ListFiles;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Feeds Internet mail through ConvertMailToNetmail and checks the packet that comes out, byte for
// byte where the character set matters. Convert writes the mail to a file, runs the gateway,
// parses the one packet and deletes it; Body then cuts the mail's own text out of the message. The
// gateway lives as long as its test, so charset rules and thread map entries put in first shape
// the later conversions. The last test sends an article to echomail instead, with a gateway it
// sets up itself.
constexpr std::int64_t kNow = test::kConversionTime;

class MimeToFidonetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FidonetOutputGateway(gateway, " * Origin: Test Gate (2:240/99)");
    gateway.settings.InMail = dir / "inmail";
    // Makes the inmail directory exist. The name does not match *.PKT, so Convert never counts it
    // as a packet.
    WriteFile(dir / "inmail/.keep", "");
  }

  // Uses EXPECT checks because gtest's ASSERT macros cannot leave a function that returns a value.
  // Without a readable packet the caller gets an empty message and its own checks fail in turn.
  test::ReadMessage Convert(const std::string& mail,
                            const FidoAddress& to = FidoAddress{2, 240, 5, 0}) {
    WriteFile(dir / "mail", mail);
    EXPECT_EQ(ConvertMailToNetmail(gateway, "Joe Smith", to, dir / "mail", 0), Outcome::kDone);
    std::vector<std::string> packets = ListFiles(gateway.settings.InMail, "*.PKT");
    EXPECT_EQ(packets.size(), 1u);
    if (packets.empty()) return {};
    std::string bytes = ReadFile(gateway.settings.InMail + "/" + packets.at(0));
    // A test may call Convert several times; a packet left here would make the next call count
    // two.
    RemoveFile(gateway.settings.InMail + "/" + packets.at(0));
    auto packet = test::ParsePacketBytes(bytes);
    EXPECT_TRUE(packet && packet->messages.size() == 1);
    return packet && !packet->messages.empty() ? packet->messages[0] : test::ReadMessage{};
  }

  // The body: the text between the From/To block and the tear line.
  static std::string Body(const test::ReadMessage& message) {
    std::size_t to = message.text.find("\rTo:   ");
    std::size_t start = message.text.find("\r\r", to) + 2;
    // Searched from the end, so a line of dashes inside the body does not cut it short.
    std::size_t end = message.text.rfind("\r\r--- ");
    // The + 1 keeps the first CR of the match, which ends the last body line: "text\r\r--- " gives
    // "text\r".
    return message.text.substr(start, end + 1 - start);
  }

  test::TimeZoneGuard tz{std::string("UTC0")};
  TempDir dir;
  Gateway gateway;
};

// One field is in Q encoding and the other in B, so both decoders run. There is no blank line at
// the end: each test adds its MIME fields and then the blank line that ends the header.
const char* kHeader =
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.com>\n"
    "To: joe@kelpie.fido.example.org\n"
    "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\n"
    "Message-ID: <k1@example.com>\n"
    "Date: Sun, 20 Dec 2026 09:00:00 +0000\n";

TEST_F(MimeToFidonetTest, QuotedPrintableUtf8BecomesCp437WithItsChrsKludge) {
  test::ReadMessage message =
      Convert(std::string(kHeader) +
              "MIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=UTF-8\n"
              "Content-Transfer-Encoding: quoted-printable\n"
              "\n"
              "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, 5 =E2=82=AC.\n"
              "A very long line that was broken by the encoder with a soft line =\nend.\n");
  EXPECT_EQ(message.fromUser, "J\x81rgen M\x81ller");
  // The literal is split because a hex escape takes all hex digits that follow it: "\xe1e" would
  // be one escape. The same goes for \x01 before CHRS.
  EXPECT_EQ(message.subject,
            "Gr\x81\xe1"
            "e aus K\x94ln");
  EXPECT_NE(message.text.find("\x01"
                              "CHRS: CP437 2\r"),
            std::string::npos);
  // The CHRS line has to come ahead of the RFC kludges.
  EXPECT_LT(message.text.find("\x01"
                              "CHRS:"),
            message.text.find("\x01RFC.Message-ID"));
  EXPECT_NE(message.text.find("\rFrom: J\x81rgen M\x81ller <jm@example.com>\r"), std::string::npos);
  // The soft break joins the two source lines with nothing between them. CP437 has no euro sign,
  // so it is spelled out as EUR.
  EXPECT_EQ(Body(message),
            "Gr\x81\xe1"
            "e aus K\x94ln, 5 EUR.\r"
            "A very long line that was broken by the encoder with a soft line end.\r");
}

TEST_F(MimeToFidonetTest, NodeCharsetPicksTheSetOfTheRecipient) {
  // The first rule covers all of net 2:5020 by wildcard, the second a single node. The fixture's
  // default recipient, 2:240/5, matches neither.
  ASSERT_TRUE(AddNodeCharsetLine(gateway.tables.charsets, " 2:5020/*.* CP866"));
  ASSERT_TRUE(AddNodeCharsetLine(gateway.tables.charsets, " 2:240/7.0 UTF-8"));
  // The same mail goes to both recipients, so any difference between the results comes from the
  // address.
  std::string mail = std::string(kHeader) +
                     "Content-Type: text/plain; charset=koi8-r\n"
                     "Content-Transfer-Encoding: 8bit\n\n"
                     "\xf0\xd2\xc9\xd7\xc5\xd4\n";  // "Привет" in KOI8-R
  test::ReadMessage russian = Convert(mail, FidoAddress{2, 5020, 1, 0});
  EXPECT_EQ(Body(russian), "\x8f\xe0\xa8\xa2\xa5\xe2\r");
  EXPECT_NE(russian.text.find("\x01"
                              "CHRS: CP866 2\r"),
            std::string::npos);
  test::ReadMessage utf8 = Convert(mail, FidoAddress{2, 240, 7, 0});
  EXPECT_EQ(Body(utf8), "Привет\r");
  // The set applies to the header names too, not just to the body.
  EXPECT_EQ(utf8.fromUser, "Jürgen Müller");
  // The number after the name goes with the set: 2 for the code pages here, 4 for UTF-8.
  EXPECT_NE(utf8.text.find("\x01"
                           "CHRS: UTF-8 4\r"),
            std::string::npos);
}

TEST_F(MimeToFidonetTest, MultipartGatesTheTextAndNamesEveryOtherPart) {
  std::string mail = std::string(kHeader) +
                     "MIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
                     "This is a multi-part message in MIME format.\n"
                     "--outer\n"
                     "Content-Type: multipart/alternative; boundary=inner\n\n"
                     "--inner\n"
                     "Content-Type: text/plain; charset=us-ascii\n\n"
                     "The plain text.\n"
                     "--inner\n"
                     "Content-Type: text/html\n\n"
                     "<p>The <b>HTML</b> text.</p>\n"
                     "--inner--\n"
                     "--outer\n"
                     "Content-Type: application/pdf; name=\"report.pdf\"\n"
                     "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                     "Content-Transfer-Encoding: base64\n\n" +
                     std::string(65536, 'A') +
                     "\n--outer\n"
                     "Content-Type: image/png\n"
                     "Content-Disposition: attachment; filename*=UTF-8''K%C3%B6ln.png\n\n"
                     "PNG\n"
                     "--outer--\n"
                     "The epilogue.\n";
  // The preamble, the epilogue and the HTML alternative leave no trace, not even an attachment
  // line. Sizes are of the decoded data, rounded up: 65536 base64 characters are 49152 bytes,
  // which is 48 KB, and the few bytes of the image count as 1 KB. The percent-encoded file name is
  // decoded and converted to CP437 like the text.
  EXPECT_EQ(Body(Convert(mail)),
            "The plain text.\r\r"
            "[attachment report.pdf, application/pdf, 48 KB, not gated]\r"
            "[attachment K\x94ln.png, image/png, 1 KB, not gated]\r");
}

TEST_F(MimeToFidonetTest, HtmlOnlyMailIsGatedAsItsText) {
  std::string mail = std::string(kHeader) +
                     "Content-Type: text/html; charset=iso-8859-1\n\n"
                     "<html><head><title>t</title><style>p{}</style></head><body>"
                     "<p>Caf\xe9 &amp; Bar &euro;5</p><div>second&nbsp;line<br>third</div>"
                     "</body></html>\n";
  // The title and style contents are dropped, entities are decoded before the conversion to CP437,
  // and the ends of p and div and the br each end a line.
  EXPECT_EQ(Body(Convert(mail)), "Caf\x82 & Bar EUR5\rsecond line\rthird\r");
}

TEST_F(MimeToFidonetTest, PlainAsciiKeepsItsBytesAndUndeclaredEightBitIsRead) {
  std::string ascii = "From: a@b.example\nSubject: Hi\nMessage-ID: <a1@b>\n\nJust =?ascii?=.\r\n";
  // The LF becomes CR and the CR before it is kept, hence two. Something that merely resembles an
  // encoded word is left alone.
  EXPECT_EQ(Body(Convert(ascii)), "Just =?ascii?=.\r\r");
  // Pure ASCII reads the same in either set, so no CHRS line is written.
  EXPECT_EQ(Convert(ascii).text.find("CHRS"), std::string::npos);
  // Undeclared 8-bit: UTF-8 when it is valid, else RfcCharset (ISO-8859-1).
  EXPECT_EQ(Body(Convert("From: a@b.example\n\nK\xc3\xb6ln\n")), "K\x94ln\r");
  // A lone 0xf6 followed by "l" is not valid UTF-8, so the fallback reads it as ö and gives the
  // same 0x94 as above.
  EXPECT_EQ(Body(Convert("From: a@b.example\n\nK\xf6ln\n")), "K\x94ln\r");
}

TEST_F(MimeToFidonetTest, HostileStructuresAreGatedAsFarAsTheyRead) {
  std::string nested = "Content-Type: multipart/mixed; boundary=top\n\n--top\n\ntext\n--top\n";
  // Each level opens its own boundary inside the one before, and none is ever closed.
  for (int i = 0; i < 10000; ++i)
    nested += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
              std::to_string(i) + "\n";
  // One text part comes first, so there is something to gate ahead of the 10,000 attachments.
  std::string many = "--p\n\npart\n";
  for (int i = 0; i < 10000; ++i) many += "--p\nContent-Type: application/x-a\n\nx\n";
  // Each body starts with the rest of the mail's header, as the loop puts only From and
  // MIME-Version before it.
  struct Case {
    const char* what;
    std::string body;
    const char* expected;  // a piece of the gated text
  } cases[] = {
      {"unclosed boundary",
       "Content-Type: multipart/mixed; boundary=x\n\n--x\n\nfirst part\n--x\n\nsecond part, no "
       "end\n",
       "first part\r"},
      {"10,000 nested parts", nested, "text\r\r[attachment multipart/mixed"},
      {"10,000 parts", "Content-Type: multipart/mixed; boundary=p\n\n" + many + "--p--\n",
       "part\r\r[attachment application/x-a, 1 KB, not gated]\r"},
      {"bad base64",
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVs!!bG8g*d29y#bGQ=\n",
       "Hello world"},
      {"unknown charset", "Content-Type: text/plain; charset=x-martian\n\nK\xc3\xb6ln\n",
       "K\x94ln"},
      {"encoded word of 100 KB",
       "Subject: =?UTF-8?Q?" + std::string(100000, 'x') + "?=\nContent-Type: text/plain\n\nbody\n",
       "body"},
      {"no boundary", "Content-Type: multipart/mixed\n\njust text\n", "just text"},
      {"length past the end", "Content-Type: text/plain\nContent-Length: 99999999\n\nshort\n",
       "short"},
  };
  for (const Case& c : cases) {
    test::ReadMessage message = Convert("From: a@b.example\nMIME-Version: 1.0\n" + c.body);
    // Looks for a piece of the text only. The output shown on failure is cut to 600 characters,
    // since some of these messages may be very long.
    EXPECT_NE(message.text.find(c.expected), std::string::npos)
        << c.what << ": " << message.text.substr(0, 600);
    // 71 characters is the most a packed message's subject holds, whatever the length of the
    // encoded word.
    EXPECT_LE(message.subject.size(), 71u) << c.what;
  }
}

TEST_F(MimeToFidonetTest, AReplyToAGatedFidonetMessageGetsTheParentsMsgid) {
  gateway.moduleState.Get<ThreadMap>().loaded = true;  // no threads.dat in this test
  // The parent's Message-ID is stored without angle brackets, while References below carries them.
  gateway.moduleState.Get<ThreadMap>().Remember(
      {kNow, ThreadOrigin::kFidonet, "2:240/5 1234abcd", "1234abcd@f5.n240.z2.fidonet.org", ""});
  test::ReadMessage reply = Convert(
      "From: a@b.example\nMessage-ID: <r1@b.example>\n"
      "References: <root@x> <1234abcd@f5.n240.z2.fidonet.org>\nSubject: Re: x\n\nreply\n");
  // The parent is the last id in References. REPLY repeats the MSGID remembered for it, not a
  // serial computed from the Message-ID.
  EXPECT_NE(reply.text.find("\x01REPLY: 2:240/5 1234abcd\r"), std::string::npos) << reply.text;
  // The reply is itself remembered, so that an answer to it can be threaded in turn.
  const ThreadEntry* entry = gateway.moduleState.Get<ThreadMap>().FindByMessageId("r1@b.example");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->references, "<root@x> <1234abcd@f5.n240.z2.fidonet.org>");
  EXPECT_EQ(entry->origin, ThreadOrigin::kInternet);
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// An article to echomail: AreaCharset picks the area's set, the CHRS line
// stands among the kludges of every part, and a follow-up of an article
// that came from FidoNet names its MSGID.
TEST(MimeToEchomail, AreaCharsetAndTheParentsMsgid) {
  test::TimeZoneGuard tz{std::string("UTC0")};
  TempDir site;
  Gateway gateway;
  test::QuietGateway(gateway);
  gateway.clock.Set(kNow);
  gateway.settings.FakeNode = FidoAddress{2, 240, 99, 0};
  gateway.settings.ToNode = FidoAddress{2, 240, 1, 0};
  gateway.settings.InNews = site.path();
  AreaMapEntry area;
  area.newsgroup = "fido7.local";
  area.areaTag = "LOCAL.RU";
  // The area number names the packet: 1 gives 10000001.PKT, read below.
  area.areaNumber = 1;
  area.flag = '+';
  area.sizeLimit = 11500;
  gateway.areaMap.table = {area};
  // The pattern is matched against the newsgroup; the tag LOCAL.RU would not fit it.
  ASSERT_TRUE(AddAreaCharsetLine(gateway.tables.charsets, " fido7.* CP866"));
  ThreadMap& threads = gateway.moduleState.Get<ThreadMap>();
  threads.loaded = true;
  threads.Remember({kNow, ThreadOrigin::kFidonet, "2:5020/1 0badcafe",
                    "0badcafe@f1.n5020.z2.fido.example.org", ""});
  // The From name is in KOI8-R, the subject and body in UTF-8, and all three must end up in CP866.
  const std::string article =
      "Path: uunet!not-for-mail\nFrom: =?koi8-r?B?6dfBzg==?= <ivan@example.ru>\n"
      "Newsgroups: fido7.local\nSubject: =?utf-8?Q?=D0=9E=D1=82=D0=B2=D0=B5=D1=82?=\n"
      "Message-ID: <f1@example.ru>\nReferences: <0badcafe@f1.n5020.z2.fido.example.org>\n"
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: 8bit\n\nНормально.\n";
  ASSERT_EQ(ConvertArticleToEchomail(gateway, article, "fido7.local"), Outcome::kDone);
  std::optional<test::ReadPacket> packet = test::ParsePacketBytes(ReadFile(site / "10000001.PKT"));
  ASSERT_TRUE(packet && packet->messages.size() == 1);
  const test::ReadMessage& message = packet->messages[0];
  EXPECT_EQ(message.fromUser, "\x88\xa2\xa0\xad");  // "Иван" in CP866
  EXPECT_EQ(message.subject, "\x8e\xe2\xa2\xa5\xe2");
  EXPECT_NE(message.text.find("\x01"
                              "CHRS: CP866 2\r"),
            std::string::npos)
      << message.text;
  EXPECT_NE(message.text.find("\x01REPLY: 2:5020/1 0badcafe\r"), std::string::npos);
  EXPECT_NE(message.text.find("\r\x8d\xae\xe0\xac\xa0\xab\xec\xad\xae.\r"), std::string::npos);
}

}  // namespace
}  // namespace kelpie
