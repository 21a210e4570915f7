// Mail to netmail: the packet, the kludge lines, splitting, and that a
// failure leaves nothing in InMail.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "fidonet_output/mail_to_netmail.h"
#include "fidonet_output/packet_writer.h"
#include "platform/fs.h"
#include "support/fidonet_output_gateway.h"
#include "support/packet_reading.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// Several headers of this mail come back in the packet: the Message-Id without its brackets, the
// mailer as a kludge, and the Date as the message date. Changing a line here changes the expected
// bytes in PacketAndMessageBytes.
const char* kMail =
    "From: John Doe <john@example.com>\n"
    "To: joe@kelpie.fido.example.org\n"
    "Subject: Hello\n"
    "Message-Id: <abc@example.com>\n"
    "X-Mailer: TestMail 1.0\n"
    "Date: Sun, 05 Mar 1995 14:07:09 +0000\n"
    "\n"
    "Line one\n"
    "Line two\n";

// Gives each test a gateway that writes packets to an empty InMail directory. Convert carries a
// mail through the whole conversion and hands back the parsed packet; tests of failures call
// ConvertMailToNetmail themselves, since Convert expects success.
class MailToNetmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FidonetOutputGateway(gateway, " * Origin: Test Gate (2:240/99)");
    gateway.settings.InMail = dir / "inmail";
    gateway.settings.MessageAttributes = 0x0101;
    WriteFile(dir / "inmail/.keep", "");
  }

  // Converts the mail text for Joe Smith at `to`; the one packet in InMail.
  test::ReadPacket Convert(const std::string& mail,
                           const FidoAddress& to = FidoAddress{2, 240, 5, 0},
                           const std::string& name = "Joe Smith") {
    WriteFile(dir / "mail", mail);
    EXPECT_EQ(ConvertMailToNetmail(gateway, name, to, dir / "mail", 0), Outcome::kDone);
    std::vector<std::string> packets = ListFiles(gateway.settings.InMail, "*.PKT");
    EXPECT_EQ(packets.size(), 1u);
    // The exact listing also proves that no temporary file is left beside the packet. If there is
    // no packet, at(0) throws and the test fails instead of reading past the end.
    EXPECT_EQ(ListFiles(gateway.settings.InMail),
              (std::vector<std::string>{".keep", packets.at(0)}));
    std::string bytes = ReadFile(gateway.settings.InMail + "/" + packets.at(0));
    // The packet is removed after reading, so a test can call Convert repeatedly and still find
    // exactly one.
    RemoveFile(gateway.settings.InMail + "/" + packets.at(0));
    auto packet = test::ParsePacketBytes(bytes);
    EXPECT_TRUE(packet) << "malformed packet";
    return packet ? *packet : test::ReadPacket{};
  }

  // A fixed time zone keeps the expected dates the same on every machine.
  test::TimeZoneGuard tz{std::string("UTC0")};
  TempDir dir;
  Gateway gateway;
};

// Pins the bytes of a whole packet, so a change of layout shows up here first. The expected
// strings carry explicit lengths because they contain NUL bytes, which would otherwise cut them
// short.
TEST_F(MailToNetmailTest, PacketAndMessageBytes) {
  test::ReadPacket packet = Convert(kMail);
  EXPECT_EQ(ListFiles(gateway.settings.InMail), std::vector<std::string>{".keep"});
  const std::string& h = packet.header;
  // Numbers are stored low byte first: 99 is \x63\x00 and 5 is \x05\x00.
  EXPECT_EQ(h.substr(0, 4), std::string("\x63\x00\x05\x00", 4));  // 240/99 to 240/5
  EXPECT_EQ(h.substr(4, 12),
            std::string("\xea\x07\x0b\x00\x14\x00\x09\x00\x1e\x00\x00\x00", 12));  // now
  EXPECT_EQ(h.substr(16, 10), std::string("\x00\x00\x02\x00\xf0\x00\xf0\x00\x00\x00", 10));
  EXPECT_EQ(h.substr(26, 8), std::string(8, '\0'));  // no PacketPassword
  EXPECT_EQ(h.substr(34, 24), std::string("\x02\x00\x02\x00\x00\x00\x00\x01\x00\x00\x01\x00"
                                          "\x02\x00\x02\x00\x00\x00\x00\x00XPKT",
                                          24));
  ASSERT_EQ(packet.messages.size(), 1u);
  const test::ReadMessage& m = packet.messages[0];
  // The date in the message header is that of the mail, 5 March 1995, while the packet header and
  // the RFC.Convert line carry the time of the conversion. The setting 0x0101 appears as the two
  // bytes \x01\x01.
  EXPECT_EQ(m.header, std::string("\x02\x00\x63\x00\x05\x00\xf0\x00\xf0\x00\x01\x01\x00\x00"
                                  "05 Mar 95  14:07:09\x00",
                                  34));
  EXPECT_EQ(m.toUser, "Joe Smith");
  EXPECT_EQ(m.fromUser, "John Doe");
  EXPECT_EQ(m.subject, "Hello");
  // The kludge lines come first, each starting with byte 0x01, and an empty line ends them. After
  // that come the From and To lines, the body, and the closing lines with the origin.
  EXPECT_EQ(m.text,
            "\x01MSGID: 2:240/99.0 1f82285d\r"
            "\x01REPLYADDR john@example.com\r"
            "\x01REPLYTO 2:240/99.0 uucp\r"
            "\x01RFC.Message-ID: abc@example.com\r"
            "\x01RFC.X-Mailer: TestMail 1.0\r"
            "\x01RFC.Convert: Sun, 20 Dec 26 09:30:00\r"
            "\r"
            "From: John Doe <john@example.com>\r"
            "To:   joe@kelpie.fido.example.org\r"
            "\r"
            "Line one\r"
            "Line two\r"
            "\r"
            "--- kelpie 0.32 (OS/2 6.1)\r"
            " * Origin: Test Gate (2:240/99)\r");
  EXPECT_EQ(gateway.stats.mailGated, 1);
  EXPECT_NE(std::find(gateway.log.lines.begin(), gateway.log.lines.end(),
                      "fido: John Doe <john@example.com> - Joe Smith (2:240/5.0)"),
            gateway.log.lines.end());
}

TEST_F(MailToNetmailTest, KludgeVariants) {
  struct Case {
    const char* what;
    std::string mail;
    FidoAddress to;
    FidoAddress fakeNode;
    std::string scanName;
    std::string kludges;  // the text up to the empty line after the kludges
  };
  const std::string body = "\nbody\n";
  // Without a Message-Id the MSGID number is 00000000 and the RFC.Message-ID line stays, but
  // empty. A recipient at point 7 adds TOPT 7, and a gateway at point 3 adds FMPT 3. The literal
  // is broken before FMPT because the F would otherwise be read as another hex digit of \x01.
  const std::vector<Case> cases = {
      {"reply-to wins, no message id, no mailer",
       "From: a@example.com\nReply-To: Replies <r@example.com>" + body,
       {2, 240, 5, 0},
       {2, 240, 99, 0},
       "uucp",
       "\x01MSGID: 2:240/99.0 00000000\r\x01REPLYADDR r@example.com\r\x01REPLYTO 2:240/99.0 uucp\r"
       "\x01RFC.Message-ID: \r\x01RFC.Convert: Sun, 20 Dec 26 09:30:00\r"},
      {"recipient at a point",
       "From: a@example.com" + body,
       {2, 240, 5, 7},
       {2, 240, 99, 0},
       "gate",
       "\x01MSGID: 2:240/99.0 00000000\r\x01REPLYADDR a@example.com\r\x01REPLYTO 2:240/99.0 gate\r"
       "\x01TOPT 7\r\x01RFC.Message-ID: \r\x01RFC.Convert: Sun, 20 Dec 26 09:30:00\r"},
      {"gateway at a point",
       "From: a@example.com\nMessage-Id: <abc>" + body,
       {2, 240, 5, 7},
       {2, 240, 99, 3},
       "uucp",
       "\x01MSGID: 2:240/99.3 352441c2\r\x01REPLYADDR a@example.com\r\x01REPLYTO 2:240/99.3 uucp\r"
       "\x01TOPT 7\r\x01"
       "FMPT 3\r\x01RFC.Message-ID: abc\r\x01RFC.Convert: Sun, 20 Dec 26 09:30:00\r"},
  };
  for (const Case& c : cases) {
    gateway.settings.FakeNode = c.fakeNode;
    gateway.settings.ScanName = c.scanName;
    test::ReadPacket packet = Convert(c.mail, c.to);
    ASSERT_EQ(packet.messages.size(), 1u) << c.what;
    std::string text = packet.messages[0].text;
    // The search finds the CR of the last kludge followed by the CR of the empty line; adding 1
    // keeps the first of them, so the expected text ends with a complete line.
    EXPECT_EQ(text.substr(0, text.find("\r\rFrom: ") + 1), c.kludges) << c.what;
  }
}

TEST_F(MailToNetmailTest, BodyForms) {
  struct Case {
    const char* what;
    std::string mail;
    std::string body;  // the text after the From/To lines and their empty line
  };
  // A line of 5000 bytes is cut into pieces of at most 2046: 2046 + 2046 + 908 = 5000, each ended
  // by its own CR.
  const std::string longLine(5000, 'L');
  // A mail with nothing after its header gets the header lines as its body. A line feed becomes
  // CR, so a line that already ended in CR LF ends up with two CRs, and a last line without a line
  // feed still gets its CR.
  const std::vector<Case> cases = {
      {"all header", "From: a@example.com\nSubject: s\n", "From: a@example.com\rSubject: s\r"},
      {"nothing after the empty line", "From: a@example.com\n\n", "From: a@example.com\r\r"},
      {"CR LF lines keep their CR", "From: a@example.com\n\none\r\ntwo\r\n", "one\r\rtwo\r\r"},
      {"no final line feed", "From: a@example.com\n\nlast", "last\r"},
      {"long line in pieces", "From: a@example.com\n\n" + longLine + "\n",
       std::string(2046, 'L') + "\r" + std::string(2046, 'L') + "\r" + std::string(908, 'L') +
           "\r"},
      {"NUL bytes are left out", std::string("From: a@example.com\n\nx\0y\n", 25), "xy\r"},
  };
  // The leading CR is the empty line between the body and the closing lines.
  const std::string end = "\r--- kelpie 0.32 (OS/2 6.1)\r * Origin: Test Gate (2:240/99)\r";
  for (const Case& c : cases) {
    test::ReadPacket packet = Convert(c.mail);
    ASSERT_EQ(packet.messages.size(), 1u) << c.what;
    const std::string& text = packet.messages[0].text;
    std::size_t start = text.find("\rTo:   ");
    ASSERT_NE(start, std::string::npos) << c.what;
    // The search starts after the CR that precedes "To:" and finds the one that ends that line.
    // Adding 2 steps over it and over the empty line that follows, so start is the first byte of
    // the body.
    start = text.find('\r', start + 1) + 2;
    EXPECT_EQ(text.substr(start), c.body + end) << c.what;
  }
}

// A mail of zero bytes still counts as done and produces a packet, one with no messages in it. A
// mail holding just an empty line does give a message, as HostileMailFiles shows.
TEST_F(MailToNetmailTest, EmptyMailGivesAnEmptyPacket) {
  test::ReadPacket packet = Convert("");
  EXPECT_TRUE(packet.messages.empty());
}

TEST_F(MailToNetmailTest, LongNamesAndSubjectsAreCut) {
  std::string mail = "From: " + std::string(40, 'F') +
                     " <f@example.com>\nSubject: " + std::string(79, 'S') + "\n\nbody\n";
  test::ReadPacket packet = Convert(mail, FidoAddress{2, 240, 5, 0}, std::string(40, 'T'));
  ASSERT_EQ(packet.messages.size(), 1u);
  // Names of 40 characters are cut to 35, and the subject of 79 to 71.
  EXPECT_EQ(packet.messages[0].toUser, std::string(35, 'T'));
  EXPECT_EQ(packet.messages[0].fromUser, std::string(35, 'F'));
  EXPECT_EQ(packet.messages[0].subject, std::string(71, 'S'));
}

// The header is 24 bytes, each body line 20: offsets after the lines are
// 44, 64, ..., 204. With Split 100 the mail has 3 parts, begun before the
// lines that end past 100 and past 200.
TEST_F(MailToNetmailTest, SplitMail) {
  gateway.settings.Split = 100;
  std::string mail = "From: a@b.c\nSubject: S\n\n";
  for (int i = 1; i <= 9; ++i) mail += "L0" + std::to_string(i) + std::string(16, 'x') + "\n";
  ASSERT_EQ(mail.size(), 204u);
  test::ReadPacket packet = Convert(mail);
  ASSERT_EQ(packet.messages.size(), 3u);
  const std::string kludges = "\x01REPLYADDR a@b.c\r\x01REPLYTO 2:240/99.0 uucp\r";
  auto line = [](int i) { return "L0" + std::to_string(i) + std::string(16, 'x') + "\r"; };
  // Builds the expected SPLIT line for a part; the part number is the one thing that differs
  // between parts.
  auto split = [](int part) {
    return "\x01SPLIT: 20 Dec 26 09:30:00 @240/99     00001 0" + std::to_string(part) +
           "/03 +++++++++++\r";
  };
  // The first part alone has the MSGID line, the RFC lines and the From and To lines. The later
  // parts repeat REPLYADDR and REPLYTO, and the closing lines with the origin come at the end of
  // the last part.
  EXPECT_EQ(packet.messages[0].text, "\x01MSGID: 2:240/99.0 00000000\r" + kludges + split(1) +
                                         "\x01RFC.Message-ID: \r\x01RFC.Convert: Sun, 20 Dec 26 "
                                         "09:30:00\r\rFrom: a@b.c\rTo:   \r\r" +
                                         line(1) + line(2) + line(3));
  EXPECT_EQ(packet.messages[1].text,
            kludges + split(2) + "\r" + line(4) + line(5) + line(6) + line(7) + line(8));
  EXPECT_EQ(packet.messages[2].text,
            kludges + split(3) + "\r" + line(9) +
                "\r--- kelpie 0.32 (OS/2 6.1)\r * Origin: Test Gate (2:240/99)\r");
  EXPECT_EQ(packet.messages[0].subject, "S");
  EXPECT_EQ(packet.messages[1].subject, "#2 S");
  EXPECT_EQ(packet.messages[2].subject, "#3 S");
  // Every part carries the same split date.
  std::string date =
      packet.messages[0].text.substr(packet.messages[0].text.find("SPLIT: ") + 7, 18);
  // The date was taken from part 1 by skipping the 7 characters of "SPLIT: " and copying 18, the
  // length of "20 Dec 26 09:30:00".
  EXPECT_NE(packet.messages[2].text.find("SPLIT: " + date + " @"), std::string::npos);
  EXPECT_NE(std::find(gateway.log.lines.begin(), gateway.log.lines.end(),
                      "fido: splitted mail in 3 parts"),
            gateway.log.lines.end());
}

TEST_F(MailToNetmailTest, SplitThresholdAndNumberedSubjectCut) {
  std::string mail = "From: a@b.c\nSubject: " + std::string(79, 'S') + "\n\n";
  // The filler is sized so that, with its line feed, the mail is exactly 200 bytes long.
  mail += std::string(200 - mail.size() - 1, 'b') + "\n";
  ASSERT_EQ(mail.size(), 200u);
  gateway.settings.Split = 200;
  EXPECT_EQ(Convert(mail).messages.size(), 1u);  // exactly Split bytes: one message
  gateway.settings.Split = 199;
  test::ReadPacket split = Convert(mail + "more\n");
  ASSERT_EQ(split.messages.size(), 2u);
  // The cut to 71 characters comes after the number is put in front: "#2 " takes 3, which leaves
  // 68 for the subject.
  EXPECT_EQ(split.messages[1].subject, "#2 " + std::string(68, 'S'));
  EXPECT_NE(std::find(gateway.log.lines.begin(), gateway.log.lines.end(),
                      "fido: splitted mail in 2 parts"),
            gateway.log.lines.end());
}

TEST_F(MailToNetmailTest, FailuresLeaveNothingInInMail) {
  gateway.log.debugLevel = 0;  // the failures are logged at level 0
  EXPECT_EQ(ConvertMailToNetmail(gateway, "Joe", FidoAddress{2, 240, 5, 0}, dir / "missing", 0),
            Outcome::kTryAgainLater);
  EXPECT_EQ(gateway.log.lines.back(), "fido: fail(open) " + dir / "missing");

  WriteFile(dir / "mail", kMail);
  WriteFile(dir / "not-a-directory", "");
  // A plain file in the place of InMail makes creating the packet fail, and the log must name the
  // packet that was to be written.
  gateway.settings.InMail = dir / "not-a-directory";
  EXPECT_EQ(ConvertMailToNetmail(gateway, "Joe", FidoAddress{2, 240, 5, 0}, dir / "mail", 0),
            Outcome::kTryAgainLater);
  EXPECT_EQ(gateway.log.lines.back(), "fido: fail(create) " + dir / "not-a-directory/00000001.PKT");

  gateway.settings.InMail = dir / "no-such-directory";
  EXPECT_EQ(ConvertMailToNetmail(gateway, "Joe", FidoAddress{2, 240, 5, 0}, dir / "mail", 0),
            Outcome::kTryAgainLater);
  // A missing InMail is reported as a failure to try again later, and the directory is not created
  // on the way.
  EXPECT_FALSE(test::Exists(dir / "no-such-directory"));
}

// A write that fails (here: the file size limit) gives 1 and neither a
// packet nor its temporary file.
TEST_F(MailToNetmailTest, WriteFailureLeavesNothingInInMail) {
  // More than 20000 bytes, so the packet can't fit under the 4096-byte limit set below. The mail
  // file is written before that limit applies.
  std::string mail = std::string(kMail) + std::string(20000, 'b') + "\n";
  WriteFile(dir / "mail", mail);
  auto convertUnderLimit = [&]() {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past this limit returns an error instead of killing the
    // process, which lets the conversion report the failure.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    gateway.log.debugLevel = 0;
    Outcome result =
        ConvertMailToNetmail(gateway, "Joe", FidoAddress{2, 240, 5, 0}, dir / "mail", 0);
    // A result of 0 from rfind with start position 0 means that the line begins with the given
    // text.
    bool logged =
        !gateway.log.lines.empty() && gateway.log.lines.back().rfind("fido: fail(write) ", 0) == 0;
    bool empty = ListFiles(gateway.settings.InMail) == std::vector<std::string>{".keep"};
    // The outcome, the log line and the state of InMail are folded into the exit code, because the
    // parent process sees nothing else of them. 42 stands for all three being right.
    std::exit(result == Outcome::kTryAgainLater && logged && empty ? 42 : 1);
  };
  // EXPECT_EXIT runs the function in a child process, so the file size limit and the ignored
  // signal don't reach the other tests.
  EXPECT_EXIT(convertUnderLimit(), ::testing::ExitedWithCode(42), "");
}

// Hostile mail files give a well-formed packet (the sanitizer build checks
// the memory side).
TEST_F(MailToNetmailTest, HostileMailFiles) {
  // Holds every byte value once, including NUL, CR and line feed, so it breaks the header lines it
  // is placed in.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no header", "just a body line\nand another\n"},
      {"100 KB header line", "Subject: " + std::string(100 * 1024, 'h') + "\n\nbody\n"},
      {"100 KB body line", "From: a@b.c\n\n" + std::string(100 * 1024, 'b')},
      {"binary bytes", "From: " + binary + "\nSubject: " + binary + "\n\n" + binary + binary},
      {"no final newline", "From: a@b.c\nSubject: s"},
      {"only an empty line", "\n"},
      {"only blanks and colons", ": : :\n:\n\n:"},
      {"unterminated brackets", "From: \"<(\nReply-To: <(\"\nMessage-Id: <\n\n<"},
  };
  // The low threshold splits the 100 KB mails too, so the length limits below are also checked on
  // numbered subjects.
  gateway.settings.Split = 4000;
  for (const auto& [what, mail] : cases) {
    // Convert itself checks that the packet parses and that InMail holds nothing else; the loop
    // below adds the field lengths.
    test::ReadPacket packet = Convert(mail);
    EXPECT_FALSE(packet.messages.empty()) << what;
    for (const test::ReadMessage& m : packet.messages) {
      EXPECT_LE(m.toUser.size(), 35u) << what;
      EXPECT_LE(m.fromUser.size(), 35u) << what;
      EXPECT_LE(m.subject.size(), 71u) << what;
    }
  }
}

}  // namespace
}  // namespace kelpie
