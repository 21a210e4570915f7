// Today's mail across the gateway with real programs on both sides: mails
// written by s-nail, mutt and Python's email package go through the kelpie
// binary and are tossed by crashmail; FidoNet netmail in CP437 and CP866
// comes out as UTF-8 MIME mail that Python's email parser and reformime
// read; and replies keep their threads in both directions across runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/fido_formats.h"
#include "core/text.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// Goes into both kelpie.cfg and crashmail.prefs, because the two programs must agree on the packet
// password.
constexpr const char* kPassword = "SECRET";

// Compares bytes, not characters, so it works alike for CP437, CP866 and UTF-8 text.
bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A message as crashmail stored it: the decoded header, and the text up to its NUL, with lines
// ending in CR and control lines still in place.
struct Tossed {
  StoredMessageHeader header;
  std::string text;
};

// Prints what Python's email parser reads in a mail: the decoded headers
// and the decoded text.
const char* kPythonReader = R"(import sys, email, email.policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for name in ('Subject', 'From', 'To', 'In-Reply-To', 'References', 'Message-ID'):
    if m[name] is not None:
        print(name + ': ' + str(m[name]).replace('\n', ' '))
print('charset: ' + str(m.get_content_charset()))
print('body: ' + m.get_content())
)";

// Writes a mail with Python's email package: an HTML alternative and a
// base64 text, as many mail programs send.
const char* kPythonWriter = R"(import sys, email.message, email.policy
m = email.message.EmailMessage(policy=email.policy.SMTP)
m['From'] = 'Zoë Çelik <zoe@example.com>'
m['To'] = 'sysop@fido.example.org'
m['Subject'] = 'Ça va? Привет'
m['Message-ID'] = '<py1@example.com>'
m['Date'] = 'Mon, 21 Dec 2026 09:00:00 +0000'
m.set_content('Ça va très bien, merci. Привет!\n', charset='utf-8', cte='base64')
m.add_alternative('<p>Ça va <b>très</b> bien</p>', subtype='html')
if len(sys.argv) > 2:
    m.replace_header('Message-ID', '<py2@example.com>')
    m['In-Reply-To'] = sys.argv[2]
    m['References'] = sys.argv[2]
    m.replace_header('Subject', 'Re: Grüße')
sys.stdout.buffer.write(m.as_bytes())
)";

// Each test gets a fresh site directory with both programs configured in it. Towards FidoNet,
// QueueRmail queues mails and GateAndToss returns the messages they became. Towards the Internet,
// WriteNetmail places one netmail and ScanNetmail returns the mail made of it, leaving a copy in
// out.eml for the two readers. The home directory lasts through all runs of a test, which is what
// lets threads be followed from one run to the next.
class CharsetRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail = FindInPath("crashmail");
    python = FindInPath("python3");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both paths
    // without checking them.
    ASSERT_FALSE(crashmail.empty()) << "crashmail is not installed (scripts/test installs it)";
    ASSERT_FALSE(python.empty()) << "python3 is not installed";
    const std::string root = site.path();
    // Writing a small file into each directory is what creates it. ScanNetmail leaves the one in
    // the spool directory alone when it clears up.
    for (const char* sub :
         {"inmail", "outbound", "tmp", "pkt", "netmail", "bad", "home", "spool/uunet", "innews"})
      WriteFile(site / (std::string(sub) + "/.keep"), "");
    WriteFile(site / "home/newsrc.cfg", "");
    // The other directories are given relative to the spool directory, hence the "../". The user
    // ivan is at node 2:240/2, to which NodeCharset gives CP866, while sysop at 2:240/1 has no
    // such line and gets CP437.
    WriteFile(site / "kelpie.cfg",
              kSiteNames + kSiteNodes +
                  "Spooldir spool\nTempdir ../tmp\nHomeDir ../home\nInMail ../inmail\n"
                  "InNews ../innews\nNetmailDir ../netmail\nMailHost uunet\nSystem uunet\n"
                  "UseHPFS\nPacketPassword " +
                  kPassword +
                  "\nFidoUser sysop Sysop_Name 2:240/1\nFidoUser ivan Ivan_Petrov 2:240/2\n"
                  "NodeCharset 2:240/2.* CP866\nFidoAccess 2:240/*.* +A\n");
    // Must fit kelpie.cfg: crashmail's inbound is the gateway's InMail, its netmail area is the
    // gateway's NetmailDir, and the node 2:240/99.0 is the gateway, with the same password.
    WriteFile(site / "crashmail.prefs",
              "SYSOP \"Test Sysop\"\nLOGFILE \"" + root + "/crashmail.log\"\nLOGLEVEL 5\n" +
                  "DUPEFILE \"" + root + "/dupes\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n" +
                  "INBOUND \"" + root + "/inmail\"\nOUTBOUND \"" + root + "/outbound\"\n" +
                  "TEMPDIR \"" + root + "/tmp\"\nCREATEPKTDIR \"" + root + "/tmp\"\n" +
                  "PACKETDIR \"" + root + "/pkt\"\nSTATSFILE \"" + root + "/stats\"\n" +
                  "NOROUTE\nAKA 2:240/1.0\nDOMAIN \"FidoNet\"\nNODE 2:240/99.0 \"\" \"" +
                  kPassword + "\"\nNETMAIL \"NETMAIL\" 2:240/1.0 MSG \"" + root +
                  "/netmail\"\nAREA \"BAD\" 2:240/1.0 MSG \"" + root + "/bad\"\n");
    // Stands in for a mail transport: it ignores its arguments and stores the mail from standard
    // input in the file named by CAPTURE. The mail programs start it directly, so it needs the
    // execute permission.
    WriteFile(site / "capture", "#!/bin/sh\ncat > \"$CAPTURE\"\n");
    ::chmod((site / "capture").c_str(), 0755);
    WriteFile(site / "reader.py", kPythonReader);
    WriteFile(site / "writer.py", kPythonWriter);
    // 48 * 1024 bytes, which the gateway must report as "48 KB" in place of the attachment.
    WriteFile(site / "report.pdf", std::string(48 * 1024, 'P'));
  }

  // A mail written by a program whose mail transport is the capture script.
  std::string Captured(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& body) {
    std::string path = FindInPath(program);
    if (path.empty()) {
      // ASSERT macros can only be used in functions returning void, so the failure is recorded
      // here and an empty mail is returned.
      ADD_FAILURE() << program << " is not installed (scripts/test installs it)";
      return std::string();
    }
    // CAPTURE reaches the script through the mail program that starts it. The UTF-8 locale makes
    // the arguments and the body read as UTF-8, and HOME keeps the settings of the user running
    // the tests out.
    RunResult run = RunProgramWithInput(
        path, site.path(), arguments,
        {"CAPTURE=" + (site / "captured.eml"), "LC_ALL=C.UTF-8", "HOME=" + site.path()}, body);
    EXPECT_EQ(run.exitCode, 0) << program << ": " << run.err;
    // Every call uses the same file, so the mail is returned as a copy before the next program
    // overwrites it.
    return ReadFile(site / "captured.eml");
  }

  void QueueRmail(const std::string& mail, const std::string& recipient) {
    // A new number for each job keeps several mails queued by one test apart.
    ++jobs;
    QueueRmailJob(site, jobs, recipient,
                  "From alice Mon Dec 21 09:00:00 2026 remote from uunet\n" + mail);
  }

  // Runs the gateway's job execution and tosses what it wrote to InMail.
  std::vector<Tossed> GateAndToss() {
    RunResult run = RunKelpie(site.path(), {"-u"});
    // Checked before the toss, so that a gateway that wrote no packet is told apart from a packet
    // crashmail did not take. Afterwards the inbound directory and the area for bad messages must
    // both be empty.
    EXPECT_FALSE(ListFiles(site / "inmail", "*.PKT").empty()) << ReadFile(site / "kelpie.log");
    RunResult toss =
        RunProgram(crashmail, site.path(), {"SETTINGS", site / "crashmail.prefs", "TOSS"});
    EXPECT_EQ(toss.exitCode, 0) << toss.out << toss.err;
    EXPECT_TRUE(ListFiles(site / "inmail", "*.PKT").empty()) << ReadFile(site / "crashmail.log");
    EXPECT_TRUE(ListFiles(site / "bad", "*.msg").empty()) << ReadFile(site / "crashmail.log");
    std::vector<std::string> names = ListFiles(site / "netmail", "*.msg");
    // The names are compared as numbers, since as text "10.msg" would come before "9.msg"; atoi
    // stops at the dot. The tests rely on this order when they pick messages by index.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str()) < std::atoi(b.c_str());
    });
    std::vector<Tossed> messages;
    for (const std::string& name : names) {
      std::string bytes = ReadFile(site / ("netmail/" + name));
      // Removed once read, so that a second call in the same test returns only new messages and
      // the netmail scan does not meet old ones.
      std::remove((site / ("netmail/" + name)).c_str());
      std::optional<StoredMessageHeader> header = DecodeStoredMessageHeader(bytes);
      // A file whose header cannot be decoded is left out, which the tests notice as a wrong
      // number of messages.
      if (!header) continue;
      std::string text = bytes.substr(kStoredHeaderSize);
      // If there is no NUL, find gives npos and substr keeps the whole rest.
      messages.push_back({*header, text.substr(0, text.find('\0'))});
    }
    return messages;
  }

  // A netmail for the gateway in the netmail directory.
  void WriteNetmail(const std::string& from, const std::string& subject, int node,
                    const std::string& text) {
    // The netmail is addressed to "uucp" at 240/99, the gateway's node; the Internet recipient
    // stands in the "To:" line that begins the text.
    StoredMessageHeader header;
    header.fromUserName = from;
    header.toUserName = "uucp";
    header.subject = subject;
    header.DateTime = "21 Dec 26  10:00:00";
    header.origNet = 240;
    header.origNode = static_cast<std::int16_t>(node);
    header.destNet = 240;
    header.destNode = 99;
    header.Attribute = 0x0001;
    // The NUL ends the text. The name is fixed, so one netmail at a time can wait, and ScanNetmail
    // must run before the next is written.
    WriteFile(site / "netmail/100.msg", EncodeStoredMessageHeader(header) + text + '\0');
  }

  // Runs the netmail scan; the one mail it queued for uunet.
  std::string ScanNetmail() {
    RunResult run = RunKelpie(site.path(), {"-n"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string mail;
    // A job has more than one D. file; the mail is the one that begins with the UUCP "From " line.
    // All of them are removed, so the next scan finds only its own.
    for (const std::string& name : ListFiles(site / "spool/uunet", "D.*")) {
      std::string bytes = ReadFile(site / ("spool/uunet/" + name));
      if (bytes.rfind("From ", 0) == 0) {
        EXPECT_TRUE(mail.empty()) << "more than one mail";
        mail = bytes;
      }
      std::remove((site / ("spool/uunet/" + name)).c_str());
    }
    // Clears what else the job left in the spool, but keeps the file that holds the directory's
    // place.
    for (const std::string& name : ListFiles(site / "spool/uunet", "*"))
      if (name != ".keep") std::remove((site / ("spool/uunet/" + name)).c_str());
    // The result is ignored, as the gateway may have removed the netmail itself.
    std::remove((site / "netmail/100.msg").c_str());
    EXPECT_FALSE(mail.empty()) << ReadFile(site / "kelpie.log");
    // The UUCP "From " line is for rmail; a mail reader sees the rest.
    WriteFile(site / "out.eml", mail.substr(mail.find('\n') + 1));
    // The returned mail still has its "From " line. Had no mail been found, npos + 1 would be 0
    // and out.eml simply empty, so the failure recorded above is the one that shows.
    return mail;
  }

  // Reads out.eml, so ScanNetmail must have run before. The result has one "name: value" line for
  // each header present, then the charset and the decoded body.
  std::string PythonReads() {
    RunResult run = RunProgram(python, site.path(), {site / "reader.py", site / "out.eml"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }

  // Two runs on the same mail: "-i" describes its MIME structure, and "-e -s 1" extracts the
  // decoded first section. Both outputs are returned as one text.
  std::string ReformimeReads() {
    std::string reformime = FindInPath("reformime");
    if (reformime.empty()) {
      ADD_FAILURE() << "reformime (maildrop) is not installed (scripts/test installs it)";
      return std::string();
    }
    RunResult info =
        RunProgramWithInput(reformime, site.path(), {"-i"}, {}, ReadFile(site / "out.eml"));
    RunResult text = RunProgramWithInput(reformime, site.path(), {"-e", "-s", "1"}, {},
                                         ReadFile(site / "out.eml"));
    return info.out + text.out;
  }

  TempDir site;
  std::string crashmail;
  std::string python;
  // Number of the last job queued by QueueRmail.
  int jobs = 0;
};

TEST_F(CharsetRoadTest, MailsOfRealProgramsReachFidonetDecodedInTheRecipientsSet) {
  // The options "-:/" here and "-n -F /dev/null" for mutt keep configuration files of the machine
  // from changing the mails.
  std::string snail =
      Captured("s-nail",
               {"-:/", "-Sv15-compat", "-Smta=" + (site / "capture"), "-Sttycharset=utf-8",
                "-Ssendcharsets=utf-8", "-Sfrom=Jürgen Müller <jm@example.com>", "-s",
                "Grüße aus Köln", "-a", site / "report.pdf", "sysop@fido.example.org"},
               "Grüße aus Köln, 5 €.\n");
  QueueRmail(snail, "sysop@fido.example.org");
  std::string mutt =
      Captured("mutt",
               {"-n", "-F", "/dev/null", "-e", "set sendmail=\"" + (site / "capture") + "\"", "-e",
                "set from=\"Jürgen Müller <jm@example.com>\"", "-e", "set charset=utf-8", "-e",
                "set send_charset=utf-8", "-s", "Привет из Москвы", "--", "ivan@fido.example.org"},
               "Привет, Иван! Номер 5.\n");
  QueueRmail(mutt, "ivan@fido.example.org");
  RunResult python3 = RunProgram(python, site.path(), {site / "writer.py"});
  ASSERT_EQ(python3.exitCode, 0) << python3.err;
  QueueRmail(python3.out, "sysop@fido.example.org");

  std::vector<Tossed> messages = GateAndToss();
  // The checks below index three messages in the order the mails were queued, so any other number
  // must stop the test.
  ASSERT_EQ(messages.size(), 3u) << ReadFile(site / "kelpie.log");
  // s-nail: quoted-printable UTF-8 and a PDF, to CP437.
  const Tossed& first = messages[0];
  EXPECT_EQ(first.header.fromUserName, "J\x81rgen M\x81ller");
  // The literal is split because a hex escape takes in every hex digit that follows, and "e" is
  // one. 0x81 and 0xE1 are "ü" and "ß" in CP437.
  EXPECT_EQ(first.header.subject,
            "Gr\x81\xe1"
            "e aus K\x94ln");
  EXPECT_TRUE(Contains(first.text,
                       "\x01"
                       "CHRS: CP437 2\r"))
      << first.text;
  // CP437 has no euro sign, so "5 €" arrives as "5 EUR".
  EXPECT_TRUE(Contains(first.text,
                       "\rGr\x81\xe1"
                       "e aus K\x94ln, 5 EUR.\r"))
      << first.text;
  EXPECT_TRUE(
      Contains(first.text, "\r[attachment report.pdf, application/pdf, 48 KB, not gated]\r"))
      << first.text;
  // mutt: 8-bit UTF-8 to a node whose set is CP866.
  const Tossed& second = messages[1];
  // The name comes from the FidoUser line of kelpie.cfg, where an underscore stands for the blank.
  EXPECT_EQ(second.header.toUserName, "Ivan Petrov");
  EXPECT_EQ(second.header.subject, "\x8f\xe0\xa8\xa2\xa5\xe2 \xa8\xa7 \x8c\xae\xe1\xaa\xa2\xeb");
  EXPECT_TRUE(Contains(second.text,
                       "\x01"
                       "CHRS: CP866 2\r"))
      << second.text;
  EXPECT_TRUE(Contains(second.text,
                       "\r\x8f\xe0\xa8\xa2\xa5\xe2, \x88\xa2\xa0\xad! \x8d\xae\xac\xa5\xe0 5.\r"))
      << second.text;
  // Python: base64 text with an HTML alternative; what CP437 lacks is "?".
  const Tossed& third = messages[2];
  EXPECT_EQ(third.header.fromUserName,
            "Zo\x89 \x80"
            "elik");
  // CP437 has no Cyrillic letters either, and the Russian word arrives spelled in Latin ones,
  // while "Ç" and "è" have codes of their own (0x80 and 0x8A).
  EXPECT_TRUE(Contains(third.text,
                       "\r\x80"
                       "a va tr\x8as bien, merci. Privet!\r"))
      << third.text;
  EXPECT_EQ(third.header.subject,
            "\x80"
            "a va? Privet");
  // Only the plain text of the two alternatives may be gated, without a trace of the HTML.
  EXPECT_FALSE(Contains(third.text, "<p>"));
  // A conversion that loses characters must leave a note in the log.
  EXPECT_TRUE(Contains(ReadFile(site / "kelpie.log"), "characters not in CP437 replaced"));
}

TEST_F(CharsetRoadTest, NetmailInCp866AndCp437BecomesUtf8MimeThatReadersRead) {
  // A CP866 netmail: the byte 0x8D is the letter "Н" wherever it stands.
  WriteNetmail(
      "Ivan Petrov", "\x8f\xe0\xa8\xa2\xa5\xe2 \x8d\xae\xa2\xeb\xa9 \xa3\xae\xa4", 2,
      "To: jm@example.com\r\x01MSGID: 2:240/2 0badcafe\r\x01"
      "CHRS: CP866 2\r"
      "\x8d\xa0\xe1\xe2\xe0\xae\xa5\xad\xa8\xa5 \x8d\xae\xe0\xac\xa0\xab\xec\xad\xae\xa5.\r");
  std::string mail = ScanNetmail();
  EXPECT_TRUE(Contains(mail,
                       "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                       "Content-Transfer-Encoding: 8bit\n\n"))
      << mail;
  // The body follows the blank line directly, which shows that the "To:" line and the MSGID and
  // CHRS control lines were taken out of the text.
  EXPECT_TRUE(Contains(mail, "\n\nНастроение Нормальное.\n")) << mail;
  std::string read = PythonReads();
  EXPECT_TRUE(Contains(read, "Subject: Привет Новый год\n")) << read;
  EXPECT_TRUE(Contains(read, "charset: utf-8\n")) << read;
  EXPECT_TRUE(Contains(read, "body: Настроение Нормальное.\n")) << read;
  std::string reformime = ReformimeReads();
  EXPECT_TRUE(Contains(reformime, "charset: utf-8")) << reformime;
  EXPECT_TRUE(Contains(reformime, "Настроение Нормальное.")) << reformime;

  // A CP437 netmail without CHRS: FidoCharset, and a long line goes
  // quoted-printable.
  WriteNetmail("Hans Gr\x81n",
               "Gr\x81\xe1"
               "e",
               5, "To: jm@example.com\rUt:\r" + std::string(1200, 'x') + " \x94\r");
  mail = ScanNetmail();
  // The line of 1200 letters, a blank and "ö" is longer than the 998 characters that Internet mail
  // allows, so it cannot go as 8bit.
  EXPECT_TRUE(Contains(mail, "Content-Transfer-Encoding: quoted-printable\n")) << mail;
  read = PythonReads();
  EXPECT_TRUE(Contains(read, "Subject: Grüße\n")) << read;
  // The display name keeps its "ü", but in the address it becomes "_". The host part is built from
  // the sender's node, 240/5 in zone 2.
  EXPECT_TRUE(Contains(read, "From: Hans Grün <hans.gr_n@f5.n240.z2.fido.example.org>\n")) << read;
  // The reader must get the long line back in one piece, without the breaks that quoted-printable
  // put in.
  EXPECT_TRUE(Contains(read, "body: " + std::string(1200, 'x') + " ö\n")) << read;

  // ASCII netmail keeps its old form: no MIME fields.
  WriteNetmail("Joe Fido", "Hello", 5, "To: jm@example.com\rPlain text.\r");
  mail = ScanNetmail();
  EXPECT_FALSE(Contains(mail, "MIME-Version")) << mail;
}

TEST_F(CharsetRoadTest, RepliesKeepTheirThreadsBothWaysAcrossRuns) {
  // Internet to FidoNet and back: the FidoNet reply names the gated
  // message's MSGID; the mail it becomes names the original Message-ID.
  QueueRmail(
      "From: Jürgen <jm@example.com>\nTo: sysop@fido.example.org\nSubject: Frage\n"
      "Message-ID: <q1@example.com>\nReferences: <root@example.com>\n"
      "Date: Mon, 21 Dec 2026 09:00:00 +0000\n\nEine Frage.\n",
      "sysop@fido.example.org");
  std::vector<Tossed> tossed = GateAndToss();
  ASSERT_EQ(tossed.size(), 1u);
  std::size_t at = tossed[0].text.find("\x01MSGID: ");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 8 characters long, the 0x01 byte included, so the MSGID runs from at + 8
  // to the CR that ends its line.
  std::string msgid = tossed[0].text.substr(at + 8, tossed[0].text.find('\r', at) - at - 8);
  WriteNetmail("Sysop Name", "Re: Frage", 1,
               "To: jm@example.com\r\x01MSGID: 2:240/1 00c0ffee\r\x01REPLY: " + msgid +
                   "\r\x01"
                   "CHRS: LATIN-1 2\rAntwort: gr\xfc\xdf"
                   "e.\r");
  ScanNetmail();
  std::string read = PythonReads();
  EXPECT_TRUE(Contains(read, "In-Reply-To: <q1@example.com>\n")) << read;
  // The FidoNet reply names only one MSGID. The older root id can come only from the thread map
  // that the earlier gateway run saved in the home directory.
  EXPECT_TRUE(Contains(read, "References: <root@example.com> <q1@example.com>\n")) << read;
  EXPECT_TRUE(Contains(read, "body: Antwort: grüße.\n")) << read;

  // FidoNet to the Internet and back: the Internet reply (Python) gets the
  // REPLY of the FidoNet message's MSGID.
  WriteNetmail("Sysop Name",
               "Gr\x81\xe1"
               "e",
               1, "To: jm@example.com\r\x01MSGID: 2:240/1 feedbeef\rHallo.\r");
  std::string mail = ScanNetmail();
  at = mail.find("\nMessage-ID: <");
  ASSERT_NE(at, std::string::npos);
  // The text searched for is 14 characters long, so at + 13 is the "<" itself and the id keeps its
  // brackets, as the reply headers need them. The search for the line end starts at at + 1 because
  // at is itself a line end.
  std::string messageId = mail.substr(at + 13, mail.find('\n', at + 1) - at - 13);
  // With more than one argument the script writes a reply. It takes the id from the second; the
  // word "reply" only fills the first place.
  RunResult reply = RunProgram(python, site.path(), {site / "writer.py", "reply", messageId});
  ASSERT_EQ(reply.exitCode, 0) << reply.err << messageId;
  QueueRmail(reply.out, "sysop@fido.example.org");
  tossed = GateAndToss();
  ASSERT_EQ(tossed.size(), 1u);
  // The Internet reply knows only the Message-ID; the gateway must turn it back into the MSGID of
  // the netmail sent before.
  EXPECT_TRUE(Contains(tossed[0].text, "\x01REPLY: 2:240/1 feedbeef\r")) << tossed[0].text;
  EXPECT_TRUE(Contains(ReadFile(site / "home/threads.dat"), "feedbeef"));
}

}  // namespace
}  // namespace kelpie
