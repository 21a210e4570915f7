// The UUCP mail road with the real kelpie binary: rmail jobs queued by the
// neighbour uunet, in both spool naming schemes, delivered to FidoNet users,
// nodes and points (netmail packets in InMail), forwarded to UUCP
// neighbours, and bounced to their senders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/fido_address.h"
#include "core/text.h"
#include "platform/os_version.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The limits and flags here decide the expected results below. Split 2000 cuts the long mail for
// joe into parts, LimitedSize 1000 turns away the 1500-byte mail for ann, who carries +L, and is
// also the size past which a bounce stops quoting. The access rule covers zone 3 only, so a zone 4
// address is refused. Changing a number here means changing the bodies and part counts in the
// tests.
void WriteSite(const TempDir& site, bool longNames) {
  BuildSite(site,
            kSiteBase +
                "InMail ../fido/inmail\nInNews ../fido/innews\nMailHost uunet\n"
                "System uunet\nSystem bighub\nSplit 2000\nLimitedSize 1000\n"
                "FidoUser joe Joe_Smith 2:240/5\nFidoUser ann Ann_Lee +L 2:240/5.2\n"
                "FidoNode bbs 2:240/7\nFidoNode closed +T 2:240/8\n"
                "FidoAccess 3:*/*.* +A\n" +
                (longNames ? "UseHPFS on\n" : ""),
            "", {"temp", "fido/inmail", "fido/innews", "spool/uunet", "spool/bighub"});
}

std::string Mail(const std::string& sender, const std::string& to, const std::string& subject,
                 const std::string& body) {
  return "From " + sender.substr(0, sender.find('@')) +
         " Mon Dec 21 09:00:00 2026 remote from uunet\n" + "From: Alice Example <" + sender +
         ">\n" + "To: " + to + "\n" + "Subject: " + subject + "\n" +
         "Date: Mon, 21 Dec 2026 09:00:00 +0000\n" + "Message-ID: <" +
         std::to_string(Crc32String(subject)) + "@example.com>\n\n" + body;
}

// A job as the UUCP transport leaves it in uunet's directory.
void QueueIncomingJob(const TempDir& site, bool longNames, int number,
                      const std::string& recipients, const std::string& mail) {
  // Number 1 gives X.uunetA0001 and D.uunetB0001. The letter B keeps incoming data files apart
  // from the D.uunet0001 names the gateway gives its own jobs in the same directory.
  std::string executeName = Format("X.uunetA%04d", number);
  std::string dataName = Format("D.uunetB%04d", number);
  // With short names the file is stored under the CRC-32 of its UUCP name in hex, without leading
  // zeros, plus an extension.
  auto stored = [&](const std::string& uucpName, const char* extension) {
    return longNames ? uucpName
                     : Format("%x.%s", static_cast<unsigned>(Crc32String(uucpName)), extension);
  };
  WriteFile(site / ("spool/uunet/" + stored(dataName, "DAT")), mail);
  WriteFile(site / ("spool/uunet/" + stored(executeName, "XQT")),
            "U alice uunet\nF " + dataName + "\nI " + dataName + "\nC rmail " + recipients + "\n");
}

// One queued job: the command line of its execute file, without the newline, and the full bytes of
// its data file.
struct OutgoingJob {
  std::string rmailLine;
  std::string data;
};

// The rmail jobs the gateway queued for a neighbour, checked against its
// command file.
std::vector<OutgoingJob> OutgoingJobs(const TempDir& site, bool longNames,
                                      const std::string& system) {
  // Execute files are found by content, since they are stored under D. or .DAT names just like
  // data files. This function returns a value, so it cannot use the ASSERT macros; it reports with
  // EXPECT and skips a job it cannot take apart.
  std::vector<OutgoingJob> jobs;
  const std::string directory = site / ("spool/" + system);
  const std::string commands =
      ReadFile(directory + "/" + (longNames ? "C." + system : system + ".CMD"));
  for (const std::string& name : ListFiles(directory)) {
    std::string text = ReadFile(directory + "/" + name);
    // Leaves out the command file, the data files and incoming jobs, whose first line is "U alice
    // uunet".
    if (text.rfind("U uucp kelpie\n", 0) != 0) continue;
    SCOPED_TRACE(name);
    std::string dataLine = "\nF D." + system;
    std::size_t f = text.find(dataLine);
    std::size_t c = text.find("\nC rmail ");
    EXPECT_NE(f, std::string::npos);
    EXPECT_NE(c, std::string::npos);
    if (f == std::string::npos || c == std::string::npos) continue;
    std::string seq = text.substr(f + dataLine.size(), 4);
    EXPECT_EQ(text.substr(0, c + 1),
              "U uucp kelpie\nF D." + system + seq + "\nI D." + system + seq + "\n");
    std::string dataFile = longNames ? "D." + system + seq : seq + ".DAT";
    // The execute file has a sequence number of its own: 0002 from D.kelpie0002 or from 0002.DAT.
    // It also appears in the X. name the neighbour will see.
    std::string xseq = longNames ? name.substr(std::string("D.kelpie").size()) : name.substr(0, 4);
    EXPECT_EQ(name, longNames ? "D.kelpie" + xseq : xseq + ".DAT");
    std::string sendData =
        "S " + dataFile + " D." + system + seq + " uucp - " + dataFile + " 0666\n";
    std::string sendExecute = "S " + name + " X.kelpie" + xseq + " uucp - " + name + " 0666\n";
    // Both send lines are searched as one string, so the line for the data file must come directly
    // before the line for its execute file.
    EXPECT_NE(commands.find(sendData + sendExecute), std::string::npos) << commands;
    // Starts after the newline found at c and drops the last character, the closing newline.
    // Should more lines follow the command, they would end up in rmailLine and fail the comparison
    // in the test.
    jobs.push_back({text.substr(c + 1, text.size() - c - 2), ReadFile(directory + "/" + dataFile)});
  }
  return jobs;
}

// The destination comes from the packet header and so holds for all messages in the packet.
struct Netmail {
  FidoAddress destination;
  std::vector<test::ReadMessage> messages;
};

// The packets in InMail by the subject of their first message.
std::map<std::string, Netmail> PacketsBySubject(const TempDir& site) {
  // The parts of a split mail share one packet and the first part keeps the plain subject, so the
  // mail's own subject is the key for split and unsplit mail alike.
  std::map<std::string, Netmail> packets;
  for (const std::string& name : ListFiles(site / "fido/inmail", "*.PKT")) {
    std::optional<test::ReadPacket> p =
        test::ParsePacketBytes(ReadFile(site / ("fido/inmail/" + name)));
    EXPECT_TRUE(p) << name;
    if (!p || p->messages.empty()) continue;
    const std::string& h = p->header;
    Netmail netmail;
    // Byte offsets into the type 2+ header: node at 2, net at 22, zone at 48 and point at 52. They
    // agree with the header that the golden test below writes out word by word.
    netmail.destination.zone = static_cast<std::int16_t>(test::WordAt(h, 48));
    netmail.destination.net = static_cast<std::int16_t>(test::WordAt(h, 22));
    netmail.destination.node = static_cast<std::int16_t>(test::WordAt(h, 2));
    netmail.destination.point = static_cast<std::int16_t>(test::WordAt(h, 52));
    netmail.messages = p->messages;
    // Checked before the assignment, because a second packet with the same subject would silently
    // replace the first and a mail delivered twice would go unnoticed.
    EXPECT_EQ(packets.count(p->messages[0].subject), 0u) << p->messages[0].subject;
    packets[p->messages[0].subject] = netmail;
  }
  return packets;
}

// Matches a whole Subject line, so one subject cannot match as part of another. The first match
// wins and the result is null if there is none. The pointer refers into the vector, which must
// outlive it and stay unchanged.
const OutgoingJob* FindJob(const std::vector<OutgoingJob>& jobs, const std::string& subject) {
  for (const OutgoingJob& job : jobs)
    if (job.data.find("\nSubject: " + subject + "\n") != std::string::npos) return &job;
  return nullptr;
}

// The parameter is true for long names and false for short names.
class MailRoad : public ::testing::TestWithParam<bool> {};

TEST_P(MailRoad, DeliversForwardsAndBounces) {
  const bool longNames = GetParam();
  TempDir site;
  WriteSite(site, longNames);
  const std::string alice = "alice@example.com";
  std::string splitBody;
  // Each line is 100 bytes: a two-digit number, a blank, 96 letters and a newline. Fifty lines
  // make 5000 bytes, which Split 2000 turns into three parts.
  for (int i = 0; i < 50; ++i)
    splitBody += Format("%02d ", i) + std::string(96, 'a' + i % 26) + "\n";

  // The recipients string serves both as the arguments of rmail and as the To line of the mail.
  struct Job {
    const char* recipients;
    const char* subject;
    std::string body;
  };
  // Subjects must be unique, since packets, queued jobs and the original mails are all looked up
  // by them. The cases cover a configured user, nodes and points by address or by name, refused
  // and unknown addresses, UUCP forwarding, and mail over each of the two size limits.
  const std::vector<Job> jobs = {
      {"joe@fido.example.org", "To joe", "Hello Joe.\n"},
      {"sam_jones@f1.n2.z3.fido.example.org", "To a node", "Hello Sam.\n"},
      {"pat@p5.f1.n2.z3.fido.example.org", "To a point", "Hello Pat.\n"},
      {"pat@p5.bbs.fido.example.org", "To a point of bbs", "Hello Pat at bbs.\n"},
      {"Mary.Ann@BBS.fido.example.org", "To bbs", "Hello Mary Ann.\n"},
      {"eve@f1.n2.z4.fido.example.org", "No access rule", "Hello Eve.\n"},
      {"someone@closed.fido.example.org", "Closed node", "Hello?\n"},
      {"nobody@fido.example.org", "Unknown user", "Hello nobody.\n"},
      {"bighub!carol", "To bighub", "Hello Carol.\n"},
      {"dave@example.com", "To the world", "Hello Dave.\n"},
      {"nobody joe", "Two recipients", "Hello both.\n"},
      {"ann", "Too big for ann", std::string(1500, 'x') + "\n"},
      {"joe", "Split for joe", splitBody},
  };
  std::map<std::string, std::string> mails;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // The exact text is kept so that forwarded data and quoted bounces can be compared with it
    // byte for byte.
    mails[jobs[i].subject] = Mail(alice, jobs[i].recipients, jobs[i].subject, jobs[i].body);
    QueueIncomingJob(site, longNames, static_cast<int>(i + 1), jobs[i].recipients,
                     mails[jobs[i].subject]);
  }

  RunKelpie(site.path(), {"-u"});
  const std::string log = ReadFile(site / "kelpie.log");

  // Every job is done: its execute and data files are gone, nothing is left
  // in Tempdir.
  for (const std::string& name : ListFiles(site / "spool/uunet")) {
    // The directory is not empty after the run: uunet is also the MailHost, so bounces and
    // forwarded mail are queued here. Their execute files have D. or .DAT names, so an X. or .XQT
    // name can only be an incoming job that was left over.
    EXPECT_NE(name.rfind("X.", 0), 0u) << name;
    EXPECT_EQ(name.find(".XQT"), std::string::npos) << name;
  }
  EXPECT_EQ(ListFiles(site / "temp"), std::vector<std::string>{});

  // Netmail.
  struct Delivered {
    const char* subject;
    const char* address;
    const char* toUser;
    // The number of messages expected in the one packet.
    std::size_t parts;
  };
  // The user names show the conversion: sam_jones becomes Sam Jones, Mary.Ann becomes Mary Ann,
  // while joe takes the name from his FidoUser line.
  const Delivered delivered[] = {
      {"To joe", "2:240/5.0", "Joe Smith", 1},
      {"To a node", "3:2/1.0", "Sam Jones", 1},
      {"To a point", "3:2/1.5", "Pat", 1},
      {"To a point of bbs", "2:240/7.5", "Pat", 1},
      {"To bbs", "2:240/7.0", "Mary Ann", 1},
      {"Two recipients", "2:240/5.0", "Joe Smith", 1},
      {"Split for joe", "2:240/5.0", "Joe Smith", 3},
  };
  std::map<std::string, Netmail> packets = PacketsBySubject(site);
  // Catches packets that are not in the table, such as one for a refused mail. Three of the
  // entries go to joe's address, so this also requires a packet per mail instead of one per
  // destination.
  EXPECT_EQ(packets.size(), std::size(delivered));
  for (const Delivered& d : delivered) {
    SCOPED_TRACE(d.subject);
    auto it = packets.find(d.subject);
    ASSERT_NE(it, packets.end());
    EXPECT_EQ(FormatFidoAddress(it->second.destination), d.address);
    ASSERT_EQ(it->second.messages.size(), d.parts);
    for (std::size_t part = 0; part < d.parts; ++part) {
      const test::ReadMessage& m = it->second.messages[part];
      EXPECT_EQ(m.toUser, d.toUser);
      EXPECT_EQ(m.fromUser, "Alice Example");
      // Later parts carry their number before the subject, as in "#2 Split for joe".
      EXPECT_EQ(m.subject,
                part == 0 ? std::string(d.subject) : Format("#%zu %s", part + 1, d.subject));
      EXPECT_NE(m.text.find("\x01REPLYADDR alice@example.com\r"), std::string::npos);
      if (d.parts > 1) {
        EXPECT_NE(m.text.find(Format(" %02zu/%02zu +++++++++++\r", part + 1, d.parts)),
                  std::string::npos);
      }
    }
    // The mail as it arrived, also after the bounce for the first of two
    // recipients.
    EXPECT_EQ(it->second.messages[0].text.find("MAILER-DAEMON"), std::string::npos);
  }
  EXPECT_NE(packets["Split for joe"].messages[2].text.find("49 xxxx"), std::string::npos);

  // Forwarded mail, unchanged.
  std::vector<OutgoingJob> bighub = OutgoingJobs(site, longNames, "bighub");
  ASSERT_EQ(bighub.size(), 1u);
  EXPECT_EQ(bighub[0].rmailLine, "C rmail bighub!carol");
  EXPECT_EQ(bighub[0].data, mails["To bighub"]);

  std::vector<OutgoingJob> uunet = OutgoingJobs(site, longNames, "uunet");
  const OutgoingJob* world = FindJob(uunet, "To the world");
  ASSERT_NE(world, nullptr);
  // An address that is neither in the FidoNet domain nor behind a configured neighbour goes to the
  // MailHost with its recipient unchanged.
  EXPECT_EQ(world->rmailLine, "C rmail dave@example.com");
  EXPECT_EQ(world->data, mails["To the world"]);

  // Bounces to the sender through the MailHost.
  struct Bounced {
    const char* subject;
    const char* detail;
    // Null for recipients that are merely unknown; the log is then not searched for an entry of
    // their own.
    const char* accessError;  // recipient in the ACCESS ERROR line, if any
  };
  // For two recipients the detail line quotes the whole list, 'nobody joe', although the mail did
  // reach joe.
  const Bounced bounced[] = {
      {"No access rule", "'eve@f1.n2.z4.fido.example.org'  (unrecoverable error)",
       "eve@f1.n2.z4.fido.example.org"},
      {"Closed node", "'someone@closed.fido.example.org'  (unrecoverable error)",
       "someone@closed.fido.example.org"},
      {"Unknown user", "'nobody@fido.example.org'  (not found in routing tables)", nullptr},
      {"Two recipients", "'nobody joe'  (not found in routing tables)", nullptr},
      {"Too big for ann", "'ann'  (unrecoverable error)", "ann"},
  };
  // The extra job is the forwarded mail "To the world". As FindJob stops at its first match, this
  // count is what reveals a bounce queued twice.
  EXPECT_EQ(uunet.size(), std::size(bounced) + 1);
  for (const Bounced& b : bounced) {
    SCOPED_TRACE(b.subject);
    const OutgoingJob* job = FindJob(uunet, b.subject);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->rmailLine, "C rmail alice@example.com");
    EXPECT_EQ(job->data.rfind("From kelpie  ", 0), 0u);
    EXPECT_NE(job->data.find("\nFrom: MAILER-DAEMON@kelpie.fido.example.org\nSubject: " +
                             std::string(b.subject) + "\nTo: alice@example.com\n"),
              std::string::npos);
    EXPECT_NE(job->data.find("\n" + std::string(b.detail) + "\n"), std::string::npos);
    const std::string quoteMarker = "\n   ----- Original message follows -----\n";
    std::size_t quote = job->data.find(quoteMarker);
    ASSERT_NE(quote, std::string::npos);
    std::string quoted = job->data.substr(quote + quoteMarker.size());
    const std::string truncation = "\n   ----- Truncating message -----\n\n";
    // The 1000 is the LimitedSize of WriteSite. Only the mail for ann is longer; the others must
    // be quoted in full.
    if (mails[b.subject].size() > 1000) {
      // Cut after the piece that took the bounce past LimitedSize.
      ASSERT_GT(quoted.size(), truncation.size());
      EXPECT_EQ(quoted.substr(quoted.size() - truncation.size()), truncation);
      // Once the truncation mark is removed, the remainder must be a true prefix of the mail: the
      // same bytes from the start, but fewer of them.
      quoted.resize(quoted.size() - truncation.size());
      EXPECT_EQ(mails[b.subject].rfind(quoted, 0), 0u);
      EXPECT_LT(quoted.size(), mails[b.subject].size());
    } else {
      EXPECT_EQ(quoted, mails[b.subject]);
    }
    if (b.accessError) {
      EXPECT_NE(
          log.find("rmail: ACCESS ERROR: " + std::string(b.accessError) + " - alice@example.com\n"),
          std::string::npos);
    }
  }
  // Unknown users are reported as not found in the routing tables and must not be logged as access
  // errors. The prefix covers both mails addressed to nobody.
  EXPECT_EQ(log.find("rmail: ACCESS ERROR: nobody"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothNamingSchemes, MailRoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LongNames") : std::string("ShortNames");
                         });

// A job whose bounce cannot be queued stays pending, whole, for the next
// run.
TEST(MailRoadFailure, JobStaysWhenTheBounceCannotBeQueued) {
  TempDir site;
  WriteSite(site, true);
  const std::string mail =
      Mail("alice@example.com", "nobody@fido.example.org", "Unknown user", "Hello.\n");
  QueueIncomingJob(site, true, 1, "nobody@fido.example.org", mail);
  // Without its temporary directory the gateway cannot open a file for the bounce, which the log
  // line checked below confirms. The recipient is unknown, so a bounce is the only possible
  // outcome for this mail.
  fs::remove_all(site / "temp");
  RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(ReadFile(site / "spool/uunet/D.uunetB0001"), mail);
  EXPECT_TRUE(test::Exists(site / "spool/uunet/X.uunetA0001"));
  EXPECT_NE(ReadFile(site / "kelpie.log").find("rmail: fail(open) "), std::string::npos);

  fs::create_directories(site / "temp");
  RunKelpie(site.path(), {"-u"});
  EXPECT_FALSE(test::Exists(site / "spool/uunet/X.uunetA0001"));
  std::vector<OutgoingJob> uunet = OutgoingJobs(site, true, "uunet");
  // Exactly one bounce after both runs means that the failed run queued nothing and the second one
  // did not repeat itself.
  ASSERT_EQ(uunet.size(), 1u);
  EXPECT_EQ(uunet[0].rmailLine, "C rmail alice@example.com");
}

// The mail road byte for byte: one rmail job for a FidoNet user gives one
// packet, every byte of it as the formats say, with the run's clock fixed;
// the job's files are gone and nothing else is written.
TEST(MailRoadGolden, AnRmailJobBecomesThisPacket) {
  TempDir site;
  WriteSite(site, true);
  const std::string mail =
      "From alice Mon Dec 21 09:00:00 2026 remote from uunet\n"
      "From: Alice Example <alice@example.com>\n"
      "To: joe@fido.example.org\n"
      "Subject: Golden\n"
      "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
      "Message-ID: <golden@example.com>\n"
      "X-Mailer: Example Mail 1.0\n"
      "\n"
      "Hello Joe.\n"
      "Second line.\n";
  QueueIncomingJob(site, true, 1, "joe", mail);
  // 22 Dec 2026 10:20:30 UTC
  test::RunResult run = RunKelpie(site.path(), {"-u"}, {"KELPIE_TEST_CLOCK=1797934830"});
  ASSERT_EQ(run.exitCode, 1) << run.err;

  auto word = [](int value) {
    // Low byte first: 2026 is 0x07ea and gives ea 07. The brace list keeps zero bytes, which a
    // conversion from a C string would cut off.
    return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
  };
  std::string expected;
  // Packet header, type 2+: from 2:240/99 to 2:240/5, made 22 Dec 2026
  // 10:20:30 (month 11), no password, capability word 0x0001, "XPKT".
  for (int value : {99, 5, 2026, 11, 22, 10, 20, 30, 0, 2, 240, 240}) expected += word(value);
  // Built by count so that the zero bytes are really in the string. The whole header comes to 58
  // bytes, and a field of the wrong width would shift everything after it.
  expected += std::string(2, '\0') + std::string(8, '\0');
  // The last word, 0x0100, is the capability word 0x0001 with its bytes swapped.
  for (int value : {2, 2, 0, 0x0100}) expected += word(value);
  expected += std::string(2, '\0');
  for (int value : {0x0001, 2, 2, 0, 0}) expected += word(value);
  expected += "XPKT";
  // The packed message: type 2, 2:240/99 to 2:240/5, no attributes, cost 0,
  // the mail's date, then the names and the subject.
  for (int value : {2, 99, 5, 240, 240, 0, 0}) expected += word(value);
  // The time comes from the mail's Date line, while the RFC.Convert line below shows the fixed
  // clock of the run. The text is 19 characters, and the zero byte makes 20; it is appended as a
  // char because one inside a literal would be lost.
  expected += std::string("21 Dec 26  09:00:00") + '\0';
  expected += std::string("Joe Smith") + '\0' + "Alice Example" + '\0' + "Golden" + '\0';
  // The tear line names the system version, so it is asked for at run time to let the test pass on
  // any machine.
  const OsVersion os = QueryOsVersion();
  // The serial number is the CRC-32 of the Message-ID without its angle brackets, padded to eight
  // hex digits.
  expected += Format("\x01MSGID: 2:240/99.0 %08x\r",
                     static_cast<unsigned>(Crc32String("golden@example.com")));
  expected += "\x01REPLYADDR alice@example.com\r";
  expected += "\x01REPLYTO 2:240/99.0 uucp\r";
  expected += "\x01RFC.Message-ID: golden@example.com\r";
  expected += "\x01RFC.X-Mailer: Example Mail 1.0\r";
  expected += "\x01RFC.Convert: Tue, 22 Dec 26 10:20:30\r";
  expected += "\r";
  // Only From and To are repeated at the head of the text; the subject and date are already in the
  // message's own fields.
  expected += "From: Alice Example <alice@example.com>\r";
  expected += "To:   joe@fido.example.org\r";
  expected += "\r";
  expected += "Hello Joe.\rSecond line.\r";
  expected += "\r" + Format("--- kelpie 0.32 (OS/2 %d.%d)", os.major, os.minor) + "\r";
  expected += std::string(" * Origin: ") + "\r";
  expected += '\0';
  expected += std::string(2, '\0');  // the packet terminator

  EXPECT_EQ(ListFiles(site / "fido/inmail"), std::vector<std::string>{"00000001.PKT"});
  const std::string packet = ReadFile(site / "fido/inmail/00000001.PKT");
  // The sizes are compared separately so that a missing or extra byte is easy to tell from a
  // changed one.
  EXPECT_EQ(packet.size(), expected.size());
  EXPECT_EQ(packet, expected);
  // With nothing to send, not even a command file may appear in the neighbour's directory.
  EXPECT_EQ(ListFiles(site / "spool/uunet"), std::vector<std::string>{});
  EXPECT_EQ(ListFiles(site / "temp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpie
