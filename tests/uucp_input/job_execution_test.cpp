// Executing the jobs in a neighbour's spool directory: which jobs run, in
// which order, which are set aside, refused or kept, and that no name from
// an execute file reaches outside the neighbour's directory.
#include "uucp_input/job_execution.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/gateway.h"
#include "core/spool_names.h"
#include "support/test_support.h"
#include "uucp_input/own_files.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

const char kMail[] = "From: ann@bighub.example.com\nTo: bob@example.net\nSubject: hi\n\nHello.\n";

class JobExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuietGateway(gateway);
    gateway.settings.Spooldir = site.path() + "/spool";
    gateway.settings.Tempdir = site.path() + "/temp";
    gateway.settings.Nodename = "kelpie";
    gateway.settings.Domain = "fido.example.org";
    gateway.settings.MailHost = "uunet";
    gateway.settings.UseHPFS = 1;
    gateway.tables.systems.push_back(Neighbour("uunet"));
    gateway.tables.systems.push_back(Neighbour("bighub"));
    gateway.tables.systems.push_back(Neighbour("ghost"));  // no spool directory
    fs::create_directories(site / "spool/uunet");
    fs::create_directories(site / "spool/bighub");
    fs::create_directories(site / "spool/kelpie");
    fs::create_directories(site / "temp");
  }
  std::string Spool(const std::string& relative) { return site / ("spool/" + relative); }
  bool Logged(const std::string& text) {
    for (const std::string& line : gateway.log.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> LinesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : gateway.log.lines)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  void Run(const std::string& system) { (void)ExecuteSystemJobs(gateway, system); }

  TempDir site;
  Gateway gateway;
};

TEST_F(JobExecution, MissingRequiredFileSetsTheJobAside) {
  WriteFile(Spool("bighub/X.job1"),
            "U news bighub\nF D.bighub0001\nI D.bighub0001\nC rmail bob@example.net\n");
  WriteFile(Spool("bighub/D.other"), kMail);
  Run("bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), (std::vector<std::string>{"BX.job1", "D.other"}));
  EXPECT_TRUE(
      Logged("uuxqt: failed accessing " + Spool("bighub/D.bighub0001") + " (D.bighub0001), "));
  EXPECT_FALSE(Logged("uuxqt: (exec)"));
  // The next scan no longer sees it.
  gateway.log.lines.clear();
  Run("bighub");
  EXPECT_FALSE(Logged("uuxqt: executing"));
}

TEST_F(JobExecution, ShortNamesSetAsideUnderCrcName) {
  gateway.settings.UseHPFS = 0;
  WriteFile(Spool("bighub/44c933ca.XQT"), "F D.abc\nC rmail bob@example.net\n");
  Run("bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"1914acd5.B"});
  EXPECT_TRUE(Logged("uuxqt: failed accessing " + Spool("bighub/e1d94949.DAT") + " (D.abc), "));
}

TEST_F(JobExecution, RequiredFileNameIsMatchedWithCase) {
  WriteFile(Spool("bighub/X.job1"), "F D.Abc0001\nC hello\n");
  WriteFile(Spool("bighub/d.abc0001"), "x");
  Run("bighub");
  EXPECT_TRUE(Exists(Spool("bighub/BX.job1")));

  // A file whose name begins with the required name satisfies it.
  WriteFile(Spool("bighub/X.job2"), "F D.Abc0001\nI D.Abc0001\nC hello\n");
  WriteFile(Spool("bighub/D.Abc0001.x"), "x");
  Run("bighub");
  EXPECT_FALSE(Exists(Spool("bighub/X.job2")));
  EXPECT_TRUE(Logged("uuxqt: (exec) hello  for bighub - D.Abc0001.x"));
  EXPECT_FALSE(Exists(Spool("bighub/D.Abc0001.x")));
  EXPECT_TRUE(Exists(Spool("bighub/d.abc0001")));
}

TEST_F(JobExecution, UnknownCommandIsDoneAndRemovedWithItsInput) {
  WriteFile(Spool("bighub/X.job1"),
            "U uucp bighub\nF D.bighub0001\nI D.bighub0001\nC uptime now\n");
  WriteFile(Spool("bighub/D.bighub0001"), "data");
  Run("bighub");
  EXPECT_TRUE(ListFiles(Spool("bighub")).empty());
  EXPECT_TRUE(Logged("uuxqt: (exec) uptime now for bighub - D.bighub0001"));
  EXPECT_TRUE(Logged("uuxqt: removed " + Spool("bighub/X.job1")));
  EXPECT_TRUE(Logged("uuxqt: removed " + Spool("bighub/D.bighub0001")));
}

TEST_F(JobExecution, JobWithoutInputLineReadsNul) {
  WriteFile(Spool("bighub/X.job1"), "C uptime\n");
  Run("bighub");
  EXPECT_TRUE(Logged("uuxqt: (exec) uptime  for bighub - nul"));
  EXPECT_FALSE(Exists(Spool("bighub/X.job1")));
}

TEST_F(JobExecution, RefusedJobsAreRemovedAndTheirDataStays) {
  struct Case {
    const char* name;
    std::string lines;
    const char* logLine;
  };
  const Case cases[] = {
      {"no C line", "U uucp bighub\nF D.bighub0001\nI D.bighub0001\n", "uuxqt: command "},
      {"C line without text", "F D.bighub0001\nC\n", "uuxqt: command "},
      {"J without identifier", "J   \nF D.bighub0001\nC uptime\n", "uuxqt: jobId on J not found "},
      {"input not a data file", "F D.bighub0001\nI passwd\nC uptime\n", "uuxqt: refused "},
      {"output without system", "F D.bighub0001\nO out.txt\nC uptime\n", "uuxqt: refused "},
  };
  for (const Case& c : cases) {
    gateway.log.lines.clear();
    WriteFile(Spool("bighub/X.job1"), c.lines);
    WriteFile(Spool("bighub/D.bighub0001"), "data");
    Run("bighub");
    EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"D.bighub0001"}) << c.name;
    EXPECT_FALSE(Logged("uuxqt: (exec)")) << c.name;
    EXPECT_TRUE(Logged(std::string(c.logLine) + Spool("bighub/X.job1"))) << c.name;
  }
}

TEST_F(JobExecution, LocalJobMayNameAnyInput) {
  // The job refused from a neighbour runs from the own node's directory.
  const char lines[] = "I passwd\nO out.txt\nC uptime\n";
  WriteFile(Spool("bighub/X.job1"), lines);
  WriteFile(Spool("kelpie/X.job1"), lines);
  Run("bighub");
  Run("kelpie");
  EXPECT_EQ(LinesWith("uuxqt: (exec)"),
            std::vector<std::string>{"uuxqt: (exec) uptime  for kelpie - passwd"});
  EXPECT_FALSE(Exists(Spool("kelpie/X.job1")));
}

TEST_F(JobExecution, ReportedLinesDoNotStopTheJob) {
  WriteFile(Spool("bighub/X.job1"), "U\nR\nM\n# comment\nZ\nn\nC uptime\n");
  Run("bighub");
  EXPECT_TRUE(Logged("uuxqt: user on U not found " + Spool("bighub/X.job1")));
  EXPECT_TRUE(Logged("uuxqt: requestor on R not found " + Spool("bighub/X.job1")));
  EXPECT_TRUE(Logged("uuxqt: filename on M not found " + Spool("bighub/X.job1")));
  EXPECT_TRUE(Logged("uuxqt: (exec) uptime  for bighub - nul"));
}

TEST_F(JobExecution, OldestFirstThenByName) {
  const auto now = fs::file_time_type::clock::now();
  struct Job {
    const char* name;
    int ageHours;
  };
  const Job jobs[] = {{"X.a", 1}, {"X.b", 30}, {"X.c", 5}, {"X.d", 5}};
  for (const Job& job : jobs) {
    WriteFile(Spool("bighub/") + job.name, std::string("C job-") + job.name + "\n");
    fs::last_write_time(Spool("bighub/") + job.name, now - std::chrono::hours(job.ageHours));
  }
  Run("bighub");
  EXPECT_EQ(LinesWith("uuxqt: (exec)"), (std::vector<std::string>{
                                            "uuxqt: (exec) job-X.b  for bighub - nul",
                                            "uuxqt: (exec) job-X.c  for bighub - nul",
                                            "uuxqt: (exec) job-X.d  for bighub - nul",
                                            "uuxqt: (exec) job-X.a  for bighub - nul",
                                        }));
}

TEST_F(JobExecution, ScanPatternFollowsTheScheme) {
  WriteFile(Spool("bighub/X.long"), "C uptime\n");
  WriteFile(Spool("bighub/1234.XQT"), "C uptime\n");
  WriteFile(Spool("bighub/.hidden.XQT"), "C uptime\n");
  gateway.settings.UseHPFS = 0;
  Run("bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), (std::vector<std::string>{".hidden.XQT", "X.long"}));
}

TEST_F(JobExecution, RnewsUnpacksItsInputAndGoesWithIt) {
  WriteFile(Spool("bighub/X.news"),
            "U news bighub\nZ\nR news\nF D.bighub0001\nI D.bighub0001\nC rnews\n");
  // An article without a newsgroup: routed and dropped.
  WriteFile(Spool("bighub/D.bighub0001"), "#! rnews 5\nhello");
  Run("bighub");
  EXPECT_TRUE(ListFiles(Spool("bighub")).empty());
  EXPECT_TRUE(Logged("rnews: extracted 1 articles"));
}

TEST_F(JobExecution, CompressedNewsIsUnpackedAsFromTheJobsDirectory) {
  // The System entry of the job's directory decides the decompressor; a
  // directory that is not configured has none.
  for (const std::string system : {"bighub", "stranger"}) {
    WriteFile(Spool(system + "/X.job1"), "I D.news\nC rnews\n");
    WriteFile(Spool(system + "/D.news"), "#! gunbatch\nnot gzip");
    Run(system);
    EXPECT_TRUE(Exists(Spool(system + "/X.job1"))) << system;
  }
  EXPECT_TRUE(Logged("rnews: no decompressor for a compressed batch from bighub"));
  EXPECT_TRUE(Logged("rnews: no decompressor for a compressed batch from an unconfigured system"));
}

TEST_F(JobExecution, NamedJobAndUnreadableJob) {
  WriteFile(Spool("bighub/X.job1"), "C uptime\n");
  EXPECT_EQ(ExecuteNamedJob(gateway, "bighub", "X.job1"), JobsExecuted::kSome);
  EXPECT_FALSE(Exists(Spool("bighub/X.job1")));
  EXPECT_EQ(ExecuteNamedJob(gateway, "bighub", "X.gone"), JobsExecuted::kSome);
  EXPECT_TRUE(Logged("uuxqt: failed to open " + Spool("bighub/X.gone")));
}

TEST_F(JobExecution, ResolveSpoolFile) {
  WriteFile(Spool("bighub/D.abc0001x"), "x");
  EXPECT_EQ(ResolveSpoolFile(gateway, "bighub", "D.abc0001"), "D.abc0001x");
  EXPECT_EQ(ResolveSpoolFile(gateway, "bighub", "D.ABC0001"), std::nullopt);
  // Two files begin with the name: neither is taken.
  WriteFile(Spool("bighub/D.abc0001y"), "x");
  EXPECT_EQ(ResolveSpoolFile(gateway, "bighub", "D.abc0001"), std::nullopt);
  // With the listing of the scan the names come from it: a file that is
  // gone is no longer in it (the run takes out what it removes).
  SpoolDirectoryIndex index;
  index.names = {"D.abc0001y", "D.abc0002"};
  EXPECT_EQ(ResolveSpoolFile(gateway, "bighub", "D.abc0001", &index), "D.abc0001y");
  EXPECT_EQ(ResolveSpoolFile(gateway, "bighub", "D.abc0002", &index), "D.abc0002");
  EXPECT_EQ(ResolveSpoolFile(gateway, "bighub", "D.abc0003", &index), std::nullopt);
}

// A job whose data file is absent never takes another job's file that
// begins with its name: it is set aside, and the other job runs on its own.
TEST_F(JobExecution, AnotherJobsDataFileNeverStandsInForAnAbsentOne) {
  WriteFile(Spool("bighub/X.a"), "U news bighub\nF D.bighubB001\nI D.bighubB001\nC rnews\n");
  WriteFile(Spool("bighub/X.b"), "U news bighub\nF D.bighubB0012\nI D.bighubB0012\nC rnews\n");
  WriteFile(Spool("bighub/D.bighubB0012"), "#! rnews 5\nhello");
  Run("bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"BX.a"});
  EXPECT_TRUE(
      Logged("uuxqt: failed accessing " + Spool("bighub/D.bighubB001") + " (D.bighubB001)"));
  EXPECT_TRUE(Logged("uuxqt: (exec) rnews  for bighub - D.bighubB0012"));
}

// Two jobs naming one data file: the first removes it, so the second finds
// it gone, though the listing of the scan named it.
TEST_F(JobExecution, ADataFileRemovedByAnEarlierJobIsMissing) {
  const auto now = fs::file_time_type::clock::now();
  WriteFile(Spool("bighub/X.first"), "F D.bighub0001\nI D.bighub0001\nC uptime\n");
  WriteFile(Spool("bighub/X.second"), "F D.bighub0001\nI D.bighub0001\nC uptime\n");
  fs::last_write_time(Spool("bighub/X.first"), now - std::chrono::hours(2));
  fs::last_write_time(Spool("bighub/X.second"), now - std::chrono::hours(1));
  WriteFile(Spool("bighub/D.bighub0001"), "data");
  Run("bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"BX.second"});
  EXPECT_TRUE(
      Logged("uuxqt: failed accessing " + Spool("bighub/D.bighub0001") + " (D.bighub0001), "));
}

// rmail jobs: every recipient is handed the mail by DeliverMail. Mail for a
// UUCP neighbour is queued onward; for "ghost" (a configured neighbour
// without a spool directory) queueing fails.
TEST_F(JobExecution, RmailForwardsEveryRecipient) {
  WriteFile(Spool("bighub/X.mail"),
            "U uucp bighub\nF D.bighub0001\nI D.bighub0001\nC rmail uunet!a uunet!b\n");
  WriteFile(Spool("bighub/D.bighub0001"), kMail);
  Run("bighub");
  EXPECT_TRUE(Logged("uuxqt: (exec) rmail uunet!a uunet!b for bighub - D.bighub0001"));
  EXPECT_TRUE(ListFiles(Spool("bighub")).empty());
  EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), 2u);
}

// The jobs of a directory are committed in groups, bounded by the count of
// jobs and by the bytes of input taken: six jobs of about 150 bytes each.
TEST_F(JobExecution, JobsAreCommittedInBoundedGroups) {
  struct Case {
    int jobs;
    std::int64_t inputBytes;
    std::uint64_t commits;
  } cases[] = {
      {1000, std::int64_t{64} << 20, 1},  // all in one group
      {2, std::int64_t{64} << 20, 3},     // two jobs a group
      {1000, 400, 2},                     // three jobs (about 450 bytes) fill a group
      {1000, 1, 6},                       // every job its own group
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) {
      std::string n = std::to_string(i);
      WriteFile(Spool("bighub/X.mail" + n),
                "U uucp bighub\nF D.bighub000" + n + "\nI D.bighub000" + n + "\nC rmail uunet!a\n");
      WriteFile(Spool("bighub/D.bighub000" + n), kMail);
    }
    std::uint64_t before = gateway.deferredSync.commitsMade();
    (void)ExecuteSystemJobs(gateway, "bighub", {c.jobs, c.inputBytes, std::chrono::hours(1)});
    EXPECT_EQ(gateway.deferredSync.commitsMade() - before, c.commits)
        << c.jobs << " " << c.inputBytes;
    EXPECT_TRUE(ListFiles(Spool("bighub")).empty());
  }
  EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), 24u);
}

// A recipient list of any length is one line: cut into pieces, the
// recipients after the cut would lose the mail.
TEST_F(JobExecution, LongRecipientListReachesEveryRecipient) {
  std::string recipients;
  for (int i = 0; i < 40; ++i)
    recipients += (i ? " " : "") + std::string("uunet!user") + std::to_string(i);
  recipients += " uunet!last";
  ASSERT_GT(recipients.size(), 255u);
  WriteFile(Spool("bighub/X.mail"), "F D.bighub0001\nI D.bighub0001\nC rmail " + recipients + "\n");
  WriteFile(Spool("bighub/D.bighub0001"), kMail);
  Run("bighub");
  EXPECT_TRUE(ListFiles(Spool("bighub")).empty());
  EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), 41u);
  EXPECT_TRUE(Logged("smail: uunet!last via uunet"));
}

// A recipient that fails keeps the job pending for it alone: the execute
// file is rewritten, whole, with the recipients not yet served, so the
// others are not handed the mail again on every run.
TEST_F(JobExecution, FailingRecipientKeepsTheJobForItAlone) {
  struct Case {
    const char* recipients;
    const char* left;  // the C line left in the execute file
  };
  const Case cases[] = {
      {"uunet!a uunet!b ghost!c", "C rmail ghost!c\n"},
      {"ghost!c uunet!a uunet!b", "C rmail ghost!c\n"},
      {"uunet!a ghost!c uunet!b ghost!d", "C rmail ghost!c ghost!d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    fs::remove_all(Spool("uunet"));
    fs::create_directories(Spool("uunet"));
    fs::remove_all(Spool("ghost"));
    const std::string head = "U uucp bighub\nF D.bighub0001\nI D.bighub0001\n";
    WriteFile(Spool("bighub/X.mail"), head + "C rmail " + c.recipients + "\n# end\n");
    WriteFile(Spool("bighub/D.bighub0001"), kMail);
    Run("bighub");
    EXPECT_EQ(ListFiles(Spool("bighub")), (std::vector<std::string>{"D.bighub0001", "X.mail"}));
    EXPECT_EQ(ReadFile(Spool("bighub/X.mail")), head + c.left + "# end\n");
    EXPECT_EQ(ReadFile(Spool("bighub/D.bighub0001")), kMail);
    const std::size_t queued = ListFiles(Spool("uunet"), "D.uunet*").size();
    EXPECT_EQ(queued, 2u);
    // The next run still cannot reach ghost: nothing else is queued again.
    Run("bighub");
    EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), queued);
    EXPECT_EQ(ReadFile(Spool("bighub/X.mail")), head + c.left + "# end\n");
    // Once ghost's directory is there, the rest goes and the job is done.
    fs::create_directories(Spool("ghost"));
    Run("bighub");
    EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{});
    EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), queued);
    EXPECT_EQ(ListFiles(Spool("ghost"), "D.ghost*").size(),
              std::string(c.left).find(" ghost!d") != std::string::npos ? 2u : 1u);
    EXPECT_EQ(ListFiles(Spool("bighub"), "*.tmp"), std::vector<std::string>{});
  }
}

// Mail that can be neither delivered nor returned (its sender address holds
// a blank) would only wait for ever: once no other delivery failed, the job
// is set aside with the recipients not served.
TEST_F(JobExecution, UnreturnableMailSetsTheJobAside) {
  const std::string mail = "From: Ann Example ann@bighub.example.com\nSubject: hi\n\nHello.\n";
  struct Case {
    const char* recipients;
    bool setAside;
  };
  const Case cases[] = {
      {"uunet!a nobody", true}, {"nobody uunet!a", true}, {"nobody ghost!c uunet!a", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    fs::remove_all(Spool("uunet"));
    fs::remove_all(Spool("bighub"));
    fs::create_directories(Spool("uunet"));
    fs::create_directories(Spool("bighub"));
    gateway.log.lines.clear();
    WriteFile(Spool("bighub/X.mail"),
              std::string("F D.bighub0001\nI D.bighub0001\nC rmail ") + c.recipients + "\n");
    WriteFile(Spool("bighub/D.bighub0001"), mail);
    Run("bighub");
    EXPECT_EQ(ReadFile(Spool("bighub/D.bighub0001")), mail);
    EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), 1u);
    EXPECT_EQ(ListFiles(site / "temp"), std::vector<std::string>{});
    EXPECT_EQ(Exists(Spool("bighub/BX.mail")), c.setAside);
    EXPECT_EQ(Exists(Spool("bighub/X.mail")), !c.setAside);
    EXPECT_EQ(Logged("uuxqt: " + Spool("bighub/X.mail") +
                     " set aside: its mail can be neither delivered nor returned to the sender"),
              c.setAside);
    if (c.setAside) {
      EXPECT_EQ(ReadFile(Spool("bighub/BX.mail")),
                "F D.bighub0001\nI D.bighub0001\nC rmail nobody\n");
    }
    // A set-aside job is not run again, nor is a served recipient.
    Run("bighub");
    EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), 1u);
  }
}

// Hostile execute files: whatever they hold, nothing outside the neighbour's
// directory is opened, renamed or removed, no neighbour data file is
// removed, and the execute file ends in a known state.
TEST_F(JobExecution, HostileExecuteFiles) {
  enum class Ends { kSetAside, kRemoved, kPending, kDone, kAny };
  struct Case {
    const char* name;
    std::string lines;
    Ends ends;
  };
  std::string binary;
  for (int i = 0; i < 2048; ++i) binary.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  const std::string longLine(100 * 1024, 'F');
  std::string manyLines;
  while (manyLines.size() <= 16 * 1024 * 1024) manyLines += "# a comment line of a job\n";
  const Case cases[] = {
      {"traversal on F", "F ../victim\nC uptime\n", Ends::kSetAside},
      {"traversal on I", "I D.x/../../victim\nC uptime\n", Ends::kSetAside},
      {"absolute name on F", "F /etc/passwd\nC uptime\n", Ends::kSetAside},
      {"absolute name on I", "I /etc/passwd\nC uptime\n", Ends::kSetAside},
      {"backslash on F", "F a\\b\nC uptime\n", Ends::kSetAside},
      {"traversal on O", "O ../../victim bighub\nC uptime\n", Ends::kSetAside},
      {"empty F name", "F\nC uptime\n", Ends::kSetAside},
      {"empty F name with blanks", "F    \nC uptime\n", Ends::kSetAside},
      {"empty I name", "I\nC uptime\n", Ends::kSetAside},
      {"control byte in F name",
       std::string("F D.a\x01"
                   "b\nC uptime\n"),
       Ends::kSetAside},
      {"NUL in I name", std::string("I D.a\0b\nC uptime\n", 17), Ends::kSetAside},
      {"no C line", "F D.bighub0001\nI D.bighub0001\n", Ends::kRemoved},
      {"empty file", "", Ends::kRemoved},
      {"binary bytes", binary, Ends::kAny},
      {"100 KB line of F", longLine + "\nC uptime\n", Ends::kSetAside},
      {"100 KB comment", "#" + std::string(100 * 1024, 'x') + "\nC uptime\n", Ends::kDone},
      // What delivery makes of a 100 KB recipient is its own business.
      {"100 KB rmail line", "I D.bighub0001\nC rmail " + std::string(100 * 1024, 'a') + "\n",
       Ends::kAny},
      {"line past the 1 MiB bound", "C uptime " + std::string(1024 * 1024, 'a') + "\n",
       Ends::kSetAside},
      // Short lines, but more of them than any job has.
      {"file past the 16 MiB bound", manyLines + "C uptime\n", Ends::kSetAside},
      {"lines without line feed", "C uptime", Ends::kDone},
  };
  fs::create_directories(Spool("bighub/D.x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Spool("bighub/BX.evil"));
    WriteFile(site / "victim", "outside");
    WriteFile(Spool("victim"), "spool root");
    WriteFile(Spool("bighub/D.bighub0001"), kMail);
    WriteFile(Spool("bighub/X.evil"), c.lines);
    Run("bighub");
    EXPECT_EQ(ReadFile(site / "victim"), "outside");
    EXPECT_EQ(ReadFile(Spool("victim")), "spool root");
    EXPECT_TRUE(Exists("/etc/passwd"));
    bool pending = Exists(Spool("bighub/X.evil"));
    bool setAside = Exists(Spool("bighub/BX.evil"));
    switch (c.ends) {
      case Ends::kSetAside:
        EXPECT_TRUE(setAside);
        EXPECT_FALSE(pending);
        EXPECT_EQ(ReadFile(Spool("bighub/BX.evil")), c.lines);
        break;
      case Ends::kPending:
        EXPECT_TRUE(pending);
        break;
      case Ends::kRemoved:
      case Ends::kDone:
        EXPECT_FALSE(pending);
        EXPECT_FALSE(setAside);
        break;
      case Ends::kAny:
        break;
    }
    // Only a job that ran to its end removes its own input.
    if (c.ends != Ends::kAny) {
      EXPECT_EQ(ReadFile(Spool("bighub/D.bighub0001")), kMail);
    }
    fs::remove(Spool("bighub/X.evil"));
  }
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// A neighbour's job takes only what the neighbour sent: a name of the
// gateway's own outgoing files (listed in the command file, or with its
// own name prefix) sets the job aside, and those files stay untouched.
TEST_F(JobExecution, JobsNamingTheGatewaysOwnFilesAreSetAside) {
  const std::string outgoingData = "From: joe@fido.example.org\nSubject: out\n\nOutgoing.\n";
  const std::string outgoingExecute =
      "U uucp kelpie\nF D.uunet0003\nI D.uunet0003\nC rmail bob@example.net\n";
  const std::string commandFile =
      "S D.uunet0003 D.uunet0003 uucp - D.uunet0003 0666\n"
      "S D.kelpie0004 X.kelpie0004 uucp - D.kelpie0004 0666\n";
  struct Case {
    const char* job;
    const char* logged;  // empty: the failed lookup of a missing file
  } cases[] = {
      {"F D.uunet0003\nI D.uunet0003\nC rmail bob@example.net\n", "F line of "},
      {"I D.uunet0003\nC rmail bob@example.net\n", "I line of "},
      {"F D.kelpie\nI D.kelpie\nC rmail bob@example.net\n", "F line of "},
      {"I D.kelpie\nC rmail bob@example.net\n", "I line of "},
      {"F D.kelpie0004\nC rmail bob@example.net\n", "F line of "},
      {"I D.KELPIE0004\nC rmail bob@example.net\n", "I line of "},
      {"F X.kelpie0004\nC rmail bob@example.net\n", "F line of "},
      {"O D.kelpie0004\nC rmail bob@example.net\n", "O line of "},
      // The prefix lookup passes over the gateway's files: nothing is found.
      {"F D.uunet00\nI D.uunet00\nC rmail bob@example.net\n", ""},
      {"F D.\nI D.\nC rmail bob@example.net\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    fs::remove_all(Spool("uunet"));
    fs::create_directories(Spool("uunet"));
    WriteFile(Spool("uunet/D.uunet0003"), outgoingData);
    WriteFile(Spool("uunet/D.kelpie0004"), outgoingExecute);
    WriteFile(Spool("uunet/C.uunet"), commandFile);
    WriteFile(Spool("uunet/X.job"), c.job);
    gateway.log.lines.clear();
    Run("uunet");
    EXPECT_EQ(ListFiles(Spool("uunet")),
              (std::vector<std::string>{"BX.job", "C.uunet", "D.kelpie0004", "D.uunet0003"}));
    EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0003")), outgoingData);
    EXPECT_EQ(ReadFile(Spool("uunet/D.kelpie0004")), outgoingExecute);
    EXPECT_EQ(ReadFile(Spool("uunet/C.uunet")), commandFile);
    if (*c.logged)
      EXPECT_TRUE(Logged(std::string("uuxqt: ") + c.logged + Spool("uunet/X.job") +
                         " names the gateway's own file "));
    else
      EXPECT_TRUE(Logged("uuxqt: failed accessing "));
    EXPECT_FALSE(Logged("uuxqt: (exec)"));
  }
}

// A file the gateway queues during the run is its own at once: a later job
// of the same scan that names it is set aside.
TEST_F(JobExecution, FilesQueuedDuringTheRunAreTheGatewaysOwnAtOnce) {
  gateway.sequence.Set(0x20);
  // The first job forwards a mail to uunet: D.uunet0021, D.kelpie0022.
  WriteFile(Spool("uunet/X.first"), "F D.uunetA001\nI D.uunetA001\nC rmail someone@example.com\n");
  WriteFile(Spool("uunet/D.uunetA001"), kMail);
  WriteFile(Spool("uunet/X.second"), "F D.uunet0021\nI D.uunet0021\nC rmail bob@example.net\n");
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(Spool("uunet/X.first"), now - std::chrono::hours(2));
  fs::last_write_time(Spool("uunet/X.second"), now - std::chrono::hours(1));
  Run("uunet");
  EXPECT_EQ(ListFiles(Spool("uunet")),
            (std::vector<std::string>{"BX.second", "C.uunet", "D.kelpie0022", "D.uunet0021"}));
  EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0021")), kMail);
  EXPECT_TRUE(Logged("uuxqt: F line of " + Spool("uunet/X.second") +
                     " names the gateway's own file D.uunet0021"));
}

TEST(OwnFiles, TheGatewaysNamePrefixAndShortNames) {
  Gateway gateway;
  gateway.settings.Nodename = "kelpie";
  for (const char* name : {"D.kelpie", "D.kelpie0", "D.kelpie0004", "X.kelpie0004", "d.KELPIE00ff",
                           "D.kelpie0004.tmp", "0003.DAT", "ffff.dat", "0003.DAT.tmp"})
    EXPECT_TRUE(HasOwnNamePrefix(gateway, name)) << name;
  for (const char* name :
       {"D.uunet0003", "D.kelpiehub0001", "D.kelpie2A0001", "D.kelpie00001", "D.kelpiX",
        "e1d94949.DAT", "003.DAT", "0003.XQT", "00g3.DAT", "C.kelpie", "X.kelpi"})
    EXPECT_FALSE(HasOwnNamePrefix(gateway, name)) << name;
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// A job whose work is done but whose execute or data file cannot be removed
// would be done again on every run: the failure is logged at level 0 and
// no further job of the directory is taken in this run. Root may remove any
// file, so the jobs run as an ordinary user in a child process, in a
// neighbour's directory that user may read but not change.
TEST_F(JobExecution, AFinishedJobThatCannotBeRemovedStopsItsDirectory) {
  const auto now = fs::file_time_type::clock::now();
  WriteFile(Spool("bighub/X.first"), "F D.bighub0001\nI D.bighub0001\nC rmail uunet!bob\n");
  WriteFile(Spool("bighub/D.bighub0001"), kMail);
  WriteFile(Spool("bighub/X.second"), "F D.bighub0002\nI D.bighub0002\nC rmail uunet!carl\n");
  WriteFile(Spool("bighub/D.bighub0002"), kMail);
  fs::last_write_time(Spool("bighub/X.first"), now - std::chrono::hours(2));
  fs::last_write_time(Spool("bighub/X.second"), now - std::chrono::hours(1));
  const std::vector<std::string> before = ListFiles(Spool("bighub"));

  auto runAsAnOrdinaryUser = [&]() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    Run("bighub");
    bool ok = Logged("uuxqt: failed to remove " + Spool("bighub/X.first")) &&
              Logged("uuxqt: failed to remove " + Spool("bighub/D.bighub0001")) &&
              Logged("uuxqt: no more jobs taken from bighub in this run") &&
              !Logged("uuxqt: executing " + Spool("bighub/X.second")) &&
              ListFiles(Spool("uunet"), "D.uunet*").size() == 1;
    if (!ok)
      for (const std::string& line : gateway.log.lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::_Exit(ok ? 0 : 1);
  };
  fs::permissions(Spool("bighub"), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  for (const std::string& writable :
       {site.path(), site / "spool", site / "spool/uunet", site / "temp"})
    fs::permissions(writable, fs::perms::all);
  if (::geteuid() != 0) {
    // An ordinary user already: the directory is made read-only for it.
    fs::permissions(Spool("bighub"), fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_EXIT(runAsAnOrdinaryUser(), ::testing::ExitedWithCode(0), "");
  fs::permissions(Spool("bighub"), fs::perms::all);
  EXPECT_EQ(ListFiles(Spool("bighub")), before);
  EXPECT_EQ(ListFiles(Spool("uunet"), "D.uunet*").size(), 1u);
}

// A job that cannot be set aside (its directory may not be changed) stays
// pending, and the failed rename is logged at level 0; the next scan sets
// it aside.
TEST_F(JobExecution, AFailedSetAsideIsLogged) {
  WriteFile(Spool("bighub/X.job1"), "F D.bighub0009\nC rmail uunet!bob\n");
  auto runAsAnOrdinaryUser = [&]() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    Run("bighub");
    bool ok = Logged("uuxqt: cannot set " + Spool("bighub/X.job1") + " aside as " +
                     Spool("bighub/BX.job1") + ": ");
    if (!ok)
      for (const std::string& line : gateway.log.lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::_Exit(ok ? 0 : 1);
  };
  for (const std::string& open : {site.path(), site / "spool"})
    fs::permissions(open, fs::perms::all);
  fs::permissions(Spool("bighub"), ::geteuid() == 0
                                       ? fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec
                                       : fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EXIT(runAsAnOrdinaryUser(), ::testing::ExitedWithCode(0), "");
  fs::permissions(Spool("bighub"), fs::perms::all);
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"X.job1"});
  Run("bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"BX.job1"});
}

}  // namespace
}  // namespace kelpie
