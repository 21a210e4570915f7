// Job execution with the real kelpie binary: a site whose neighbour bighub
// queued an rmail job for a recipient behind uunet, a job whose data file
// has not arrived and an rnews job, in both spool naming schemes.
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ListFiles;
using test::ReadFile;
using test::RunKelpie;
using test::TempDir;
using test::WriteFile;

const char kMail[] =
    "From ann Tue Dec 22 00:00:00 2026 remote from bighub\n"
    "From: ann@bighub.example.com\n"
    "To: bob@somewhere.example.net\n"
    "Subject: hello\n"
    "\n"
    "Hello, Bob.\n";

void WriteSite(const TempDir& site, bool longNames) {
  std::string config =
      "Nodename kelpie\n"
      "Domain fido.example.org\n"
      "Spooldir spool\n"
      "Tempdir ../temp\n"
      "HomeDir ../home\n"
      "InMail ../fido/inmail\n"
      "InNews ../fido/innews\n"
      "MailHost uunet\n"
      "System uunet\n"
      "System bighub\n"
      "System ghost\n";
  if (longNames) config += "UseHPFS on\n";
  WriteFile(site / "kelpie.cfg", config);
  WriteFile(site / "home/newsrc.cfg", "");
  fs::create_directories(site / "temp");
  fs::create_directories(site / "spool/uunet");
  fs::create_directories(site / "spool/bighub");
  // ghost is configured but has no spool directory: mail for it cannot be
  // queued.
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
void PrintTo(const Scheme& scheme, std::ostream* os) { *os << (scheme.longNames ? "long names" : "short names"); }

class JobExecutionRun : public ::testing::TestWithParam<Scheme> {};

TEST_P(JobExecutionRun, RunsSetsAsideAndKeepsJobs) {
  const Scheme& s = GetParam();
  TempDir site;
  WriteSite(site, s.longNames);
  const std::string bighub = site / "spool/bighub/";
  WriteFile(bighub + s.mailJob, "U uucp bighub\nF D.bighub0001\nI D.bighub0001\nC rmail uunet!bob\n");
  WriteFile(bighub + s.mailData, kMail);
  WriteFile(bighub + s.missingJob, "U uucp bighub\nF D.bighub0002\nI D.bighub0002\nC rmail uunet!carl\n");
  WriteFile(bighub + s.newsJob, "U news bighub\nF D.bighub0003\nI D.bighub0003\nC rnews\n");
  WriteFile(bighub + s.newsData, "#! rnews 3\nabc");
  WriteFile(bighub + s.retryJob, "U uucp bighub\nF D.bighub0004\nI D.bighub0004\nC rmail ghost!dan\n");
  WriteFile(bighub + s.retryData, kMail);

  test::RunResult run = RunKelpie(site.path(), {"-u", "-x2"});
  ASSERT_NE(run.exitCode, 9) << run.err;

  // The rmail job ran and went with its data file; the job without its data
  // file is set aside; the rnews job and the job whose delivery failed stay.
  EXPECT_FALSE(Exists(bighub + s.mailJob));
  EXPECT_FALSE(Exists(bighub + s.mailData));
  EXPECT_FALSE(Exists(bighub + s.missingJob));
  EXPECT_TRUE(Exists(bighub + s.missingSetAside));
  EXPECT_TRUE(Exists(bighub + s.newsJob));
  EXPECT_TRUE(Exists(bighub + s.newsData));
  EXPECT_TRUE(Exists(bighub + s.retryJob));
  EXPECT_TRUE(Exists(bighub + s.retryData));

  const std::string uunet = site / "spool/uunet/";
  EXPECT_EQ(ListFiles(uunet), s.uunetFiles);
  EXPECT_EQ(ReadFile(uunet + s.dataFile), kMail);
  EXPECT_EQ(ReadFile(uunet + s.executeFile), "U uucp kelpie\nF D.uunet0001\nI D.uunet0001\nC rmail uunet!bob\n");
  EXPECT_EQ(ReadFile(uunet + s.commandFile), s.commandLines);

  std::string log = run.err;
  EXPECT_NE(log.find("uuxqt: (exec) rmail uunet!bob for bighub - D.bighub0001"), std::string::npos) << log;
  EXPECT_NE(log.find("smail: uunet!bob via uunet"), std::string::npos) << log;
  EXPECT_NE(log.find("uuxqt: failed accessing "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, JobExecutionRun,
    ::testing::Values(
        Scheme{true, "X.bighubA0001", "D.bighub0001", "X.bighubA0002", "BX.bighubA0002", "X.bighubA0003",
               "D.bighub0003", "X.bighubA0004", "D.bighub0004",
               {"C.uunet", "D.kelpie0002", "D.uunet0001"}, "D.uunet0001", "D.kelpie0002", "C.uunet",
               "S D.uunet0001 D.uunet0001 uucp - D.uunet0001 0666\n"
               "S D.kelpie0002 X.kelpie0002 uucp - D.kelpie0002 0666\n"},
        // Short names: execute files are any *.XQT; data files carry the
        // short name of their UUCP name.
        // (CRC-32 of D.bighub0001 is 393a3504, of job2.XQT 2ace445c.)
        Scheme{false, "job1.XQT", "393a3504.DAT", "job2.XQT", "2ace445c.B", "job3.XQT", "d7345428.DAT", "job4.XQT",
               "4950c18b.DAT",
               {"0001.DAT", "0002.DAT", "uunet.CMD"}, "0001.DAT", "0002.DAT", "uunet.CMD",
               "S 0001.DAT D.uunet0001 uucp - 0001.DAT 0666\n"
               "S 0002.DAT X.kelpie0002 uucp - 0002.DAT 0666\n"}),
    [](const ::testing::TestParamInfo<Scheme>& info) { return info.param.longNames ? "LongNames" : "ShortNames"; });

}  // namespace
}  // namespace kelpie
