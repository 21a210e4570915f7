// The netmail road with the real kelpie binary: stored messages in the
// netmail directory (made by a real tosser, and written here) become UUCP
// rmail jobs for the mail host, and the messages are marked sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/text.h"
#include "fidonet_input/stored_message.h"
#include "platform/os_version.h"
#include "platform/spawn.h"
#include "support/netmail_test_support.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The trailing slash lets the tests append a bare file name such as 2.msg.
const std::string kFixtures = std::string(KELPIE_FIXTURES) + "/crashmail/netmail-dir/";

void WriteSite(const TempDir& site) {
  BuildSite(site,
            kSiteBase +
                "InMail ../fido/inmail\nNetmailDir ../fido/netmail\n"
                "Attachdir ../fido/attach\nEncoder ../bin/encode\nUseHPFS on\n"
                "MailHost uunet\nSystem uunet\nFidoAccess 2:240/13.* +T\n"
                "FidoAccess 2:240/*.* +A\n",
            "", {"temp", "spool/uunet", "fido/inmail", "fido/netmail", "fido/attach"}, {"encode"});
}

// The rmail jobs queued for uunet.
std::vector<QueuedJob> Jobs(const TempDir& site) { return QueuedJobs(site); }

// {V} and {V.} are placeholders that WithVersion fills before the comparison. The 10:20:30 in the
// From and Received lines is the test clock's time, while the Date line keeps another time, 1 Dec
// 10:00:00, so a mix-up of the two would show.
const std::string kMailOfTheToLine =
    "From joe.fido  Tue Dec 22 10:20:30 2026 remote from f5.n240.z2.fido.example.org\n"
    "Received: by kelpie.fido.example.org (kelpie-032-OS/2-{V}); Tue, 22 Dec 26 10:20:30 -0000\n"
    "Date: Tue, 01 Dec 26 10:00:00 -0000\n"
    "Message-ID: <0e9aa000@f5.n240.z2.fido.example.org>\n"
    "From: joe.fido@f5.n240.z2.fido.example.org (Joe Fido)\n"
    "Subject: Hello Internet\n"
    "To: john@example.com\n"
    "Reply-To: joe.fido@f5.n240.z2.fido.example.org\n"
    "X-Mailer: kelpie 0.32 (OS/2 {V.})\n"
    "\n"
    "Hi John,\n"
    "this netmail goes to the gateway with a To: line.\n"
    "\n"
    "Bye, Joe\n";

const std::string kMailToAnAddress =
    "From ann.fido  Tue Dec 22 10:20:30 2026 remote from f1.n240.z2.fido.example.org\n"
    "Received: by kelpie.fido.example.org (kelpie-032-OS/2-{V}); Tue, 22 Dec 26 10:20:30 -0000\n"
    "Date: Tue, 01 Dec 26 10:00:00 -0000\n"
    "Message-ID: <edfb7443@f1.n240.z2.fido.example.org>\n"
    "From: ann.fido@f1.n240.z2.fido.example.org (Ann Fido)\n"
    "Subject: Direct user@host netmail\n"
    "To: ann@example.org\n"
    "Reply-To: ann.fido@f1.n240.z2.fido.example.org\n"
    "X-Mailer: kelpie 0.32 (OS/2 {V.})\n"
    "\n"
    "Netmail whose to-user name is an RFC address.\n";

// The identification texts carry the host's version numbers.
std::string WithVersion(std::string text, const std::string& mail) {
  // The versions are taken from the mail under test, so the comparison accepts whatever numbers
  // the host has: with OS/2-245 and OS/2 2.45 in the mail, {V} becomes 245 and {V.} becomes 2.45.
  // If a text is not found, "?" is put in and the comparison fails. Both placeholders must be in
  // the text, since replace throws when find returns npos.
  std::smatch m;
  std::regex_search(mail, m, std::regex("kelpie-032-OS/2-(\\d+)"));
  std::string digits = m.size() > 1 ? m[1].str() : "?";
  std::regex_search(mail, m, std::regex("X-Mailer: kelpie 0.32 \\(OS/2 (\\d+\\.\\d+)\\)"));
  std::string dotted = m.size() > 1 ? m[1].str() : "?";
  // This search cannot hit {V.} by mistake, because there a dot and not a brace follows the V.
  text.replace(text.find("{V}"), 3, digits);
  text.replace(text.find("{V.}"), 4, dotted);
  return text;
}

TEST(NetmailRoad, StoredMessagesBecomeRmailJobsAndAreMarkedSent) {
  TempDir site;
  WriteSite(site);
  const std::string netmail = site / "fido/netmail/";
  const std::string toLine = ReadFile(kFixtures + "2.msg");
  const std::string toAddress = ReadFile(kFixtures + "3.msg");
  Netmail person;
  // A person's name is no mail address and the text has no To: line, so this message must stay as
  // it is.
  person.to = "Joe Smith";
  person.text = "Hi Joe\r";
  const std::string forPerson = Bytes(person);
  WriteFile(netmail + "1.msg", forPerson);
  WriteFile(netmail + "2.msg", toLine);
  // The upper case extension checks that the netmail directory is searched without regard to case,
  // even where the file system tells the two apart.
  WriteFile(netmail + "3.MSG", toAddress);

  // 22 Dec 2026 10:20:30 UTC
  test::RunResult run = RunKelpie(site.path(), {"-n", "-x2"}, {"KELPIE_TEST_CLOCK=1797934830"});
  EXPECT_EQ(run.exitCode, 0) << run.err;

  std::vector<QueuedJob> jobs = Jobs(site);
  // An ASSERT, because the lines below index jobs[0] and jobs[1] and must not run on a shorter
  // list.
  ASSERT_EQ(jobs.size(), 2u) << run.err;
  // The rmail command carries two recipients, but the expected mail text names john alone. The
  // second one is visible in the command and nowhere in the mail.
  EXPECT_EQ(jobs[0].command, "C rmail john@example.com ann@example.com");
  EXPECT_EQ(jobs[0].data, WithVersion(kMailOfTheToLine, jobs[0].data));
  EXPECT_EQ(jobs[1].command, "C rmail ann@example.org");
  EXPECT_EQ(jobs[1].data, WithVersion(kMailToAnAddress, jobs[1].data));

  // Taken messages: Sent set, everything else byte for byte as it was.
  for (const auto& [name, before] : {std::pair{"2.msg", toLine}, std::pair{"3.MSG", toAddress}}) {
    std::string after = ReadFile(netmail + name);
    // 0x0008 is the Sent bit. It is added to the old attribute with an or, so 0x0001 would become
    // 0x0009 and the other bits must survive.
    EXPECT_EQ(AttributeOf(after), AttributeOf(before) | 0x0008) << name;
    // Bytes 186 and 187 hold the attribute word of a stored message. With the old values put back,
    // the comparison of the whole file shows that no other byte changed.
    after[186] = before[186];
    after[187] = before[187];
    EXPECT_EQ(after, before) << name;
  }
  EXPECT_EQ(ReadFile(netmail + "1.msg"), forPerson);
  EXPECT_EQ(run.err.find("Joe Smith"), std::string::npos) << run.err;
  EXPECT_EQ(ListFiles(site / "temp", "mail*"), std::vector<std::string>{});
  EXPECT_NE(run.err.find("fido: Joe Fido (2:240/5.0) -> john@example.com"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("fido: ../fido/netmail/2.msg (Sent)"), std::string::npos) << run.err;

  // A second run finds nothing waiting.
  std::vector<std::string> spool = ListFiles(site / "spool/uunet");
  // No fixed clock is needed here, since just file names and log lines are compared. The exit code
  // is 1 because the run found nothing to do, unlike the 0 of the first run.
  run = RunKelpie(site.path(), {"-n", "-x2"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(ListFiles(site / "spool/uunet"), spool);
  EXPECT_EQ(run.err.find("fido: Joe Fido"), std::string::npos) << run.err;
}

TEST(NetmailRoad, AFailedQueueingLeavesTheMessageForTheNextRun) {
  TempDir site;
  WriteSite(site);
  // WriteSite made this directory. Without it the job cannot be queued, which is the failure
  // wanted here.
  fs::remove_all(site / "spool/uunet");
  const std::string message = ReadFile(kFixtures + "3.msg");
  WriteFile(site / "fido/netmail/3.msg", message);

  test::RunResult run = RunKelpie(site.path(), {"-n"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The message must be unchanged to the byte: a Sent bit set before the job is queued would make
  // the next run pass it over, and the mail would be lost.
  EXPECT_EQ(ReadFile(site / "fido/netmail/3.msg"), message);

  fs::create_directories(site / "spool/uunet");
  run = RunKelpie(site.path(), {"-n"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Exactly one job: the failed run must leave nothing behind that would send the mail twice.
  EXPECT_EQ(Jobs(site).size(), 1u);
  EXPECT_EQ(AttributeOf(ReadFile(site / "fido/netmail/3.msg")), 0x0009);
}

TEST(NetmailRoad, SenderWithoutAccessGetsItBack) {
  TempDir site;
  WriteSite(site);
  Netmail barred;
  barred.from = "Bad Guy";
  // Node 13 falls under the FidoAccess line of its own in WriteSite; the log below shows the
  // sender as 2:240/13.0.
  barred.node = 13;
  barred.text = "To: john@example.com\rHello\r";
  WriteFile(site / "fido/netmail/1.msg", Bytes(barred));

  test::RunResult run = RunKelpie(site.path(), {"-n", "-x2"});
  EXPECT_NE(run.err.find("fido: ACCESS ERROR: Bad Guy 2:240/13.0 - john@example.com"),
            std::string::npos)
      << run.err;
  // Nothing goes to the Internet; the report goes back to the sender as
  // netmail, and the message is done.
  EXPECT_EQ(Jobs(site).size(), 0u);
  std::vector<std::string> packets = ListFiles(site / "fido/inmail", "*.PKT");
  ASSERT_EQ(packets.size(), 1u) << run.err;
  // The length 8 takes the NUL into the search string, so the name must end there as a packet
  // field does. Without the length the string would stop before the NUL.
  EXPECT_NE(ReadFile(site / ("fido/inmail/" + packets[0])).find(std::string("Bad Guy\0", 8)),
            std::string::npos);
  // The refused message is marked Sent too (0x0001 | 0x0008), or each later run would report it to
  // the sender again.
  EXPECT_EQ(AttributeOf(ReadFile(site / "fido/netmail/1.msg")), 0x0009);
  EXPECT_EQ(ListFiles(site / "temp"), std::vector<std::string>{});
}

TEST(NetmailRoad, LineFeedsNeverReachTheRmailCommand) {
  TempDir site;
  WriteSite(site);
  Netmail toLine;
  // A carriage return ends a line in FidoNet text, so the line feed is still inside the To: line.
  // Copied as it stands, it would start a second C line in the execute file.
  toLine.text = "To: john@example.com\nC rmail evil@example.com\rHello\r";
  Netmail ccLine;
  ccLine.text = "To: john@example.com\rCc: ann@example.com\nC rmail evil@example.com\rHello\r";
  WriteFile(site / "fido/netmail/1.msg", Bytes(toLine));
  WriteFile(site / "fido/netmail/2.msg", Bytes(ccLine));

  test::RunResult run = RunKelpie(site.path(), {"-n", "-x2"});
  // The To: line is no address: that netmail goes back to its sender on
  // the FidoNet side. A line feed ends the Cc line: what follows it is
  // dropped, and the mail goes to its recipient and the Cc address.
  std::vector<QueuedJob> jobs = Jobs(site);
  ASSERT_EQ(jobs.size(), 1u) << run.err;
  // The whole command is compared, so anything carried over from behind the line feed would make
  // this fail.
  EXPECT_EQ(jobs[0].command, "C rmail john@example.com ann@example.com");
  EXPECT_EQ(ListFiles(site / "fido/inmail", "*.PKT").size(), 1u) << run.err;
  // The log shows the line feed as the four characters \x0a, so the dropped text cannot break the
  // log line in two.
  EXPECT_NE(run.err.find("fido: Cc \\x0aC rmail evil@example.com dropped: not an address"),
            std::string::npos)
      << run.err;
}

TEST(NetmailRoad, AttachedFileIsEncodedAndRemoved) {
  TempDir site;
  WriteSite(site);
  // Control bytes and 0xff show that the file is carried as binary. The space after \xff is
  // needed: a b right behind it would be read as another hex digit.
  const std::string content = "line one\nline two\n\x01\x02\xff binary too\n";
  WriteFile(site / "fido/attach/report.txt", content);
  Netmail m;
  // The directory is one of the sender's system. The file is found by its last part, report.txt,
  // in Attachdir.
  m.subject = "C:\\OUTBOUND\\report.txt";
  // 0x0010 marks a file attach and is joined here with 0x0001.
  m.attribute = 0x0011;
  m.text = "To: john@example.com\rThe report.\r";
  WriteFile(site / "fido/netmail/1.msg", Bytes(m));

  test::RunResult run = RunKelpie(site.path(), {"-n", "-x2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<QueuedJob> jobs = Jobs(site);
  ASSERT_EQ(jobs.size(), 1u) << run.err;
  const std::string& mail = jobs[0].data;
  // The text stops after "begin " because the file mode that follows is left open; the next check
  // looks for the name at the end of that line.
  const std::string announcement =
      "\nThe report.\n -- File ../fido/attach/report.txt Attached to mail follows.\n\nbegin ";
  EXPECT_NE(mail.find(announcement), std::string::npos) << mail;
  EXPECT_NE(mail.find(" report.txt\n"), std::string::npos) << mail;
  EXPECT_NE(run.err.find("fido: removed ../fido/attach/report.txt"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(site / "fido/attach/report.txt"));
  EXPECT_FALSE(Exists(site / "temp/FileAtt.UUE"));

  // The real decoder gives the file back from the queued mail.
  WriteFile(site / "decoded/mail", mail);
  ASSERT_EQ(
      RunProgram("uudecode -o " + (site / "decoded/report.txt") + " " + (site / "decoded/mail")),
      0);
  EXPECT_EQ(ReadFile(site / "decoded/report.txt"), content);
}

TEST(NetmailRoad, OnlyALocalMessageNamesAFullPath) {
  TempDir site;
  WriteSite(site);
  // The file lies in the site's root, outside Attachdir, so it can be reached by its full path but
  // not by its name in Attachdir.
  const std::string secret = site / "secret.txt";
  WriteFile(secret, "not for the network\n");
  Netmail remote;
  remote.subject = secret;
  remote.attribute = 0x0011;
  remote.text = "To: john@example.com\rRemote.\r";
  Netmail local = remote;
  // 0x0111 is the remote message's 0x0011 with the Local bit 0x0100 added. Subject and addresses
  // are copied, so this bit alone decides how the path is treated.
  local.attribute = 0x0111;
  local.text = "To: john@example.com\rLocal.\r";
  WriteFile(site / "fido/netmail/1.msg", Bytes(remote));
  WriteFile(site / "fido/netmail/2.msg", Bytes(local));

  test::RunResult run = RunKelpie(site.path(), {"-n", "-x2"});
  std::vector<QueuedJob> jobs = Jobs(site);
  // Two jobs, because a file that cannot be opened does not hold back the mail: the remote text
  // still goes out, without an attachment.
  ASSERT_EQ(jobs.size(), 2u) << run.err;
  // The remote message's subject is looked up in Attachdir only.
  EXPECT_NE(run.err.find("fido: fail(open) fileattach ../fido/attach/secret.txt"),
            std::string::npos)
      << run.err;
  EXPECT_NE(jobs[0].data.find("\nRemote.\n"), std::string::npos);
  EXPECT_EQ(jobs[0].data.find("Attached to mail follows"), std::string::npos) << jobs[0].data;
  // The message made on this system may name it; such a file stays.
  EXPECT_NE(jobs[1].data.find(" -- File " + secret + " Attached to mail follows.\n\nbegin "),
            std::string::npos)
      << jobs[1].data;
  EXPECT_TRUE(Exists(secret));
}

TEST(NetmailRoad, ExampleSiteGatesItsNetmail) {
  TempDir site;
  // The run changes spool, netmail and attach files, so it works on a copy and leaves the source
  // tree alone.
  fs::copy(std::string(KELPIE_SOURCE_DIR) + "/examples/site", site.path(),
           fs::copy_options::recursive);
  const std::string netmail = site / "fido/netmail/";
  const std::string forPerson = ReadFile(netmail + "1.msg");
  // The example site may hold jobs already, so the new ones are counted as a difference. Each job
  // has one D.kelpie file, its execute file.
  std::vector<std::string> before = ListFiles(site / "spool/uunet", "D.kelpie*");

  test::RunResult run = RunKelpie(site.path(), {"-n", "-x1"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> after = ListFiles(site / "spool/uunet", "D.kelpie*");
  // Joe's netmail with its attach, and Ivan's in CP866 (a UTF-8 mail).
  ASSERT_EQ(after.size(), before.size() + 2) << run.err;
  bool found = false;
  bool russian = false;
  for (const QueuedJob& job : Jobs(site)) {
    // Jobs for other recipients are skipped. The two wanted ones share this command and are told
    // apart by the charset header.
    if (job.command != "C rmail someone@example.com") continue;
    if (job.data.find("\nContent-Type: text/plain; charset=utf-8\n") != std::string::npos) {
      russian = true;
      EXPECT_NE(job.data.find("\n\nПривет! Настроение Нормальное, Новый год скоро.\n"),
                std::string::npos)
          << job.data;
      continue;
    }
    found = true;
    EXPECT_NE(job.data.find("\nFrom: joe@fido.example.org (Joe Smith)\n"), std::string::npos)
        << job.data;
    EXPECT_NE(
        job.data.find(" -- File ../fido/attach/hello.txt Attached to mail follows.\n\nbegin "),
        std::string::npos)
        << job.data;
  }
  EXPECT_TRUE(found) << run.err;
  EXPECT_TRUE(russian) << run.err;
  // The mask limits the check to the Sent bit, whatever other bits the example message has.
  EXPECT_EQ(AttributeOf(ReadFile(netmail + "2.msg")) & 0x0008, 0x0008);
  EXPECT_EQ(ReadFile(netmail + "1.msg"), forPerson);
  EXPECT_FALSE(Exists(site / "fido/attach/hello.txt"));
}

// The netmail road byte for byte: a stored netmail to the gateway becomes
// one rmail job for the mail host, its data file, its execute file and its
// two send lines exactly as the formats say, with the run's clock fixed.
TEST(NetmailRoadGolden, AStoredNetmailBecomesThisJob) {
  TempDir site;
  WriteSite(site);
  Netmail m;
  m.subject = "Golden";
  m.text = "To: john@example.com\rHi John,\rBye, Joe\r";
  WriteFile(site / "fido/netmail/1.msg", Bytes(m));
  // 22 Dec 2026 10:20:30 UTC
  test::RunResult run = RunKelpie(site.path(), {"-n"}, {"KELPIE_TEST_CLOCK=1797934830"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // Here the version is asked of the host and not read from the mail as in WithVersion, so a wrong
  // version in the mail fails this test.
  const OsVersion os = QueryOsVersion();
  const std::string mail =
      "From joe.fido  Tue Dec 22 10:20:30 2026 remote from f5.n240.z2.fido.example.org\n" +
      Format(
          "Received: by kelpie.fido.example.org (kelpie-032-OS/2-%d%d); Tue, 22 Dec 26 10:20:30 "
          "-0000\n",
          os.major, os.minor) +
      "Date: Tue, 01 Dec 26 10:00:00 -0000\n" +
      Format("Message-ID: <%x@f5.n240.z2.fido.example.org>\n",
             static_cast<unsigned>(Crc32String("Golden"))) +
      "From: joe.fido@f5.n240.z2.fido.example.org (Joe Fido)\n"
      "Subject: Golden\n"
      "To: john@example.com\n"
      "Reply-To: joe.fido@f5.n240.z2.fido.example.org\n" +
      Format("X-Mailer: kelpie 0.32 (OS/2 %d.%d)\n", os.major, os.minor) +
      "\n"
      "Hi John,\n"
      "Bye, Joe\n";
  const std::string uunet = site / "spool/uunet/";
  // The listing must match as a whole, so a stray file in the spool fails the test. The data file
  // takes number 0002 and the execute file 0003.
  EXPECT_EQ(ListFiles(uunet), (std::vector<std::string>{"C.uunet", "D.kelpie0003", "D.uunet0002"}));
  EXPECT_EQ(ReadFile(uunet + "D.uunet0002"), mail);
  EXPECT_EQ(ReadFile(uunet + "D.kelpie0003"),
            "U uucp kelpie\nF D.uunet0002\nI D.uunet0002\nC rmail john@example.com\n");
  // The mail is sent first and the execute file after it. The latter arrives under an X. name,
  // which makes it a job on the mail host.
  EXPECT_EQ(ReadFile(uunet + "C.uunet"),
            "S D.uunet0002 D.uunet0002 uucp - D.uunet0002 0666\n"
            "S D.kelpie0003 X.kelpie0003 uucp - D.kelpie0003 0666\n");
  EXPECT_EQ(AttributeOf(ReadFile(site / "fido/netmail/1.msg")), 0x0009);
  EXPECT_EQ(ListFiles(site / "temp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpie
