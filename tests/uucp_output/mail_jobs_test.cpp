// Outgoing rmail jobs: the exact bytes of data, execute and command files,
// the route chosen, and that a failure never leaves half a job behind.
#include "uucp_output/mail_jobs.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/gateway.h"
#include "core/spool_names.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

const char kMail[] =
    "From joe Tue Dec 22 00:00:00 2026\nFrom: joe@kelpie.fido.example.org\nTo: "
    "bob@uunet\n\nHello.\n";

class MailJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuietGateway(gateway);
    gateway.settings.Spooldir = site.path() + "/spool";
    gateway.settings.Nodename = "kelpie";
    gateway.settings.Domain = "fido.example.org";
    gateway.settings.MailHost = "uunet";
    gateway.tables.systems.push_back(Neighbour("uunet"));
    gateway.tables.systems.push_back(Neighbour("bighub"));
    std::filesystem::create_directories(site / "spool/uunet");
    std::filesystem::create_directories(site / "spool/bighub");
    mailPath = site / "mail.rfc";
    WriteFile(mailPath, kMail);
    gateway.sequence.Set(0x10);
  }
  std::string Spool(const std::string& relative) { return site / ("spool/" + relative); }
  bool Logged(const std::string& text) {
    for (const std::string& line : gateway.log.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir site;
  Gateway gateway;
  std::string mailPath;
};

TEST_F(MailJobs, LongNamesJobFilesExactly) {
  gateway.settings.UseHPFS = 1;
  ASSERT_EQ(QueueMail(gateway, "bob@uunet.example.com", "", "", mailPath), Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0011")), kMail);
  EXPECT_EQ(ReadFile(Spool("uunet/D.kelpie0012")),
            "U uucp kelpie\nF D.uunet0011\nI D.uunet0011\nC rmail bob@uunet.example.com\n");
  EXPECT_EQ(ReadFile(Spool("uunet/C.uunet")),
            "S D.uunet0011 D.uunet0011 uucp - D.uunet0011 0666\n"
            "S D.kelpie0012 X.kelpie0012 uucp - D.kelpie0012 0666\n");
  EXPECT_EQ(ListFiles(Spool("uunet")),
            (std::vector<std::string>{"C.uunet", "D.kelpie0012", "D.uunet0011"}));
  EXPECT_EQ(gateway.stats.mailsQueued, 1);
  EXPECT_TRUE(Logged("smail: bob@uunet.example.com via uunet"));
  EXPECT_TRUE(Logged("smail: created " + Spool("uunet/D.uunet0011")));
  EXPECT_TRUE(Logged("smail: created " + Spool("uunet/D.kelpie0012")));
}

TEST_F(MailJobs, ShortNamesJobFilesExactlyWithCcList) {
  gateway.settings.UseHPFS = 0;
  ASSERT_EQ(QueueMail(gateway, "bob@bighub", "ann@bighub carl@bighub", "bighub", mailPath),
            Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("bighub/0011.DAT")), kMail);
  EXPECT_EQ(
      ReadFile(Spool("bighub/0012.DAT")),
      "U uucp kelpie\nF D.bighub0011\nI D.bighub0011\nC rmail bob@bighub ann@bighub carl@bighub\n");
  EXPECT_EQ(ReadFile(Spool("bighub/bighub.CMD")),
            "S 0011.DAT D.bighub0011 uucp - 0011.DAT 0666\n"
            "S 0012.DAT X.kelpie0012 uucp - 0012.DAT 0666\n");
}

TEST_F(MailJobs, TwoJobsAppendFourLines) {
  gateway.settings.UseHPFS = 1;
  ASSERT_EQ(QueueMail(gateway, "a@x.org", "", "", mailPath), Outcome::kDone);
  ASSERT_EQ(QueueMail(gateway, "b@x.org", "", "", mailPath), Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("uunet/C.uunet")),
            "S D.uunet0011 D.uunet0011 uucp - D.uunet0011 0666\n"
            "S D.kelpie0012 X.kelpie0012 uucp - D.kelpie0012 0666\n"
            "S D.uunet0013 D.uunet0013 uucp - D.uunet0013 0666\n"
            "S D.kelpie0014 X.kelpie0014 uucp - D.kelpie0014 0666\n");
  EXPECT_EQ(gateway.stats.mailsQueued, 2);
}

TEST_F(MailJobs, HighBitStrippedFromTheRmailLineOnly) {
  gateway.settings.UseHPFS = 1;
  gateway.settings.StripHibit = 1;
  std::string mail = "Subject: caf\xe9\n\n";
  WriteFile(mailPath, mail);
  ASSERT_EQ(QueueMail(gateway, "j\xfcrgen@x.org", "", "", mailPath), Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0011")), mail);
  EXPECT_EQ(ReadFile(Spool("uunet/D.kelpie0012")),
            "U uucp kelpie\nF D.uunet0011\nI D.uunet0011\nC rmail jxrgen@x.org\n");
}

TEST_F(MailJobs, FindMailRoute) {
  gateway.tables.systems.push_back(Neighbour("sys"));
  struct Case {
    const char* destination;
    const char* system;
  };
  const Case cases[] = {
      {"a!b", "uunet"},                     // a is no neighbour
      {"bighub!bob", "bighub"},             // a bang path through a neighbour
      {"bob@BigHub", "bighub"},             // the entry's own spelling
      {"bob@sys.fido.example.org", "sys"},  // first label under the own domain
      {"bob@sys.example.com", "uunet"},     // two labels, foreign domain
      {"bob@nowhere.fido.example.org", "uunet"},
      {"bob", "uunet"},           // no host at all
      {"bob@bighub x", "uunet"},  // a blank stops the search
  };
  for (const Case& c : cases) {
    std::string system = "uunet";
    FindMailRoute(gateway, c.destination, system);
    EXPECT_EQ(system, c.system) << c.destination;
  }
}

TEST_F(MailJobs, BangPathKeepsItsFormOnTheRmailLine) {
  gateway.settings.UseHPFS = 1;
  ASSERT_EQ(QueueMail(gateway, "bighub!bob", "", "", mailPath), Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("bighub/D.kelpie0012")),
            "U uucp kelpie\nF D.bighub0011\nI D.bighub0011\nC rmail bighub!bob\n");
}

TEST_F(MailJobs, ValuesThatWouldAddLinesOrFieldsAreRefused) {
  gateway.settings.UseHPFS = 1;
  struct Case {
    std::string destination, cc, reason;
  };
  const Case cases[] = {
      {"bob@x.org\nC rmail evil", "", "destination"},
      {"bob@x.org\r", "", "destination"},
      {"bob@x.org other@y.org", "", "destination"},
      {std::string("bob\0@x.org", 10), "", "destination"},
      {"bob@x.org", "ann@x.org\nF /etc/passwd", "Cc list"},
      {"bob@x.org", "ann@x.org\tb", "Cc list"},
  };
  for (const Case& c : cases) {
    gateway.log.lines.clear();
    EXPECT_EQ(QueueMail(gateway, c.destination, c.cc, "", mailPath), Outcome::kTryAgainLater);
    EXPECT_TRUE(Logged("smail: " + c.reason)) << c.reason;
  }
  EXPECT_TRUE(ListFiles(Spool("uunet")).empty());
}

TEST_F(MailJobs, FailuresLeaveNoPartialJob) {
  gateway.settings.UseHPFS = 0;
  // An unreadable mail file.
  EXPECT_EQ(QueueMail(gateway, "bob@x.org", "", "", site / "missing.rfc"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("smail: cannot read " + site / "missing.rfc"));
  // A neighbour without a spool directory: no data file can be created.
  gateway.tables.systems.push_back(Neighbour("ghost"));
  EXPECT_EQ(QueueMail(gateway, "bob@ghost", "", "", mailPath), Outcome::kTryAgainLater);
  EXPECT_FALSE(Exists(Spool("ghost")));
  // The execute file cannot be written (its temporary name is taken by a
  // directory): the data file written before it goes too.
  std::filesystem::create_directories(Spool("uunet/0012.DAT.tmp"));
  EXPECT_EQ(QueueMail(gateway, "bob@x.org", "", "", mailPath), Outcome::kTryAgainLater);
  EXPECT_EQ(ListFiles(Spool("uunet")), std::vector<std::string>{});
  EXPECT_FALSE(Exists(Spool("uunet/uunet.CMD")));
  EXPECT_EQ(gateway.stats.mailsQueued, 3);
}

TEST_F(MailJobs, CommandFileThatCannotBeAppendedEndsTheRun) {
  gateway.settings.UseHPFS = 1;
  std::filesystem::create_directories(Spool("uunet/C.uunet"));
  EXPECT_EXIT(AppendCommandFile(gateway, "uunet", "0001", "0002"), ::testing::ExitedWithCode(9),
              "");
}

// A disk that fills up in the middle of the send lines: the command file
// takes half a line, then no more. The file is cut back to its old lines,
// the job's data and execute files go (they would never be sent), and the
// run ends with 9, its input untouched. The next append is whole.
TEST_F(MailJobs, AHalfWrittenSendLineIsCutBackAndThePairRemoved) {
  for (bool longNames : {true, false}) {
    SCOPED_TRACE(longNames ? "long names" : "short names");
    gateway.settings.UseHPFS = longNames ? 1 : 0;
    std::filesystem::remove_all(Spool("uunet"));
    std::filesystem::create_directories(Spool("uunet"));
    const std::string commandFile = Spool(longNames ? "uunet/C.uunet" : "uunet/uunet.CMD");
    // The file size limit of the process plays the full disk: the old lines
    // fill the command file to 20 bytes below it.
    const rlim_t limit = 4096;
    std::string old;
    while (old.size() + 50 <= limit - 20)
      old += "S D.uunet0001 D.uunet0001 uucp - D.uunet0001 0666\n";
    old += std::string(limit - 20 - old.size() - 1, '#') + "\n";
    WriteFile(commandFile, old);
    gateway.sequence.Set(0x10);
    auto queueOnAFullDisk = [&]() {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = limit;
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) std::_Exit(2);
      (void)QueueMail(gateway, "bob@uunet.example.com", "", "", mailPath);
      std::_Exit(0);
    };
    gateway.log.toStandardError = true;
    EXPECT_EXIT(
        queueOnAFullDisk(), ::testing::ExitedWithCode(9),
        "futoss: failed appending to " + std::string(longNames ? "C\\.uunet" : "uunet\\.CMD"));
    gateway.log.toStandardError = false;
    EXPECT_EQ(ReadFile(commandFile), old);
    EXPECT_EQ(ListFiles(Spool("uunet")),
              std::vector<std::string>{longNames ? "C.uunet" : "uunet.CMD"});
    EXPECT_EQ(ReadFile(mailPath), kMail);
    // With room again the job is queued whole.
    ASSERT_EQ(QueueMail(gateway, "bob@uunet.example.com", "", "", mailPath), Outcome::kDone);
    std::string now = ReadFile(commandFile);
    ASSERT_EQ(now.rfind(old, 0), 0u);
    EXPECT_EQ(now.substr(old.size()), longNames
                                          ? "S D.uunet0011 D.uunet0011 uucp - D.uunet0011 0666\n"
                                            "S D.kelpie0012 X.kelpie0012 uucp - D.kelpie0012 0666\n"
                                          : "S 0011.DAT D.uunet0011 uucp - 0011.DAT 0666\n"
                                            "S 0012.DAT X.kelpie0012 uucp - 0012.DAT 0666\n");
  }
}

}  // namespace
}  // namespace kelpie
