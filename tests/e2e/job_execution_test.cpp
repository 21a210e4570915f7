// Job execution with the real kelpie binary: a site whose neighbour bighub
// queued an rmail job for a recipient behind uunet, a job whose data file
// has not arrived and an rnews job, in both spool naming schemes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/kill_support.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

extern char** environ;

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

const char kMail[] =
    "From ann Tue Dec 22 00:00:00 2026 remote from bighub\n"
    "From: ann@bighub.example.com\n"
    "To: bob@somewhere.example.net\n"
    "Subject: hello\n"
    "\n"
    "Hello, Bob.\n";

void WriteSite(const TempDir& site, bool longNames) {
  // ghost is configured but has no spool directory: mail for it cannot be
  // queued.
  BuildSite(site,
            kSiteNames + kSiteSpool +
                "InMail ../fido/inmail\nInNews ../fido/innews\nMailHost uunet\n"
                "System uunet\nSystem bighub\nSystem ghost\n" +
                (longNames ? "UseHPFS on\n" : ""),
            "", {"temp", "spool/uunet", "spool/bighub"});
}

struct Scheme {
  bool longNames;
  // Names in bighub's directory as the transport stores them.
  const char* mailJob;
  const char* mailData;
  const char* missingJob;
  const char* missingSetAside;
  const char* newsJob;
  const char* newsData;
  const char* retryJob;
  const char* retryData;
  // What the gateway writes for uunet.
  std::vector<std::string> uunetFiles;
  const char* dataFile;
  const char* executeFile;
  const char* commandFile;
  const char* commandLines;
};

// Keeps the test listing readable: the scheme, not the record's bytes.
void PrintTo(const Scheme& scheme, std::ostream* os) {
  *os << (scheme.longNames ? "long names" : "short names");
}

class JobExecutionRun : public ::testing::TestWithParam<Scheme> {};

TEST_P(JobExecutionRun, RunsSetsAsideAndKeepsJobs) {
  const Scheme& s = GetParam();
  TempDir site;
  WriteSite(site, s.longNames);
  const std::string bighub = site / "spool/bighub/";
  WriteFile(bighub + s.mailJob,
            "U uucp bighub\nF D.bighub0001\nI D.bighub0001\nC rmail uunet!bob\n");
  WriteFile(bighub + s.mailData, kMail);
  WriteFile(bighub + s.missingJob,
            "U uucp bighub\nF D.bighub0002\nI D.bighub0002\nC rmail uunet!carl\n");
  WriteFile(bighub + s.newsJob, "U news bighub\nF D.bighub0003\nI D.bighub0003\nC rnews\n");
  WriteFile(bighub + s.newsData, "#! rnews 3\nabc");
  WriteFile(bighub + s.retryJob,
            "U uucp bighub\nF D.bighub0004\nI D.bighub0004\nC rmail ghost!dan\n");
  WriteFile(bighub + s.retryData, kMail);

  test::RunResult run = RunKelpie(site.path(), {"-u", "-x2"});
  ASSERT_NE(run.exitCode, 9) << run.err;

  // The rmail job ran and went with its data file; the job without its data
  // file is set aside; the rnews job ran (its article names no newsgroup)
  // and went with its data file; the job whose delivery failed stays.
  EXPECT_FALSE(Exists(bighub + s.mailJob));
  EXPECT_FALSE(Exists(bighub + s.mailData));
  EXPECT_FALSE(Exists(bighub + s.missingJob));
  EXPECT_TRUE(Exists(bighub + s.missingSetAside));
  EXPECT_FALSE(Exists(bighub + s.newsJob));
  EXPECT_FALSE(Exists(bighub + s.newsData));
  EXPECT_TRUE(Exists(bighub + s.retryJob));
  EXPECT_TRUE(Exists(bighub + s.retryData));

  const std::string uunet = site / "spool/uunet/";
  EXPECT_EQ(ListFiles(uunet), s.uunetFiles);
  EXPECT_EQ(ReadFile(uunet + s.dataFile), kMail);
  EXPECT_EQ(ReadFile(uunet + s.executeFile),
            "U uucp kelpie\nF D.uunet0001\nI D.uunet0001\nC rmail uunet!bob\n");
  EXPECT_EQ(ReadFile(uunet + s.commandFile), s.commandLines);

  std::string log = run.err;
  EXPECT_NE(log.find("uuxqt: (exec) rmail uunet!bob for bighub - D.bighub0001"), std::string::npos)
      << log;
  EXPECT_NE(log.find("smail: uunet!bob via uunet"), std::string::npos) << log;
  EXPECT_NE(log.find("uuxqt: failed accessing "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, JobExecutionRun,
    ::testing::Values(Scheme{true,
                             "X.bighubA0001",
                             "D.bighub0001",
                             "X.bighubA0002",
                             "BX.bighubA0002",
                             "X.bighubA0003",
                             "D.bighub0003",
                             "X.bighubA0004",
                             "D.bighub0004",
                             {"C.uunet", "D.kelpie0002", "D.uunet0001"},
                             "D.uunet0001",
                             "D.kelpie0002",
                             "C.uunet",
                             "S D.uunet0001 D.uunet0001 uucp - D.uunet0001 0666\n"
                             "S D.kelpie0002 X.kelpie0002 uucp - D.kelpie0002 0666\n"},
                      // Short names: execute files are any *.XQT; data files carry the
                      // short name of their UUCP name.
                      // (CRC-32 of D.bighub0001 is 393a3504, of job2.XQT 2ace445c.)
                      Scheme{false,
                             "job1.XQT",
                             "393a3504.DAT",
                             "job2.XQT",
                             "2ace445c.B",
                             "job3.XQT",
                             "d7345428.DAT",
                             "job4.XQT",
                             "4950c18b.DAT",
                             {"0001.DAT", "0002.DAT", "uunet.CMD"},
                             "0001.DAT",
                             "0002.DAT",
                             "uunet.CMD",
                             "S 0001.DAT D.uunet0001 uucp - 0001.DAT 0666\n"
                             "S 0002.DAT X.kelpie0002 uucp - 0002.DAT 0666\n"}),
    [](const ::testing::TestParamInfo<Scheme>& info) {
      return info.param.longNames ? "LongNames" : "ShortNames";
    });

// A command file that cannot take the send lines (a full disk): the run ends
// with 9, the job stays pending with its data file, the command file holds
// only whole lines and no data or execute file is left without its lines;
// the next run with room queues the mail once.
TEST(JobExecutionFailure, AFailedAppendIsMadeByTheNextRun) {
  TempDir site;
  WriteSite(site, true);
  const std::string bighub = site / "spool/bighub/";
  const std::string uunet = site / "spool/uunet/";
  const std::string job = "U uucp bighub\nF D.bighub0001\nI D.bighub0001\nC rmail uunet!bob\n";
  const std::string earlier = "S D.uunet0100 D.uunet0100 uucp - D.uunet0100 0666\n";
  // The n-th write of the run fails with ENOSPC; the first n that reaches
  // the command file is the one sought. The group's commit holds the work
  // then: the run ends without a send line, and the next one appends it.
  bool reached = false;
  for (int n = 1; n <= 8 && !reached; ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(uunet);
    fs::create_directories(uunet);
    WriteFile(uunet + "C.uunet", earlier);
    WriteFile(bighub + "X.bighubA0001", job);
    WriteFile(bighub + "D.bighub0001", kMail);
    test::RunResult run =
        RunKelpie(site.path(), {"-u"}, {"KELPIE_FAIL_AT=write:" + std::to_string(n)});
    if (run.err.find("futoss: failed appending to C.uunet") == std::string::npos) continue;
    reached = true;
    EXPECT_EQ(run.exitCode, 9) << run.err;
    EXPECT_EQ(ReadFile(uunet + "C.uunet"), earlier);

    run = RunKelpie(site.path(), {"-u"});
    EXPECT_FALSE(Exists(bighub + "X.bighubA0001")) << run.err;
    EXPECT_FALSE(Exists(bighub + "D.bighub0001"));
    std::vector<std::string> queued = ListFiles(uunet, "D.uunet*");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(ReadFile(uunet + queued[0]), kMail);
    std::string lines = ReadFile(uunet + "C.uunet");
    EXPECT_EQ(lines.rfind(earlier, 0), 0u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  }
  EXPECT_TRUE(reached);
}

// kill -9 at any moment: jobs to a FidoNet user, to that user and a UUCP
// neighbour at once, and to an unknown user (a bounce) are run by a
// gateway that is killed again and again, then run to the end. No mail is
// lost, no file under a final name is half written (every packet parses,
// every job is whole, every command-file line is whole), no temporary file
// is left, and at most one mail is delivered twice per kill.
TEST(JobExecutionFailure, KilledRunsLoseNothingAndRepeatLittle) {
  TempDir site;
  BuildSite(site,
            kSiteNames + "FakeNode 2:240/99\n" + kSiteSpool +
                "InMail ../inmail\nInNews ../innews\nMailHost uunet\nUseHPFS on\n"
                "System uunet\nSystem bighub\nFidoUser joe Joe_Smith 2:240/5\n",
            "", {"temp", "inmail", "innews", "spool/uunet", "spool/bighub"});
  const int jobs = 120;
  const char* recipients[] = {"joe", "joe uunet!bob", "nobody"};
  for (int i = 0; i < jobs; ++i) {
    std::string data = Format("D.bighub%04d", i);
    WriteFile(site / ("spool/bighub/" + Format("X.bighubA%04d", i)),
              "U uucp bighub\nF " + data + "\nI " + data + "\nC rmail " + recipients[i % 3] + "\n");
    WriteFile(site / ("spool/bighub/" + data),
              Format("From: Ann <ann@example.com>\nSubject: Mail %d\n\nBody %d.\n", i, i));
  }

  std::mt19937 random(20261222);
  int kills = 0;
  for (int attempt = 0; attempt < 40; ++attempt)
    if (KillAfter(
            site.path(), {"-u"},
            std::chrono::microseconds(std::uniform_int_distribution<int>(500, 40000)(random))))
      ++kills;
  test::RunResult last = RunKelpie(site.path(), {"-u"});
  ASSERT_NE(last.exitCode, 9) << last.err;

  // Every job is done; nothing is left half made. A kill between the
  // removal of a done job's execute file and that of its data file leaves
  // the data file behind (litter, not work: its job is gone).
  EXPECT_EQ(ListFiles(site / "spool/bighub", "X.*"), std::vector<std::string>{});
  EXPECT_EQ(ListFiles(site / "spool/bighub", "B*"), std::vector<std::string>{});
  EXPECT_LE(ListFiles(site / "spool/bighub").size(), static_cast<std::size_t>(kills));
  for (const char* d : {"temp", "inmail", "spool/uunet"})
    EXPECT_EQ(ListFiles(site / d, "*.tmp"), std::vector<std::string>{}) << d;

  // Netmail for joe: every packet parses; count each mail.
  std::map<int, int> netmail;
  for (const std::string& name : ListFiles(site / "inmail")) {
    std::optional<test::ReadPacket> packet =
        test::ParsePacketBytes(ReadFile(site / ("inmail/" + name)));
    ASSERT_TRUE(packet) << name;
    ASSERT_EQ(packet->messages.size(), 1u) << name;
    ++netmail[std::stoi(packet->messages[0].subject.substr(5))];
  }
  // UUCP jobs for uunet: every command-file line is whole and names whole
  // files; count each mail forwarded to bob and each bounce.
  const std::string uunet = site / "spool/uunet/";
  std::string commands = ReadFile(uunet + "C.uunet");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), '\n');
  std::map<int, int> forwarded, bounced;
  std::istringstream lines(commands);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("S (D\\.\\w+) ([DX]\\.\\w+) uucp - \\1 0666")))
        << line;
    if (m[2].str()[0] != 'X') continue;
    std::string execute = ReadFile(uunet + m[1].str());
    std::smatch f;
    ASSERT_TRUE(std::regex_match(
        execute, f, std::regex("U uucp kelpie\nF (D\\.uunet\\w+)\nI \\1\nC rmail (\\S+)\n")))
        << execute;
    std::string data = ReadFile(uunet + f[1].str());
    std::smatch subject;
    ASSERT_TRUE(std::regex_search(data, subject, std::regex("\nSubject: Mail (\\d+)\n"))) << data;
    int number = std::stoi(subject[1].str());
    if (f[2].str() == "uunet!bob") {
      EXPECT_EQ(data, Format("From: Ann <ann@example.com>\nSubject: Mail %d\n\nBody %d.\n", number,
                             number));
      ++forwarded[number];
    } else {
      EXPECT_EQ(f[2].str(), "ann@example.com");
      EXPECT_NE(data.find("MAILER-DAEMON"), std::string::npos);
      ++bounced[number];
    }
  }
  int repeated = 0;
  for (int i = 0; i < jobs; ++i) {
    SCOPED_TRACE(i);
    int toJoe = netmail.count(i) ? netmail[i] : 0;
    int toBob = forwarded.count(i) ? forwarded[i] : 0;
    int back = bounced.count(i) ? bounced[i] : 0;
    switch (i % 3) {
      case 0:
        EXPECT_GE(toJoe, 1);
        EXPECT_EQ(toBob + back, 0);
        break;
      case 1:
        EXPECT_GE(toJoe, 1);
        EXPECT_GE(toBob, 1);
        EXPECT_EQ(back, 0);
        break;
      case 2:
        EXPECT_GE(back, 1);
        EXPECT_EQ(toJoe + toBob, 0);
        break;
    }
    repeated += std::max(toJoe - 1, 0) + std::max(toBob - 1, 0) + std::max(back - 1, 0);
  }
  EXPECT_LE(repeated, kills);
  std::printf("%d kills, %d mails delivered twice\n", kills, repeated);
}

}  // namespace
}  // namespace kelpie
