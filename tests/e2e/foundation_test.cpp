// The start and end of a run: options, exit codes, the banner and the
// summary lines, the state file and the instance lock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

#include "support/held_lock.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

const char* kSummary =
    "\nProcessed     0/    0 Mails,     0/    0 Articles ( 0 s )\n"
    "    Gated     0/    0 Mails,     0/    0 Articles ( 0 s )\n";

// A small site: the spool below the starting directory, HomeDir and
// Tempdir beside it, relative to the spool.
void MakeSite(const TempDir& site) {
  BuildSite(site, kSiteNames + kSiteSpool + kSiteFido, "", {"spool", "temp"});
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Foundation, NoArgumentsRunsOnlyTheEndSequence) {
  TempDir site;
  MakeSite(site);
  RunResult run = RunKelpie(site.path(), {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  std::string log = ReadFile(site / "kelpie.log");
  EXPECT_EQ(log.rfind("\nKelpie v0.32(OS/2) - kelpie - up at ", 0), 0u) << log;
  EXPECT_TRUE(EndsWith(log, kSummary)) << log;
  EXPECT_TRUE(EndsWith(run.err, kSummary)) << run.err;

  // kelpie.dat lands in HomeDir, seen from the spool.
  EXPECT_EQ(ReadFile(site / "home/kelpie.dat"), std::string(4, '\0'));

  // The log is appended to; kelpie.dat is read from where it is written.
  const std::string sequence("\xfe\xff\x00\x00", 4);
  WriteFile(site / "home/kelpie.dat", sequence);
  RunResult again = RunKelpie(site.path(), {"-x2"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  std::string twice = ReadFile(site / "kelpie.log");
  EXPECT_EQ(twice.substr(0, log.size()), log);
  EXPECT_TRUE(EndsWith(twice, kSummary));
  EXPECT_GE(twice.size(), 2 * log.size());
  EXPECT_EQ(ReadFile(site / "home/kelpie.dat"), sequence);
}

TEST(Foundation, LogFileOptionIsRelativeToTheStartingDirectory) {
  TempDir site;
  MakeSite(site);
  RunResult run = RunKelpie(site.path(), {"-lother.log", "-e1234"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Exists(site / "kelpie.log"));
  EXPECT_TRUE(EndsWith(ReadFile(site / "other.log"), kSummary));
}

TEST(Foundation, FatalStartsExitWith9) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool withConfiguration;
    std::string out;
    std::string logEnd;  // what the log file ends with; empty: no log file
  } cases[] = {
      {"invalid option", {"-u", "-q"}, {}, true, "kelpie: invalid option -q\n", ""},
      {"lone minus", {"-"}, {}, true, "kelpie: invalid option -\n", ""},
      {"no TZ", {}, {"TZ"}, true, "", "kelpie: no TZ environment variable\n"},
      {"no kelpie.cfg", {}, {}, false, "", ""},
  };
  for (const Case& c : cases) {
    TempDir site;
    if (c.withConfiguration) MakeSite(site);
    RunResult run = RunKelpie(site.path(), c.arguments, c.environment);
    EXPECT_EQ(run.exitCode, 9) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.what;
    std::string log = ReadFile(site / "kelpie.log");
    if (c.logEnd.empty() && c.out.empty()) {
      // The banner came before the failure; no summary follows it.
      EXPECT_EQ(log.rfind("\nKelpie v0.32(OS/2) - kelpie - up at ", 0), 0u) << c.what;
      EXPECT_EQ(log.find("Processed"), std::string::npos) << c.what;
    } else if (c.logEnd.empty()) {
      EXPECT_FALSE(Exists(site / "kelpie.log")) << c.what;
    } else {
      EXPECT_EQ(log.rfind("\nKelpie v0.32(OS/2) - kelpie - up at ", 0), 0u) << c.what;
      EXPECT_TRUE(EndsWith(log, c.logEnd)) << c.what << ": " << log;
    }
    EXPECT_FALSE(Exists(site / "home/kelpie.dat")) << c.what;
  }
}

// Only job execution and FidoNet mode read newsrc.cfg, so a missing one
// shows which mode ran: job execution before FidoNet before netmail.
TEST(Foundation, ModesAreChosenInOrderAndNeedTheAreaMap) {
  struct Case {
    std::vector<std::string> arguments;
    bool readsAreaMap;
  } cases[] = {
      {{"-u"}, true},       {{"-f"}, true},  {{"-bspool/*.bag"}, true}, {{"-n", "-u"}, true},
      {{"-n", "-f"}, true}, {{"-n"}, false}, {{"-eX.job"}, false},      {{}, false},
  };
  for (const Case& c : cases) {
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    TempDir site;
    MakeSite(site);
    std::filesystem::remove(site / "home/newsrc.cfg");
    RunResult run = RunKelpie(site.path(), c.arguments);
    std::string log = ReadFile(site / "kelpie.log");
    if (c.readsAreaMap) {
      EXPECT_EQ(run.exitCode, 9) << shown << ": " << run.err;
      EXPECT_EQ(log.find("Processed"), std::string::npos) << shown;
      EXPECT_FALSE(Exists(site / "home/kelpie.dat")) << shown;
    } else {
      EXPECT_NE(run.exitCode, 9) << shown << ": " << run.err;
      EXPECT_TRUE(EndsWith(log, kSummary)) << shown << ": " << log;
    }
  }
}

// The summary lines put each counter in its place: a job run delivers an
// rmail job for a FidoNet user and a UUCP address, a netmail run gates one
// stored message to UUCP.
TEST(Foundation, SummaryLinesShowTheRunsCounters) {
  TempDir site;
  BuildSite(site,
            kSiteBase + kSiteFido +
                "UseHPFS on\nMailHost uunet\nSystem uunet\nFidoUser joe Joe_Smith 2:240/5\n"
                "FidoAccess 2:240/*.* +A\n",
            "", {"temp", "fido/inmail"});
  QueueRmailJob(site, 1, "joe bob@example.net",
                "From alice Mon Dec 21 09:13:00 2026 remote from uunet\n"
                "From: alice@uunet.example\nTo: joe@fido.example.org, bob@example.net\nSubject: "
                "counted\n\nhello\n");
  WriteFile(site / "fido/netmail/3.msg",
            ReadFile(std::string(KELPIE_FIXTURES) + "/crashmail/netmail-dir/3.msg"));

  struct Case {
    std::vector<std::string> arguments;
    std::string processed;  // the two lines without the elapsed time
    std::string gated;
  } cases[] = {
      {{"-u"},
       "\nProcessed     1/    2 Mails,     0/    0 Articles ( ",
       "    Gated     0/    1 Mails,     0/    0 Articles ( "},
      {{"-n"},
       "\nProcessed     1/    1 Mails,     0/    0 Articles ( ",
       "    Gated     1/    0 Mails,     0/    0 Articles ( "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(site / "kelpie.log");
    RunResult run = RunKelpie(site.path(), c.arguments);
    EXPECT_NE(run.exitCode, 9) << c.arguments[0] << ": " << run.err;
    std::string log = ReadFile(site / "kelpie.log");
    std::size_t processed = log.find(c.processed);
    ASSERT_NE(processed, std::string::npos) << c.arguments[0] << ": " << log;
    std::size_t lineEnd = log.find(" s )\n", processed);
    ASSERT_NE(lineEnd, std::string::npos) << log;
    EXPECT_EQ(log.compare(lineEnd + 5, c.gated.size(), c.gated), 0)
        << c.arguments[0] << ": " << log;
    // Both lines give the same elapsed time.
    std::string elapsed =
        log.substr(processed + c.processed.size(), lineEnd - processed - c.processed.size());
    EXPECT_TRUE(EndsWith(log, c.gated + elapsed + " s )\n")) << log;
  }
}

TEST(Foundation, SecondInstanceWaitsForTheLock) {
  TempDir site;
  MakeSite(site);
  HeldSiteLock running(site);
  ASSERT_TRUE(running.held);
  const std::string& lockPath = running.path;

  std::future<RunResult> second = std::async(std::launch::async, [&] {
    return RunKelpie(site.path(), {}, {"KELPIE_LOCKFILE=" + lockPath});
  });
  // Wait until the second run says it is waiting, then let it go a little
  // later.
  const std::string waiting = "Waiting for \\SEM32\\KELPIE to clear...\n";
  for (int i = 0; i < 600 && ReadFile(site / ".kelpie-test.out").find(waiting) == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Exists(site / "kelpie.log")) << "the run started before the lock was free";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  running.lock.Release();

  RunResult run = second.get();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The second line names the lock file and the process holding it.
  EXPECT_EQ(run.out, waiting + running.HolderLine());
  EXPECT_TRUE(EndsWith(ReadFile(site / "kelpie.log"), kSummary));
}

}  // namespace
}  // namespace kelpie
