// FidoNet mode (-f) with the real kelpie binary: bundles made with zip
// holding packets made by crashmail are unpacked by the example site's
// unpacker, split, and their netmail leaves as UUCP rmail jobs, their
// echomail as news for the neighbours (or back to its sender).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/fido_formats.h"
#include "core/text.h"
#include "platform/spawn.h"
#include "support/packet_building.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The trailing slash lets a test add a bare file name, as in kCrashmail + "netmail.pkt".
const std::string kCrashmail = std::string(KELPIE_FIXTURES) + "/crashmail/";
const std::string kUnarc = std::string(KELPIE_SOURCE_DIR) + "/examples/site/bin/unarc";

// The gateway kelpie at 2:240/99 for the node 2:240/1; the bundle list is
// bundles.lst beside the spool, archives lie in in/; the unpacker is the
// example site's.
void WriteSite(const TempDir& site, const std::string& extra = "") {
  // Relative paths in the configuration start from the spool directory, so ../bundles.lst is
  // bundles.lst in the site's root. `extra` comes last, which lets a test add settings or follow a
  // setting with a second one. The newsgroup table has two rows: alt.test, and nodot, which
  // belongs to the area NODOT and has no dot in its name.
  BuildSite(site,
            kSiteBase + kSiteFido +
                "Organization Kelpie Gateway\nOutbound ../bundles.lst\n"
                "UnArc ../bin/unarc\nUseHPFS on\nMailHost uunet\nNewsHost uunet\n"
                "System uunet\nFidoAccess 2:240/13.* +T\nFidoAccess 2:240/*.* +A\n" +
                extra,
            "alt.test\t\t\t\t+\t=\nnodot\t\t\t\t+\tNODOT\n",
            {"temp", "spool/uunet", "fido/inmail", "fido/innews", "fido/netmail", "in"}, {"unarc"});
}

// Zips files (name in the archive, bytes) into in/<archive>.
void Zip(const TempDir& site, const std::string& archive,
         const std::vector<std::pair<std::string, std::string>>& files) {
  // The files are written to a directory of their own under the very names they shall have in the
  // archive. The -j option drops that directory's path, so the unpacker meets bare names such as
  // 0001.pkt.
  TempDir work;
  // The command is one string with blanks between its words, so archive and file names must not
  // hold blanks. The archive name needs an extension too: zip adds .zip to a name without a dot.
  std::string command = "zip -q -j " + site / ("in/" + archive);
  for (const auto& [name, bytes] : files) {
    WriteFile(work / name, bytes);
    command += " " + work / name;
  }
  // A failed ASSERT in a helper returns only from the helper. The test is marked as failed but
  // runs on without the archive.
  ASSERT_EQ(RunProgram(command), 0) << command;
}

// The jobs queued for uunet, in the order of their command lines.
std::vector<QueuedJob> Jobs(const TempDir& site) {
  std::vector<QueuedJob> jobs = QueuedJobs(site);
  // Sorting lets tests use fixed indexes: "C rmail ann..." comes before "C rmail john..." whatever
  // order the jobs were queued in. std::sort is not stable, so jobs with equal commands may stand
  // in either order.
  std::sort(jobs.begin(), jobs.end(),
            [](const QueuedJob& a, const QueuedJob& b) { return a.command < b.command; });
  return jobs;
}

// Leaves out the rnews jobs, so the size of the result counts mail alone. One job with several
// recipients is one line.
std::vector<std::string> RmailLines(const TempDir& site) {
  std::vector<std::string> lines;
  for (const QueuedJob& job : Jobs(site))
    if (job.command.starts_with("C rmail")) lines.push_back(job.command);
  return lines;
}

// An empty `part` is found in every text, so callers with an optional pattern must test for
// emptiness first.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What Tempdir holds besides the split directory.
std::vector<std::string> TempFiles(const TempDir& site) { return ListFiles(site / "temp", "*"); }

TEST(FidonetMode, CrashmailBundleBecomesRmailJobs) {
  TempDir site;
  WriteSite(site);
  Zip(site, "00f00063.mo0", {{"0c3a0001.pkt", ReadFile(kCrashmail + "netmail.pkt")}});
  // The leading # marks a line whose archive is still to be unpacked. The path after it is
  // relative to the spool directory, like those in the configuration.
  WriteFile(site / "bundles.lst", "#../in/00f00063.mo0\n");

  test::RunResult run = RunKelpie(site.path(), {"-f", "-x1"});
  EXPECT_EQ(run.exitCode, 1)
      << run.err;  // the netmail scan found nothing (0), the inbound step ran whole (1)
  // Once its only archive is unpacked, the list goes as a whole instead of staying behind empty,
  // and the archive is deleted with it. The next two checks show that neither a packet nor a split
  // message is left over.
  EXPECT_FALSE(Exists(site / "bundles.lst"));
  EXPECT_FALSE(Exists(site / "in/00f00063.mo0"));
  EXPECT_TRUE(ListFiles(site / "spool", "*.PKT").empty());
  EXPECT_TRUE(TempFiles(site).empty()) << run.err;
  EXPECT_TRUE(Contains(run.err, "fido: packet ORG(2:240/1.0), DST(2:240/99.0)")) << run.err;

  std::vector<QueuedJob> jobs = Jobs(site);
  // This must be an ASSERT, since the lines below index both jobs and would read past the end of a
  // shorter vector.
  ASSERT_EQ(jobs.size(), 2u) << run.err;
  EXPECT_EQ(jobs[0].command, "C rmail ann@example.org");
  // A message with two recipients makes one job that names both. Three addresses therefore give
  // two jobs, which agrees with the count of 2 mails in the log.
  EXPECT_EQ(jobs[1].command, "C rmail john@example.com ann@example.com");
  EXPECT_TRUE(Contains(jobs[1].data, "\nFrom: joe.fido@f5.n240.z2.fido.example.org (Joe Fido)\n"))
      << jobs[1].data;
  EXPECT_TRUE(Contains(jobs[1].data, "\nMessage-ID: <0e9aa000@f5.n240.z2.fido.example.org>\n"));
  EXPECT_TRUE(Contains(jobs[1].data, "\nSubject: Hello Internet\n"));
  EXPECT_TRUE(
      Contains(jobs[1].data,
               "\n\nHi John,\nthis netmail goes to the gateway with a To: line.\n\nBye, Joe\n"));
  EXPECT_TRUE(Contains(jobs[0].data, "\nTo: ann@example.org\n"));
  EXPECT_TRUE(Contains(run.err, "    Gated     2/    0 Mails")) << run.err;
}

// Echomail made by crashmail reaches the UUCP neighbours as news, and the
// gateway's own articles are not gated back to FidoNet.
TEST(FidonetMode, CrashmailEchomailBecomesNewsForTheNeighbours) {
  TempDir site;
  // With UseOrigin on, the Organization header is expected to be "A FidoNet test system" and not
  // the "Kelpie Gateway" that WriteSite configures.
  WriteSite(site, "UseOrigin on\n");
  Zip(site, "00f00063.mo0", {{"0c3a0002.pkt", ReadFile(kCrashmail + "echomail.pkt")}});
  WriteFile(site / "bundles.lst", "#../in/00f00063.mo0\n");

  test::RunResult run = RunKelpie(site.path(), {"-f", "-x1"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(TempFiles(site).empty()) << run.err;
  EXPECT_TRUE(ListFiles(site / "fido/innews", "*").empty()) << "gated back to FidoNet";
  EXPECT_TRUE(Contains(run.err, "    Gated     0/    0 Mails,     2/    0 Articles")) << run.err;

  std::vector<QueuedJob> jobs = Jobs(site);
  // The data of all rnews jobs is joined, so the checks hold whether the two articles travel in
  // one job or in several.
  std::string news;
  for (const QueuedJob& job : jobs)
    if (job.command.starts_with("C rnews")) news += job.data;
  ASSERT_FALSE(news.empty()) << run.err;
  // The message IDs run one ahead of the article numbers: article 1 has 0e9aa002 and article 2 has
  // 0e9aa003, hence the n + 1 below.
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    // The loop deduces one element type from the braced list. The plain literals are wrapped in
    // std::string to match what Format yields; a bare literal among them would not compile.
    for (const std::string& line :
         {std::string("\nPath: kelpie!f1.n240.z2!echo.writer\n"),
          std::string("\nNewsgroups: alt.test\n"), Format("\nSubject: Test article %d\n", n),
          Format("\nMessage-ID: <0e9aa00%d@f1.n240.z2.fido.example.org>\n", n + 1),
          std::string("\nX-Newsreader:  CrashWrite II/Linux 1.7\n"),
          std::string("\nOrganization:  A FidoNet test system \n"),
          Format("\n\nEchomail number %d in ALT.TEST.\n\nThe line above is a kludge inside the "
                 "body.\n",
                 n)})
      EXPECT_TRUE(Contains(news, line)) << line << "\nin:\n" << news;
  }
  // SEEN-BY and Origin lines are echomail control data, so they must be gone from the article
  // text.
  EXPECT_FALSE(Contains(news, "SEEN-BY")) << news;
  EXPECT_FALSE(Contains(news, "* Origin")) << news;
}

// Echomail that news can't take goes back to its sender as netmail.
TEST(FidonetMode, EchomailForAnUnknownAreaGoesBackToItsSender) {
  TempDir site;
  WriteSite(site);
  // Builds one packed message from text, recipient, sender and subject, in that order. The AREA:
  // line at the start of the text is what makes it echomail, and lines end in a carriage return as
  // FidoNet text does.
  auto echo = [](const std::string& area, const std::string& subject) {
    return test::PackedBytes(
        {"AREA:" + area + "\rHello echo\r--- GoldED\r * Origin: BBS (2:240/5)\rSEEN-BY: 240/1\r",
         "All", "Joe Fido", subject});
  };
  // One packet carries both messages: the header, the messages, then two zero bytes as the
  // terminator. They fail for different reasons: NO.SUCH.AREA has no row in the table, while NODOT
  // has one whose newsgroup lacks a dot.
  Zip(site, "a.zip",
      {{"1.pkt", test::InboundPacketHeader() + echo("NO.SUCH.AREA", "Unknown") +
                     echo("NODOT", "Dotless") + std::string(2, '\0')}});
  WriteFile(site / "bundles.lst", "#../in/a.zip\n");

  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(TempFiles(site).empty()) << run.err;
  EXPECT_TRUE(Contains(run.err, "fido: newsgroup nodot of area NODOT is no name news can carry"))
      << run.err;
  // Two bounces to Joe Fido at 2:240/5, as netmail packets.
  std::vector<std::string> packets = ListFiles(site / "fido/inmail", "*.PKT");
  ASSERT_EQ(packets.size(), 2u) << run.err;
  // The packets are read as one text, because the test doesn't depend on which of them holds which
  // bounce.
  std::string all;
  for (const std::string& p : packets) all += ReadFile(site / ("fido/inmail/" + p));
  EXPECT_TRUE(Contains(all, "Joe Fido")) << all;
  EXPECT_TRUE(Contains(all, "table lookup error")) << all;
  // An area without a table row is still shown as a newsgroup in the bounce, under its name in
  // lower case.
  EXPECT_TRUE(Contains(all, "Newsgroups: no.such.area")) << all;
  EXPECT_TRUE(Contains(all, "Newsgroups: nodot")) << all;
}

// The forms of the bundle list and of its archives.
TEST(FidonetMode, BundleListForms) {
  const std::string netmail = ReadFile(kCrashmail + "netmail.pkt");
  struct Case {
    const char* name;
    // Runs after WriteSite, so it can add to the finished site or replace files in it.
    std::function<void(const TempDir&)> prepare;
    int jobs;                       // rmail jobs queued
    std::string list;               // the bundle list afterwards ("-" gone)
    std::vector<std::string> left;  // files that must still be there
    std::vector<std::string> gone;  // files that must be gone
    // Left empty where a case has no log line to check.
    std::string logged;             // a line of the log
  };
  // The crashmail netmail packet gives two rmail jobs, so `jobs` is twice the number of packets
  // that get through: 2 for one packet, 4 for two, 0 for none. The lambdas hold `netmail` by
  // reference, so it must outlive this table.
  const std::vector<Case> cases = {
      {"no bundle list: the packets a run left in the spool root are gated all the same",
       [&](const TempDir& s) { WriteFile(s / "spool/0001.PKT", netmail); },
       2,
       "-",
       {},
       {"spool/0001.PKT"},
       ""},
      {"only lines without #: removed, packets in the spool root gated",
       [&](const TempDir& s) {
         WriteFile(s / "spool/0001.PKT", netmail);
         WriteFile(s / "bundles.lst", "; a comment\nin/x.zip\n");
       },
       2,
       "-",
       {},
       {"spool/0001.PKT"},
       ""},
      {"a line whose archive is gone is dropped",
       [&](const TempDir& s) { WriteFile(s / "bundles.lst", "#../in/gone.zip\n"); },
       0,
       "-",
       {},
       {},
       "kelpie: archive ../in/gone.zip named in ../bundles.lst is gone, line dropped"},
      {"a line longer than 79 bytes names its archive whole",
       [&](const TempDir& s) {
         // The list line is 101 bytes: 7 for "#../in/", 90 letters and 4 for ".zip". Cut at 79
         // bytes it would keep 72 letters, so the second archive bears that shortened name with
         // .zip. It has to stay untouched, which shows that the whole line was read.
         Zip(s, std::string(90, 'a') + ".zip", {{"0001.pkt", netmail}});
         Zip(s, std::string(72, 'a') + ".zip", {{"0002.pkt", netmail}});
         WriteFile(s / "bundles.lst", "#../in/" + std::string(90, 'a') + ".zip\n");
       },
       2,
       "-",
       {"in/" + std::string(72, 'a') + ".zip"},
       {"in/" + std::string(90, 'a') + ".zip"},
       ""},
      {"a zero-length archive fails, stays and keeps its line; the next archive goes on",
       [&](const TempDir& s) {
         WriteFile(s / "in/empty.zip", "");
         Zip(s, "good.zip", {{"0001.pkt", netmail}});
         // The failing archive stands first, so the two jobs from good.zip prove that the run went
         // on. Only the failed line is kept, with its #, so a later run can try it again.
         WriteFile(s / "bundles.lst", "#../in/empty.zip\n#../in/good.zip\n");
       },
       2,
       "#../in/empty.zip\n",
       {"in/empty.zip"},
       {"in/good.zip"},
       "kelpie: error while spawning ../bin/unarc ../in/empty.zip"},
      {"an archive name that would be more than one argument is kept, not unpacked",
       [&](const TempDir& s) {
         Zip(s, "a.zip", {{"0001.pkt", netmail}});
         // Passed on as it stands, the first line would give the unpacker an extra option and a
         // directory, and the second would be an option itself. Both lines are kept byte for byte.
         WriteFile(s / "bundles.lst", "#../in/a.zip -d /tmp\n#-x\n");
       },
       0,
       "#../in/a.zip -d /tmp\n#-x\n",
       {"in/a.zip"},
       {},
       "kelpie: archive name ../in/a.zip -d /tmp in ../bundles.lst is not one word, line kept"},
      {"an archive of another kind without its tool fails",
       [&](const TempDir& s) {
         WriteFile(s / "in/x.arj", std::string("\x60\xea", 2) + std::string(40, 'x'));
         WriteFile(s / "bundles.lst", "#../in/x.arj\n");
       },
       0,
       "#../in/x.arj\n",
       {"in/x.arj"},
       {},
       "kelpie: error while spawning"},
      {"two archives holding the same packet name",
       [&](const TempDir& s) {
         // Both packets are named 0001.pkt, so the second must not overwrite the first on its way
         // to the splitter. Four jobs, two from each, show that both were split.
         Zip(s, "a.zip", {{"0001.pkt", netmail}});
         Zip(s, "b.zip", {{"0001.pkt", netmail}});
         // The two lines also cover other spellings: a carriage return before the line feed, and
         // backslashes as path separators.
         WriteFile(s / "bundles.lst", "#../in/a.zip\r\n#..\\in\\b.zip\n");
       },
       4,
       "-",
       {},
       {"in/a.zip", "in/b.zip"},
       ""},
      {"a packet already in the spool root goes before an archive that holds its name",
       [&](const TempDir& s) {
         // The waiting packet and the one in the archive share a name. If unpacking replaced the
         // waiting one, two jobs would come out instead of four.
         WriteFile(s / "spool/0001.pkt", netmail);
         Zip(s, "a.zip", {{"0001.pkt", netmail}});
         WriteFile(s / "bundles.lst", "#../in/a.zip\n");
       },
       4,
       "-",
       {},
       {"spool/0001.pkt"},
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets a new site, so queued jobs and leftovers of one can't change the counts of
    // the next.
    TempDir site;
    WriteSite(site);
    k.prepare(site);
    test::RunResult run = RunKelpie(site.path(), {"-f", "-x1"});
    EXPECT_EQ(static_cast<int>(RmailLines(site).size()), k.jobs) << run.err;
    if (k.list == "-") {
      EXPECT_FALSE(Exists(site / "bundles.lst"));
    } else {
      // The exact comparison also covers the order and the line ends of the lines that stay.
      EXPECT_EQ(ReadFile(site / "bundles.lst"), k.list);
    }
    for (const std::string& f : k.left) EXPECT_TRUE(Exists(site / f)) << f;
    for (const std::string& f : k.gone) EXPECT_FALSE(Exists(site / f)) << f;
    if (!k.logged.empty()) {
      EXPECT_TRUE(Contains(run.err, k.logged)) << run.err;
    }
    // This holds for the failed archives too: a failure may leave the archive and its line, but no
    // files in Tempdir.
    EXPECT_TRUE(TempFiles(site).empty()) << run.err;
  }
}

std::string PacketHead(const std::string& password = "") {
  return test::InboundPacketHeader(password);
}

// The message is addressed to the name "uucp"; the Internet recipient stands in a To: line at the
// start of `text`.
std::string Netmail(const std::string& text, const std::string& from = "Joe Fido",
                    const std::string& subject = "Hello") {
  return test::PackedBytes({text, "uucp", from, subject});
}

// Hostile packets and archives, each in a bundle beside a good packet (the
// crashmail netmail packet, two rmail jobs): the bad one is set aside or
// kept, and never stops the good one.
TEST(FidonetMode, HostileInputs) {
  const std::string good = ReadFile(kCrashmail + "netmail.pkt");
  // The messages of the good packet without its header, terminator included, so that they can
  // follow a header with a password.
  const std::string goodMessages = good.substr(kPacketHeaderSize);
  // Built by count, because a string made from the literal "\0\0" would be empty.
  const std::string end(2, '\0');
  const std::string message = Netmail("To: bob@example.net\rHi\r");
  struct Case {
    const char* name;
    std::string config;
    // the first archive's packet (empty: the first archive is `archive`)
    std::string packet;
    std::string archive;
    int jobs;
    std::vector<std::string> left;
    std::string logged;
    // A case without a value of its own checks that no \x01 byte reaches the log. The default
    // can't be empty, since an empty string is found in any text and the check would fail.
    std::string notLogged = "\x01";
  };
  // The good packet accounts for 2 jobs in each case but one. The failing unpacker takes the good
  // archive down too, so that case has 0; the netmail to bob adds a third. The echomail case stays
  // at 2 because news isn't counted. Offset 58 in the messages is the size of the packet header,
  // where the first message starts.
  const std::vector<Case> cases = {
      {"short header",
       "",
       PacketHead().substr(0, 30),
       "",
       2,
       {"spool/0001.bad"},
       "has a short header (30 bytes)"},
      {"strings past the end",
       "",
       PacketHead() + message.substr(0, 40),
       "",
       2,
       {"spool/0001.bad"},
       "ends inside the message at offset 58"},
      {"text without its NUL",
       "",
       PacketHead() + message.substr(0, message.size() - 1),
       "",
       2,
       {"spool/0001.bad"},
       "ends inside the message at offset 58"},
      {"no terminator", "", PacketHead() + message, "", 2, {"spool/0001.bad"}, "has no terminator"},
      {"wrong password",
       "PacketPassword SECRET\n",
       PacketHead("guess") + message + end,
       "",
       2,
       {"spool/0001.bad"},
       "kelpie: packet ../temp/unarc/0001.pkt from 2:240/1.0 has a wrong password, set aside as "
       "0001.bad",
       "guess"},
      {"zero-length archive",
       "",
       "",
       "",
       2,
       {"in/a.zip"},
       "kelpie: error while spawning ../bin/unarc ../in/a.zip"},
      {"an unpacker that fails",
       "UnArc false\n",
       "",
       "PK\x03\x04",
       0,
       {"in/a.zip", "in/b.zip"},
       "kelpie: error while spawning false ../in/a.zip"},
      {"a recipient that is an argument",
       "",
       PacketHead() + Netmail("To: -oQ/tmp/x@uunet\rHi\r") + Netmail("To: a;id@uunet\rHi\r") + end,
       "",
       2,
       {},
       ""},
      {"control bytes in names and subjects",
       "",
       PacketHead() + Netmail("To: bob@example.net\rHi\r", "Evil\nX-Injected: 1", "Hi\x1b[2J") +
           end,
       "",
       3,
       {},
       "fido: Evil X-Injected: 1 (2:240/5.0) -> bob@example.net"},
      {"control bytes in an echomail's name and subject",
       "",
       PacketHead() + Netmail("AREA:ALT.TEST\rHi\r", "Evil\nX-Injected: 1", "Hi\x1b[2J") + end,
       "",
       2,
       {},
       "fido: Evil X-Injected: 1 (2:240/5.0) posted to alt.test"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir site;
    WriteSite(site, k.config);
    // An empty `packet` means that the raw bytes of `archive` become the file itself, which gives
    // an archive that can't be unpacked.
    if (!k.packet.empty())
      Zip(site, "a.zip", {{"0001.pkt", k.packet}});
    else
      WriteFile(site / "in/a.zip", k.archive);
    // The good packet carries the password where one is set.
    Zip(site, "b.zip",
        {{"0002.pkt",
          k.config.starts_with("PacketPassword") ? PacketHead("secret") + goodMessages : good}});
    // The bad archive is listed first, so a run that gave up on it would not reach the good one
    // and the job count would fall short.
    WriteFile(site / "bundles.lst", "#../in/a.zip\n#../in/b.zip\n");
    test::RunResult run = RunKelpie(site.path(), {"-f", "-x1"});
    // In the password case the good packet says "secret" and the configuration SECRET, so the
    // count of 2 also shows that case doesn't matter in the comparison.
    EXPECT_EQ(static_cast<int>(RmailLines(site).size()), k.jobs) << run.err;
    for (const std::string& f : k.left) EXPECT_TRUE(Exists(site / f)) << f;
    if (!k.logged.empty()) {
      EXPECT_TRUE(Contains(run.err, k.logged)) << run.err;
    }
    // For the wrong password this makes sure that the log names the packet but doesn't repeat the
    // password it carried.
    EXPECT_FALSE(Contains(ReadFile(site / "kelpie.log"), k.notLogged));
    EXPECT_TRUE(ListFiles(site / "spool", "*.PKT").empty());
    EXPECT_TRUE(TempFiles(site).empty()) << run.err;
    // Nothing from the packet reaches an execute file or a header line of
    // its own.
    for (const QueuedJob& job : Jobs(site)) {
      // A semicolon could end a command if a shell ran the line, and a word starting with a dash
      // could be taken as an option of rmail. Messages to such recipients give no rmail job.
      EXPECT_FALSE(Contains(job.command, ";")) << job.command;
      EXPECT_FALSE(Contains(job.command, " -")) << job.command;
      // The sender name holds a line feed. Copied as it is, it would start a header line of its
      // own; the log shows a blank in its place.
      EXPECT_FALSE(Contains(job.data, "\nX-Injected:")) << job.data;
      EXPECT_FALSE(Contains(job.data, "\x1b")) << job.data;
    }
  }
}

// A run killed in the middle of a split: before the mark the partial
// messages go and the packet is split again; after it the split is
// finished. Either way every message is delivered once.
TEST(FidonetMode, AKilledSplitIsFinishedOrRedone) {
  const std::string netmail = ReadFile(kCrashmail + "netmail.pkt");
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "after the mark" : "before the mark");
    TempDir site;
    WriteSite(site);
    WriteFile(site / "bundles.lst", "");
    // Split the packet in a scratch site to get its stored messages.
    TempDir scratch;
    // The second site makes real stored messages, so the test needs no knowledge of their format.
    // The MailHost line without a value, added after the one from WriteSite, leaves the mail
    // without a route, so the split messages stay in temp where they can be copied.
    WriteSite(scratch);
    WriteFile(scratch / "spool/0001.pkt", netmail);
    WriteFile(scratch / "bundles.lst", "");
    WriteFile(scratch / "kelpie.cfg", ReadFile(scratch / "kelpie.cfg") + "MailHost\n");
    (void)RunKelpie(scratch.path(), {"-f"});
    std::vector<std::string> stored = ListFiles(scratch / "temp", "netm*.msg");
    ASSERT_EQ(stored.size(), 2u);

    WriteFile(site / "spool/0001.pkt", netmail);
    // In both variants the first message was stored completely before the run was killed.
    WriteFile(site / ("temp/split/" + stored[0]), ReadFile(scratch / ("temp/" + stored[0])));
    if (marked) {
      WriteFile(site / ("temp/split/" + stored[1]), ReadFile(scratch / ("temp/" + stored[1])));
      // The mark holds the name of the packet it stands for. With it, the stored messages count as
      // complete and the packet, though still in the spool, must not be split again.
      WriteFile(site / "temp/split/complete", "0001.pkt");
    } else {
      // Without the mark the second message is only half written under a .tmp name. Neither file
      // may be delivered, as the packet will yield both messages again.
      WriteFile(site / ("temp/split/" + stored[1] + ".tmp"), "half");
    }
    test::RunResult run = RunKelpie(site.path(), {"-f"});
    // Repeats would show here: keeping the first message and splitting again would give three
    // jobs, and splitting after the mark would give four.
    EXPECT_EQ(RmailLines(site).size(), 2u) << run.err;
    EXPECT_FALSE(Exists(site / "spool/0001.pkt"));
    // The mark has to go as well, or it would still stand when another packet is split.
    EXPECT_TRUE(ListFiles(site / "temp/split").empty());
    EXPECT_TRUE(TempFiles(site).empty()) << run.err;
  }
}

// A netmail whose delivery fails stays in Tempdir and goes out with the
// next run that can deliver it.
TEST(FidonetMode, UndeliveredNetmailWaitsForTheNextRun) {
  TempDir site;
  WriteSite(site);
  WriteFile(site / "kelpie.cfg", ReadFile(site / "kelpie.cfg") + "MailHost\n");  // no route to UUCP
  WriteFile(site / "spool/0001.pkt", ReadFile(kCrashmail + "netmail.pkt"));
  WriteFile(site / "bundles.lst", "");
  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(ListFiles(site / "temp", "netm*.msg").size(), 2u) << run.err;
  // The messages wait in their stored form; no mail* file from the failed attempt stays beside
  // them.
  EXPECT_TRUE(ListFiles(site / "temp", "mail*").empty());
  EXPECT_TRUE(RmailLines(site).empty());

  // Writing the site again restores a configuration with a route, while the messages in temp stay.
  // No packet is added, so the two jobs below come from the waiting messages; if the packet had
  // stayed as well, there would be more.
  WriteSite(site);
  WriteFile(site / "bundles.lst", "");
  run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(RmailLines(site).size(), 2u) << run.err;
  EXPECT_TRUE(TempFiles(site).empty()) << run.err;
}

// Both roads with a real tosser: an rmail job becomes a packet, crashmail
// (the node 2:240/1) tosses it into its *.MSG netmail area, the sysop's
// answer to "uucp" with a To: line goes through -n and reaches the first
// sender as an rmail job.
TEST(FidonetMode, RoundTripThroughCrashmail) {
  TempDir site;
  // The password is the one that crashmail's NODE line gives for 2:240/99. FidoUser ties the mail
  // name sysop to "Sysop Name" at 2:240/1, with an underscore for the blank; step 1 uses this
  // towards FidoNet and step 3 on the way back.
  WriteSite(site, "PacketPassword SECRET\nFidoUser sysop Sysop_Name 2:240/1\n");
  const std::string root = site.path();
  for (const char* dir : {"cm/outbound", "cm/tmp", "cm/pkt", "cm/netmail", "cm/bad"})
    fs::create_directories(site / dir);
  // INBOUND is the gateway's fido/inmail, so crashmail picks up packets right where kelpie leaves
  // them. The AKA is the node's address and NODE the gateway's, the reverse of kelpie's own view.
  WriteFile(site / "cm/prefs",
            "SYSOP \"Test Sysop\"\nLOGFILE \"" + root +
                "/cm/log\"\nLOGLEVEL 5\n"
                "DUPEFILE \"" +
                root +
                "/cm/dupes\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n"
                "INBOUND \"" +
                root + "/fido/inmail\"\nOUTBOUND \"" + root +
                "/cm/outbound\"\n"
                "TEMPDIR \"" +
                root + "/cm/tmp\"\nCREATEPKTDIR \"" + root +
                "/cm/tmp\"\n"
                "PACKETDIR \"" +
                root + "/cm/pkt\"\nSTATSFILE \"" + root +
                "/cm/stats\"\nNOROUTE\n"
                "AKA 2:240/1.0\nDOMAIN \"FidoNet\"\nNODE 2:240/99.0 \"\" \"SECRET\"\n"
                "NETMAIL \"NETMAIL\" 2:240/1.0 MSG \"" +
                root +
                "/cm/netmail\"\n"
                "AREA \"BAD\" 2:240/1.0 MSG \"" +
                root + "/cm/bad\"\n");

  // 1. The rmail job from uunet becomes a netmail packet for the sysop.
  QueueRmailJob(site, 1, "sysop@fido.example.org", kMailToTheSysop);
  test::RunResult run = RunKelpie(root, {"-u"});
  ASSERT_EQ(ListFiles(site / "fido/inmail", "*.PKT").size(), 1u) << run.err;

  // 2. crashmail tosses it into its netmail area.
  ASSERT_EQ(RunProgram("crashmail SETTINGS " + site / "cm/prefs" + " TOSS"), 0)
      << "crashmail must be installed (scripts/test installs it)\n"
      << ReadFile(site / "cm/log");
  std::vector<std::string> tossed = ListFiles(site / "cm/netmail", "*.msg");
  ASSERT_EQ(tossed.size(), 1u) << ReadFile(site / "cm/log");
  std::string original = ReadFile(site / ("cm/netmail/" + tossed[0]));
  std::optional<StoredMessageHeader> header = DecodeStoredMessageHeader(original);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->fromUserName, "Alice Example");
  EXPECT_EQ(header->toUserName, "Sysop Name");
  EXPECT_EQ(header->subject, "Through the gateway");
  // The gateway's MSGID is its own address and the CRC-32 of the message ID without angle
  // brackets, as eight hex digits padded with zeros. A CRC can't be turned back into the ID, so
  // the full ID must travel in a kludge line of its own, checked below.
  const std::string originalMsgid = Format("2:240/99.0 %08x", Crc32String("road@example.com"));
  EXPECT_TRUE(Contains(original, "\x01MSGID: " + originalMsgid + "\r")) << original;
  EXPECT_TRUE(Contains(original, "\x01RFC.Message-ID: road@example.com\r")) << original;

  // 3. The sysop answers to "uucp" with a To: line, from crashmail's
  // message turned round.
  StoredMessageHeader answer = *header;
  answer.fromUserName = "Sysop Name";
  answer.toUserName = "uucp";
  answer.subject = "Re: " + header->subject;
  // The addresses are swapped: the answer goes from 2:240/1 to the gateway at 2:240/99.
  answer.origNet = 240;
  answer.origNode = 1;
  answer.destNet = 240;
  answer.destNode = 99;
  // The whole field is replaced, so no flag of the tossed message is carried into the answer.
  answer.Attribute = 0x0001;
  // The text follows the header directly and ends with a zero byte, added by count because a
  // literal would lose it. REPLY repeats the MSGID from step 2, and the To: line names the real
  // recipient.
  WriteFile(site / "fido/netmail/1.msg",
            EncodeStoredMessageHeader(answer) + "\x01MSGID: 2:240/1 5eed0001\r\x01REPLY: " +
                originalMsgid + "\rTo: alice@example.com\rThanks, Alice.\r" + std::string(1, '\0'));
  run = RunKelpie(root, {"-n"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<QueuedJob> jobs = Jobs(site);
  ASSERT_EQ(jobs.size(), 1u) << run.err;
  EXPECT_EQ(jobs[0].command, "C rmail alice@example.com");
  for (const char* line : {"\nFrom: sysop@fido.example.org (Sysop Name)\n",
                           "\nTo: alice@example.com\n", "\nSubject: Re: Through the gateway\n",
                           "\nMessage-ID: <5eed0001@fido.example.org>\n", "\n\nThanks, Alice.\n"})
    EXPECT_TRUE(Contains(jobs[0].data, line)) << line << "\nin:\n" << jobs[0].data;
  // The data must open with the envelope line "From sysop", which is not the From: header checked
  // above.
  EXPECT_TRUE(jobs[0].data.starts_with("From sysop  ")) << jobs[0].data;
}

}  // namespace
}  // namespace kelpie
