// Hostile senders through the real kelpie binary: nothing a mail, a
// netmail or a neighbour's job holds steers the gateway, a neighbour or the
// FidoNet side. One table per road, each row naming the input and what must
// (not) come out in the files written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/netmail_test_support.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The FidoUser line gives joe a FidoNet address, so rmail for joe ends as a netmail in
// fido/inmail. The text in extra goes behind the common settings, which lets a test add a line
// such as Encoder or repeat a keyword with no value after it.
void WriteSite(const TempDir& site, const std::string& extra = "") {
  BuildSite(
      site,
      kSiteBase + kSiteFido +
          "Attachdir ../fido/attach\nUseHPFS on\nMailHost uunet\nSystem uunet\n"
          "FidoUser joe Joe_Smith 2:240/5\nFidoAccess 2:240/13.* +T\n"
          "FidoAccess 2:240/*.* +A\n" +
          extra,
      "",
      {"temp", "spool/uunet", "fido/inmail", "fido/innews", "fido/netmail", "fido/attach", "bin"});
}

// The execute permission has to be set by hand, since a newly written file does not get it. A
// second call with the same path replaces the script, which is how the encoder test turns a
// failing program into a working one.
void WriteProgram(const std::string& path, const std::string& script) {
  WriteFile(path, "#!/bin/sh\n" + script + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The extra headers go between the envelope line and From:, joined as they are, so each must bring
// its own line end. The Message-ID is the same in all mails made here.
std::string Mail(const std::string& from, const std::string& body,
                 const std::string& headers = "") {
  return "From x Mon Dec 21 09:00:00 2026 remote from uunet\n" + headers + "From: " + from +
         "\nTo: someone\nSubject: hello\nDate: Mon, 21 Dec 2026 09:00:00 +0000\nMessage-ID: "
         "<1@example.com>\n\n" +
         body;
}

// Returns the whole list of queued command lines, so comparing it with the expected list catches
// an extra job as well as a missing one.
std::vector<std::string> RmailLines(const TempDir& site) {
  std::vector<std::string> lines;
  for (const QueuedJob& job : QueuedJobs(site)) lines.push_back(job.command);
  return lines;
}

// Gathers the netmail of all packets in fido/inmail. A packet that can't be parsed fails the test
// but is then skipped, so the remaining ones are still read.
std::vector<test::ReadMessage> PacketMessages(const TempDir& site) {
  std::vector<test::ReadMessage> messages;
  for (const std::string& name : ListFiles(site / "fido/inmail", "*.PKT")) {
    std::optional<test::ReadPacket> packet =
        test::ParsePacketBytes(ReadFile(site / ("fido/inmail/" + name)));
    EXPECT_TRUE(packet) << name;
    if (packet) messages.insert(messages.end(), packet->messages.begin(), packet->messages.end());
  }
  return messages;
}

// Empty when every FidoNet control line of the text is the gateway's own:
// its kludges, and one tear line and one origin line at the end.
std::string ForeignControlLines(const std::string& text) {
  // These prefixes are compared with what follows the \x01 byte. INTL and FLAGS are not among
  // them, so such a kludge from a mail body counts as foreign.
  static const char* const kOwnKludges[] = {
      "MSGID: ", "REPLYADDR ",       "REPLYTO ",       "TOPT ",        "FMPT ",
      "SPLIT: ", "RFC.Message-ID: ", "RFC.X-Mailer: ", "RFC.Convert: "};
  std::vector<std::string> lines;
  std::size_t start = 0;
  // FidoNet text ends its lines with CR. Text after the final CR is not taken as a line, so the
  // positions worked out below refer to CR-ended lines.
  for (std::size_t cr; (cr = text.find('\r', start)) != std::string::npos; start = cr + 1)
    lines.push_back(text.substr(start, cr - start));
  std::string foreign;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Adding to i instead of subtracting from size() keeps the unsigned arithmetic from wrapping
    // when there is a single line. With three lines, index 1 is beforeLast and index 2 is last.
    bool last = i + 1 == lines.size(), beforeLast = i + 2 == lines.size();
    bool control = false, own = false;
    if (!line.empty() && line[0] == '\x01') {
      control = true;
      for (const char* kludge : kOwnKludges)
        own = own || line.compare(1, std::string(kludge).size(), kludge) == 0;
    } else if (StartsWithNoCase(line, "SEEN-BY:") || StartsWithNoCase(line, "AREA:")) {
      // own stays false in this branch: a SEEN-BY or AREA line is foreign wherever it stands in
      // the text.
      control = true;
    } else if (line.starts_with("---") && (line.size() == 3 || line[3] != '-')) {
      // A tear line is three dashes alone or three dashes followed by something other than a
      // fourth. "---" and "--- Forged 1.0" count, while a rule of dashes such as "-----" is plain
      // text.
      control = true;
      // Both the place and the wording must fit: a tear line further up is foreign even if it
      // copies the gateway's wording.
      own = beforeLast && line.starts_with("--- kelpie 0.32 (OS/2 ");
    } else if (StartsWithNoCase(line, " * Origin:")) {
      control = true;
      // The origin line is accepted by its place alone, as the last line; its wording is not
      // compared.
      own = last;
    }
    // Collecting the lines in brackets, rather than returning a bool, makes a failed comparison
    // with "" print the offending lines.
    if (control && !own) foreign += "[" + line + "]";
  }
  return foreign;
}

// LF is let through because it separates log lines; other bytes below 32, among them TAB, CR and
// ESC, and DEL (127) make the result false.
bool NoRawControlBytes(const std::string& log) {
  return std::none_of(log.begin(), log.end(), [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative and so pass as smaller than 32;
    // the cast prevents that.
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\n') || u == 127;
  });
}

// The \x01 before FLAGS is a literal of its own because a hex escape takes in all hex digits that
// follow, and F is one. Near the end a bare CR inside a mail line puts a second INTL at the start
// of a FidoNet line.
const std::string kKludgeBody =
    "\x01INTL 2:240/13 2:240/99\n"
    "\x01TOPT 7\n"
    "\x01"
    "FLAGS DIR IMM\n"
    "SEEN-BY: 240/13 99\n"
    "AREA:NET.EVIL\n"
    "--- Forged 1.0\n"
    "---\n"
    " * Origin: Somewhere else (2:240/13)\n"
    "text\r\x01INTL 2:240/13 2:240/99\n"
    "last line\n";

// The UUCP mail road: rmail jobs from uunet.
TEST(HostileSenders, RmailRoad) {
  // 29 hops is the highest count that still gets delivered. The loop row puts one more line in
  // front of these to reach 30, so the two rows mark both sides of the limit.
  std::string received29;
  for (int i = 0; i < 29; ++i)
    received29 += "Received: by hop" + std::to_string(i) + ".example.com; today\n";
  // packets and rmail are complete expectations, so an empty list means that nothing may be queued
  // for uunet. The entries of logged are substrings to be found in the error output.
  struct Case {
    const char* name;
    std::string recipients;
    std::string mail;
    std::size_t packets;              // netmail messages for joe
    std::vector<std::string> rmail;   // rmail lines queued for uunet
    std::vector<std::string> logged;  // texts in the log
    bool setAside = false;            // else the job is done and removed
  };
  const std::string alice = "Alice <alice@example.com>";
  // The command line of the report sent back to Alice. The loop below also uses it to pick out the
  // jobs whose text must give the reason.
  const std::string bounce = "C rmail alice@example.com";
  // Refused recipients bring a bounce to the sender, and a good one beside them is still served:
  // "joe -oQ/tmp/x@uunet" gives one netmail and one bounce. Mail for an unknown user from
  // MAILER-DAEMON or with an empty return path gives neither. The 40,000-byte recipient is passed
  // on whole, but the log shows 200 of its characters and "...".
  const std::vector<Case> cases = {
      {"kludge, SEEN-BY, AREA, tear and origin lines in the body",
       "joe",
       Mail(alice, kKludgeBody),
       1,
       {},
       {}},
      {"an option as recipient",
       "-oQ/tmp/x@uunet",
       Mail(alice, "hi\n"),
       0,
       {bounce},
       {"rmail: recipient is not an address: -oq/tmp/x@uunet - alice@example.com"}},
      {"a semicolon in a recipient",
       "a;id@uunet",
       Mail(alice, "hi\n"),
       0,
       {bounce},
       {"rmail: recipient is not an address: a;id@uunet"}},
      {"backquotes in a recipient",
       "`id`@uunet",
       Mail(alice, "hi\n"),
       0,
       {bounce},
       {"rmail: recipient is not an address: `id`@uunet"}},
      {"a good and a bad recipient", "joe -oQ/tmp/x@uunet", Mail(alice, "hi\n"), 1, {bounce}, {}},
      {"terminal escapes in a recipient",
       "x\x1b]0;owned\x07@uunet",
       Mail(alice, "hi\n"),
       0,
       {bounce},
       {"rmail: recipient is not an address: x\\x1b]0;owned\\x07@uunet"}},
      {"30 Received lines",
       "joe",
       Mail(alice, "hi\n", "Received: by hop29.example.com; today\n" + received29),
       0,
       {},
       {"has 30 Received: lines, set aside as a loop"},
       true},
      {"29 Received lines", "joe", Mail(alice, "hi\n", received29), 1, {}, {}},
      {"a delivery report to an unknown user",
       "nobody",
       Mail("MAILER-DAEMON@uunet.example.com", "returned\n"),
       0,
       {},
       {"rmail: mail for nobody from <MAILER-DAEMON@uunet.example.com> dropped"}},
      {"a mail with an empty return path",
       "nobody",
       Mail(alice, "hi\n", "Return-Path: <>\n"),
       0,
       {},
       {"rmail: mail for nobody from <alice@example.com> dropped"}},
      {"a recipient of 40,000 bytes",
       std::string(40000, 'y') + "@uunet",
       Mail(alice, "hi\n"),
       0,
       {"C rmail " + std::string(40000, 'y') + "@uunet"},
       {"uuxqt: (exec) rmail " + std::string(200, 'y') + "... for uunet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site);
    // Job number 1 becomes X.uunetA0001, the name the checks at the end of the loop look for.
    QueueRmailJob(site, 1, c.recipients, c.mail);
    // A file the machine already has under the option's path is no sign of the run.
    const bool optionPathWasThere = Exists("/tmp/x");
    test::RunResult run = RunKelpie(site.path(), {"-u", "-x2"});
    // Exit code 1 is expected on each row, whether the mail was delivered, bounced, dropped or set
    // aside.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<test::ReadMessage> messages = PacketMessages(site);
    EXPECT_EQ(messages.size(), c.packets) << run.err;
    // On rows that expect no netmail this loop has nothing to check; the size comparison above
    // covers those.
    for (const test::ReadMessage& m : messages)
      EXPECT_EQ(ForeignControlLines(m.text), "") << m.text;
    std::vector<QueuedJob> jobs = QueuedJobs(site);
    EXPECT_EQ(RmailLines(site), c.rmail) << run.err;
    for (const QueuedJob& job : jobs) {
      // A recipient refused for its form is reported to the sender with the same words as one
      // without a route.
      if (job.command == bounce) {
        EXPECT_NE(job.data.find("(not found in routing tables)"), std::string::npos);
      }
    }
    for (const std::string& text : c.logged)
      EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
    EXPECT_TRUE(NoRawControlBytes(run.err)) << run.err;
    // Measures each log line that ends in LF. The row with the 40,000-byte recipient would exceed
    // the limit if the name were logged in full.
    for (std::size_t start = 0, lf; (lf = run.err.find('\n', start)) != std::string::npos;
         start = lf + 1)
      EXPECT_LT(lf - start, 1000u) << run.err.substr(start, 300);
    EXPECT_TRUE(NoRawControlBytes(ReadFile(site / "kelpie.log")));
    // A job set aside is renamed with a B in front, a finished one is removed. In both cases the
    // X. name must be gone, as the next check demands, or a later run could take the job up again.
    EXPECT_EQ(Exists(site / "spool/uunet/BX.uunetA0001"), c.setAside);
    EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetA0001"));
    // /tmp/x lies outside the temporary site and is shared with the rest of the machine, so its
    // presence counts only if it was absent before the run.
    if (!optionPathWasThere) {
      EXPECT_FALSE(Exists("/tmp/x"));
    }
  }
}

// The control lines of a mail body reach FidoNet in their visible form.
TEST(HostileSenders, ControlLinesOfAMailBodyComeOutNeutralised) {
  TempDir site;
  WriteSite(site);
  QueueRmailJob(site, 1, "joe", Mail("alice@example.com", kKludgeBody));
  test::RunResult run = RunKelpie(site.path(), {"-u"});
  std::vector<test::ReadMessage> messages = PacketMessages(site);
  ASSERT_EQ(messages.size(), 1u) << run.err;
  const std::string& text = messages[0].text;
  // The leading \x01 of the first body line comes out as @, which marks where the body starts.
  // What the gateway put in front of it is left out of the comparison.
  std::size_t body = text.find("@INTL");
  ASSERT_NE(body, std::string::npos) << text;
  // One character per control line changes, so the lines keep their length: \x01 becomes @,
  // "SEEN-BY:" becomes "SEEN+BY:" and "---" becomes "-+-". The end of the expected text is copied
  // from the actual one after the 22 characters of the tear line's fixed start, so what follows
  // them is not checked here.
  EXPECT_EQ(text.substr(body),
            "@INTL 2:240/13 2:240/99\r"
            "@TOPT 7\r"
            "@FLAGS DIR IMM\r"
            "SEEN+BY: 240/13 99\r"
            "AREA+NET.EVIL\r"
            "-+- Forged 1.0\r"
            "-+-\r"
            " + Origin: Somewhere else (2:240/13)\r"
            "text\r@INTL 2:240/13 2:240/99\r"
            "last line\r"
            "\r--- kelpie 0.32 (OS/2 " +
                text.substr(text.find("--- kelpie 0.32 (OS/2 ") + 22));
  EXPECT_EQ(ForeignControlLines(text), "");
}

// A bounce of a bounce never grows into a loop: the gateway's delivery
// report, handed back by uunet to an unknown user three times, is dropped
// each time and nothing more goes out.
TEST(HostileSenders, ADeliveryReportHandedBackThreeTimesIsDropped) {
  TempDir site;
  WriteSite(site);
  QueueRmailJob(site, 1, "nobody", Mail("alice@example.com", "hi\n"));
  (void)RunKelpie(site.path(), {"-u"});
  // The unknown user leads to exactly one job, the report to Alice. Its data is the mail handed
  // back in the turns below.
  std::vector<QueuedJob> first = QueuedJobs(site);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_NE(first[0].data.find("From: MAILER-DAEMON@kelpie.fido.example.org\n"), std::string::npos);
  // The list taken here is the baseline: the files of this first report stay in the queue during
  // the later turns.
  const std::vector<std::string> filesAfterFirst = ListFiles(site / "spool/uunet");
  // turn doubles as the job number, so the three returned reports arrive as jobs 2, 3 and 4.
  for (int turn = 2; turn <= 4; ++turn) {
    SCOPED_TRACE(turn);
    QueueRmailJob(site, turn, "nobody", first[0].data);
    test::RunResult run = RunKelpie(site.path(), {"-u"});
    EXPECT_NE(
        run.err.find("rmail: mail for nobody from <MAILER-DAEMON@kelpie.fido.example.org> dropped"),
        std::string::npos)
        << run.err;
    // Incoming jobs lie in this same directory, so equal lists show both that the returned report
    // was consumed and that no new one was queued.
    EXPECT_EQ(ListFiles(site / "spool/uunet"), filesAfterFirst);
    EXPECT_TRUE(PacketMessages(site).empty());
  }
}

// The netmail road: stored messages in NetmailDir.
TEST(HostileSenders, NetmailRoad) {
  // A row expects either mail for uunet or a netmail back to the sender; the unused side is an
  // empty list or 0, which is checked too.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rmail;   // rmail lines queued for uunet
    std::size_t bounces;              // netmail bounced back to the sender
    std::vector<std::string> logged;  // texts in the log
  };
  const std::string longLine(40000, 'x');
  // A bad To: sends the netmail back, while a bad Cc address is dropped with a log line and the
  // others still get the mail. Blanks, commas and TABs separate the Cc addresses, so the mixed row
  // leaves john and ann out of five.
  const std::vector<Case> cases = {
      {"an option as To:", "To: -oQ/tmp/x@uunet\rHello\r", {}, 1, {}},
      {"a semicolon in To:", "To: a;id@uunet\rHello\r", {}, 1, {}},
      {"backquotes in To:", "To: `id`@uunet\rHello\r", {}, 1, {}},
      {"bad Cc addresses",
       "To: john@example.com\rCc: -oQ/tmp/x@uunet a;id@uunet,`id`@uunet ann@example.com\rHello\r",
       {"C rmail john@example.com ann@example.com"},
       0,
       {"fido: Cc -oQ/tmp/x@uunet dropped: not an address",
        "fido: Cc a;id@uunet dropped: not an address",
        "fido: Cc `id`@uunet dropped: not an address"}},
      {"a TAB in a Cc line",
       "To: john@example.com\rCc: ann@example.com\tbob@example.com\rHello\r",
       {"C rmail john@example.com ann@example.com bob@example.com"},
       0,
       {}},
      {"a 40,000-byte first body line",
       "To: john@example.com\r" + longLine + "\rend\r",
       {"C rmail john@example.com"},
       0,
       {}},
      {"control lines in a netmail that goes back",
       "To: nobody\r" + std::string("SEEN-BY: 240/13\r--- x\r * Origin: y\r"),
       {},
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site);
    Netmail m;
    m.text = c.text;
    WriteFile(site / "fido/netmail/1.msg", Bytes(m));
    test::RunResult run = RunKelpie(site.path(), {"-n", "-x2"});
    std::vector<QueuedJob> jobs = QueuedJobs(site);
    EXPECT_EQ(RmailLines(site), c.rmail) << run.err;
    // This picks the row with the long line. Its body starts at the first blank line, so an x in
    // the headers does not disturb the count of 40,000.
    if (c.text.find(longLine) != std::string::npos) {
      ASSERT_EQ(jobs.size(), 1u);
      std::string body = jobs[0].data.substr(jobs[0].data.find("\n\n"));
      EXPECT_EQ(std::count(body.begin(), body.end(), 'x'), 40000);
      // The line behind the long one must arrive as well, which shows that the text was not cut
      // off there.
      EXPECT_NE(body.find("\nend\n"), std::string::npos);
    }
    std::vector<test::ReadMessage> messages = PacketMessages(site);
    EXPECT_EQ(messages.size(), c.bounces) << run.err;
    for (const test::ReadMessage& message : messages) {
      EXPECT_EQ(message.toUser, "Joe Fido");
      EXPECT_EQ(ForeignControlLines(message.text), "") << message.text;
    }
    for (const std::string& text : c.logged)
      EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
    // Bit 0x0008 marks a netmail as sent. It is expected on bounced rows too, since a message left
    // unmarked would be taken again by the next run.
    EXPECT_EQ(test::AttributeOf(ReadFile(site / "fido/netmail/1.msg")) & 0x0008, 0x0008) << run.err;
  }
}

// An encoder that fails keeps the netmail waiting with its file; once the
// encoder works the netmail goes with the file. A file that does not
// exist still lets the netmail go without it.
TEST(HostileSenders, AnEncoderThatFailsKeepsTheAttachWaiting) {
  TempDir site;
  // The path leads from the spool directory to the script written on the next line.
  WriteSite(site, "Encoder ../bin/encode\n");
  WriteProgram(site / "bin/encode", "exit 1");
  WriteFile(site / "fido/attach/report.txt", "the report\n");
  Netmail attached;
  attached.text = "To: john@example.com\rSee the file.\r";
  attached.subject = "report.txt";
  attached.attribute = 0x0011;  // Private, FileAttached
  // Kept so that the file on disk can be compared byte for byte after the failed runs.
  const std::string message = Bytes(attached);
  WriteFile(site / "fido/netmail/1.msg", message);

  // The second pass shows that a message kept waiting is tried again and stays waiting, instead of
  // being given up.
  for (int run = 0; run < 2; ++run) {
    test::RunResult failed = RunKelpie(site.path(), {"-n"});
    EXPECT_NE(
        failed.err.find(
            "fido: ../fido/netmail/1.msg kept waiting: its attached file could not be encoded"),
        std::string::npos)
        << failed.err;
    EXPECT_EQ(ReadFile(site / "fido/netmail/1.msg"), message);  // not marked sent
    EXPECT_TRUE(Exists(site / "fido/attach/report.txt"));
    EXPECT_TRUE(QueuedJobs(site).empty());
    // No partial encoder output may be left behind in the temporary directory.
    EXPECT_EQ(ListFiles(site / "temp"), std::vector<std::string>{});
  }

  WriteProgram(site / "bin/encode", "exec uuencode \"$1\" \"${1##*/}\" >\"$2\"");
  test::RunResult run = RunKelpie(site.path(), {"-n"});
  std::vector<QueuedJob> jobs = QueuedJobs(site);
  ASSERT_EQ(jobs.size(), 1u) << run.err;
  EXPECT_NE(jobs[0].data.find("Attached to mail follows.\n\nbegin "), std::string::npos);
  // Once its content has gone out with the mail, the attached file is deleted.
  EXPECT_FALSE(Exists(site / "fido/attach/report.txt"));
  EXPECT_EQ(test::AttributeOf(ReadFile(site / "fido/netmail/1.msg")) & 0x0008, 0x0008);

  // A file that is not there: the netmail goes without it, as before.
  attached.subject = "missing.txt";
  WriteFile(site / "fido/netmail/2.msg", Bytes(attached));
  run = RunKelpie(site.path(), {"-n"});
  EXPECT_NE(run.err.find("fido: fail(open) fileattach ../fido/attach/missing.txt"),
            std::string::npos)
      << run.err;
  // Two jobs: the one from the run before is still queued, and 1.msg, already marked sent, adds no
  // further one.
  EXPECT_EQ(QueuedJobs(site).size(), 2u);
  EXPECT_EQ(test::AttributeOf(ReadFile(site / "fido/netmail/2.msg")) & 0x0008, 0x0008);
}

// Jobs of uunet that name the gateway's own outgoing files to uunet are set
// aside; those files and the command file stay as they were.
TEST(HostileSenders, JobsNamingTheGatewaysOwnFiles) {
  TempDir site;
  WriteSite(site);
  // A real outgoing mail first, so that the names used by the hostile jobs belong to files that
  // exist.
  QueueRmailJob(site, 1, "someone@example.com", Mail("alice@example.com", "outgoing\n"));
  (void)RunKelpie(site.path(), {"-u"});
  const std::string uunet = site / "spool/uunet/";
  std::vector<std::string> own = ListFiles(uunet);
  // C.uunet, the data file D.uunet<seq> and the execute file D.kelpie<xseq>.
  ASSERT_EQ(own.size(), 3u);
  const std::string data = ListFiles(uunet, "D.uunet*").at(0);
  const std::string execute = ListFiles(uunet, "D.kelpie*").at(0);
  // Contents are stored in the order of own, which the comparison after the run relies on.
  std::vector<std::string> contents;
  for (const std::string& name : own) contents.push_back(ReadFile(uunet + name));

  // The rows name the data file itself, the bare D.kelpie, the execute file as input without an F
  // line, and the data file's name less its last two characters. All four must be refused.
  const std::vector<std::string> jobs = {
      "F " + data + "\nI " + data + "\nC rmail joe\n",
      "F D.kelpie\nI D.kelpie\nC rmail joe\n",
      "I " + execute + "\nC rmail joe\n",
      "F " + data.substr(0, data.size() - 2) + "\nI " + data.substr(0, data.size() - 2) +
          "\nC rmail joe\n",
  };
  for (std::size_t i = 0; i < jobs.size(); ++i)
    WriteFile(uunet + "X.hostile" + std::to_string(i), jobs[i]);
  test::RunResult run = RunKelpie(site.path(), {"-u"});
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_TRUE(Exists(uunet + "BX.hostile" + std::to_string(i))) << jobs[i] << run.err;
  }
  // This covers the command file as well, since own lists everything that was in the directory.
  for (std::size_t i = 0; i < own.size(); ++i)
    EXPECT_EQ(ReadFile(uunet + own[i]), contents[i]) << own[i];
  // No command may be started for any of the four jobs, not even the harmless-looking rmail to
  // joe.
  EXPECT_EQ(run.err.find("uuxqt: (exec)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("names the gateway's own file " + data + ", job set aside"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("names the gateway's own file D.kelpie, job set aside"), std::string::npos)
      << run.err;
  EXPECT_TRUE(PacketMessages(site).empty());
}

// A directory the run needs that is empty stops it at start with exit
// code 9 and a line naming the keyword; nothing is written.
TEST(HostileSenders, EmptyDirectoriesStopTheRunAtStart) {
  struct Case {
    const char* keyword;
    const char* option;
  } cases[] = {{"InMail", "-u"},     {"InNews", "-u"},     {"Tempdir", "-u"}, {"Spooldir", "-u"},
               {"NetmailDir", "-n"}, {"NetmailDir", "-f"}, {"Tempdir", "-n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.keyword);
    TempDir site;
    // The keyword is repeated with nothing behind it, after the setting that WriteSite already
    // made.
    WriteSite(site, std::string(c.keyword) + "\n");
    QueueRmailJob(site, 1, "joe", Mail("alice@example.com", "hi\n"));
    test::RunResult run = RunKelpie(site.path(), {c.option});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_NE(run.err.find(std::string("config: ") + c.keyword + " names no directory"),
              std::string::npos)
        << run.err;
    // The waiting job keeps its X. name: the run ended before it was delivered or set aside.
    EXPECT_TRUE(Exists(site / "spool/uunet/X.uunetA0001"));
    EXPECT_TRUE(ListFiles(site / "fido/inmail").empty());
  }
}

}  // namespace
}  // namespace kelpie
