// The gateway beside a UUCP transport that keeps its own spool (Taylor
// UUCP): kelpie-rmail and kelpie-rnews, run by its uuxqt, queue jobs that
// `kelpie -u` then executes; with the Uux setting outgoing jobs are handed
// to its uux; -c runs a site from elsewhere. The whole site with two real
// Taylor UUCP systems and INN is in debian_site_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/text.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::ListFiles;
using test::ReadFile;
using test::RunKelpie;
using test::RunProgramWithInput;
using test::TempDir;
using test::WriteFile;

// Builds the site on disk for a test. The directories in the configuration are relative to the
// spool, where a run works: with Spooldir spool, ../temp is temp in the site and ../fido/inmail is
// fido/inmail. uunet is the host for mail and news; bighub is fed alt. as uncompressed batches.
// `extra` is whole configuration lines, each with its line end, and goes in last.
void WriteSite(const TempDir& site, bool longNames, const std::string& extra = "") {
  std::string config =
      "Nodename kelpie\n"
      "Domain fido.example.org\n"
      "FakeNode 2:240/99\n"
      "ToNode 2:240/1\n"
      "Spooldir spool\n"
      "Tempdir ../temp\n"
      "HomeDir ../home\n"
      "InMail ../fido/inmail\n"
      "InNews ../fido/innews\n"
      "MailHost uunet\n"
      "NewsHost uunet\n"
      "System uunet\n"
      "System bighub\n"
      "NewsBatch bighub - - Batch rnews \"\"\n"
      "FidoUser joe Joe_Smith 2:240/5\n"
      "FidoAccess 2:*/*.* +A\n";
  // Chooses the naming scheme of queued files: with it an execute file is named X.uunetK...,
  // without it the name ends in .XQT and its data file in .DAT.
  if (longNames) config += "UseHPFS\n";
  WriteFile(site / "kelpie.cfg", config + extra);
  WriteFile(site / "home/newsrc.cfg", "alt.test\t+\t=\n");
  WriteFile(site / "bighub.exp", "alt.\n");
  // The neighbours' spool directories must be there before a job is queued: the refusal test takes
  // spool/bighub away again to get exit code 75.
  for (const char* d : {"temp", "fido/inmail", "fido/innews", "spool/uunet", "spool/bighub"})
    fs::create_directories(site / d);
}

// The local part joe is the FidoUser of WriteSite, so a gated copy is addressed to Joe Smith. The
// uux test swaps the To: line for a UUCP neighbour's user and keeps the rest.
const std::string kMail =
    "From alice Mon Dec 21 09:00:00 2026 remote from uunet\n"
    "From: Alice Example <alice@example.com>\n"
    "To: joe@fido.example.org\n"
    "Subject: through uuxqt\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "Message-ID: <uuxqt-1@example.com>\n\n"
    "Hello Joe.\n";

// Articles differ in nothing but the Message-ID, so a batch of several needs a different `id` for
// each, or they would be duplicates of one article.
std::string Article(const std::string& id) {
  return "Path: uunet!alice\nFrom: alice@example.com (Alice)\nNewsgroups: alt.test\n"
         "Subject: news through uuxqt\nDate: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <" +
         id + ">\n\nHello group.\n";
}

// Puts the articles behind one another, each after a line with its size in bytes. Nothing
// separates them, so the size alone tells where the next entry starts: "hi\n" becomes "#! rnews
// 3\nhi\n". No articles give an empty batch.
std::string Batch(const std::vector<std::string>& articles) {
  std::string batch;
  for (const std::string& article : articles)
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  return batch;
}

// Queues `data` as uuxqt would: on standard input, with the neighbour in UU_MACHINE. The -c pair
// goes before `arguments`, so that a "--" among them ends the options without hiding the site.
test::RunResult Rmail(const TempDir& site, const std::vector<std::string>& arguments,
                      const std::string& data,
                      const std::vector<std::string>& environment = {"UU_MACHINE=uunet"}) {
  std::vector<std::string> all{"-c", site.path()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProgramWithInput(KELPIE_RMAIL_BINARY, site.path(), all, environment, data);
}

// As Rmail, but the data comes before the arguments, since rnews takes no recipient.
test::RunResult Rnews(const TempDir& site, const std::string& data,
                      const std::vector<std::string>& arguments = {},
                      const std::vector<std::string>& environment = {"UU_MACHINE=uunet"}) {
  std::vector<std::string> all{"-c", site.path()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProgramWithInput(KELPIE_RNEWS_BINARY, site.path(), all, environment, data);
}

// Every file of the neighbour's directory (temporary names included).
std::vector<std::string> SpoolFiles(const TempDir& site, const std::string& system) {
  return ListFiles(site / ("spool/" + system));
}

// The parameter is true for long names (UseHPFS) and false for short ones.
class QueuedByUuxqt : public ::testing::TestWithParam<bool> {};

TEST_P(QueuedByUuxqt, AnRmailJobIsQueuedWholeAndGatedByTheNextRun) {
  bool longNames = GetParam();
  TempDir site;
  WriteSite(site, longNames);
  test::RunResult queued = Rmail(site, {"joe@fido.example.org"}, kMail);
  ASSERT_EQ(queued.exitCode, 0) << queued.err;
  EXPECT_EQ(queued.err, "");

  // One data file and one execute file, in the scheme of the site.
  std::vector<std::string> files = SpoolFiles(site, "uunet");
  ASSERT_EQ(files.size(), 2u);
  std::string execute, data;
  for (const std::string& name : files) {
    // The name alone tells the execute file from the data file. If both or neither matched, one of
    // the two strings would stay empty and the assertions below would stop the test.
    bool isExecute = longNames ? name.rfind("X.uunetK", 0) == 0 : name.ends_with(".XQT");
    (isExecute ? execute : data) = name;
  }
  ASSERT_FALSE(execute.empty());
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(ReadFile(site / ("spool/uunet/" + data)), kMail);
  std::string job = ReadFile(site / ("spool/uunet/" + execute));
  // Takes the name between "F " and the line end. "U uucp uunet\n" is 13 bytes, so "F " is at 13
  // and the name at 15; a name of 24 bytes ends at 39, and 39 - 13 - 2 = 24.
  std::string dataName =
      job.substr(job.find("F ") + 2, job.find('\n', job.find("F ")) - job.find("F ") - 2);
  EXPECT_EQ(job,
            "U uucp uunet\nF " + dataName + "\nI " + dataName + "\nC rmail joe@fido.example.org\n");
  EXPECT_EQ(dataName.rfind("D.uunetK", 0), 0u) << dataName;
  EXPECT_EQ(dataName.size(), std::string("D.uunetK").size() + 16);
  if (!longNames) {
    // The short name is the CRC-32 of the long name in hex, so a run can find the file from the F
    // line alone. %x drops leading zeros: a CRC of 0x00ab12cd gives ab12cd.DAT.
    EXPECT_EQ(data, Format("%x.DAT", static_cast<unsigned>(Crc32String(dataName))));
  }

  test::RunResult run = RunKelpie(site.path(), {"-u"});
  ASSERT_EQ(run.exitCode, 1) << run.err;  // the job flag: a job was handled
  // Both files of the job must go once it is gated, or the next run would deliver the mail again.
  EXPECT_TRUE(SpoolFiles(site, "uunet").empty());
  std::vector<std::string> packets = ListFiles(site / "fido/inmail", "*.pkt");
  ASSERT_EQ(packets.size(), 1u);
  std::string packet = ReadFile(site / ("fido/inmail/" + packets[0]));
  // The underscore in the FidoUser line stands for the blank in the name.
  EXPECT_NE(packet.find("Joe Smith"), std::string::npos);
  EXPECT_NE(packet.find("Hello Joe."), std::string::npos);
}

// Follows one batch from rnews through the gateway to its two destinations, the echo area's packet
// and bighub's spool.
TEST_P(QueuedByUuxqt, AnRnewsBatchIsQueuedAndGatedToEchomailAndTheOtherNeighbour) {
  TempDir site;
  WriteSite(site, GetParam());
  std::string batch = Batch({Article("n1@example.com"), Article("n2@example.com")});
  test::RunResult queued = Rnews(site, batch);
  ASSERT_EQ(queued.exitCode, 0) << queued.err;
  std::vector<std::string> files = SpoolFiles(site, "uunet");
  ASSERT_EQ(files.size(), 2u);
  // The two files are told apart by content rather than name, so the check holds for both naming
  // schemes.
  for (const std::string& name : files) {
    std::string content = ReadFile(site / ("spool/uunet/" + name));
    EXPECT_TRUE(content == batch || content.ends_with("\nC rnews\n")) << name << ": " << content;
  }

  test::RunResult run = RunKelpie(site.path(), {"-u"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(SpoolFiles(site, "uunet").empty());
  std::vector<std::string> packets = ListFiles(site / "fido/innews", "*.pkt");
  ASSERT_EQ(packets.size(), 1u) << run.err;
  std::string packet = ReadFile(site / ("fido/innews/" + packets[0]));
  EXPECT_NE(packet.find("AREA:ALT.TEST"), std::string::npos);
  // bighub's feed takes alt.: one batch job with both articles.
  EXPECT_FALSE(SpoolFiles(site, "bighub").empty());
}

// Names the instances LongNames and ShortNames in the test output in place of an index.
INSTANTIATE_TEST_SUITE_P(BothNamingSchemes, QueuedByUuxqt, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LongNames" : "ShortNames"; });

// What the entry points refuse, and that a refusal or failure leaves
// nothing in the spool.
TEST(IncomingJobEntry, WhatCannotBeQueuedExitsNonZeroWithALineAndLeavesNothing) {
  // `environment` replaces the helpers' default, so each case has to name its neighbour itself; a
  // bare UU_MACHINE, with no value, gives the run none.
  struct Case {
    const char* what;
    bool rnews;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int exitCode;
    const char* message;
  };
  // The exit codes are those of sysexits: 64 for wrong usage, 65 for bad input, 75 for a failure
  // that may pass, so that the job can be tried again. "--" lets -oi reach the recipient check
  // instead of failing as an option with 64. Recipients are written into the job's C line, where a
  // line end would start a second command.
  const std::vector<Case> cases = {
      {"unknown neighbour", false, {"joe"}, {"UU_MACHINE=stranger"}, 65, "no configured System"},
      {"neighbour that names a path",
       false,
       {"joe"},
       {"UU_MACHINE=../uunet"},
       65,
       "no configured System"},
      {"no neighbour", false, {"joe"}, {"UU_MACHINE"}, 64, "no neighbour"},
      {"no recipient", false, {}, {"UU_MACHINE=uunet"}, 65, "names no recipient"},
      {"recipient taken for an option",
       false,
       {"--", "-oi"},
       {"UU_MACHINE=uunet"},
       65,
       "is not an address"},
      {"recipient with a shell character",
       false,
       {"joe;rm"},
       {"UU_MACHINE=uunet"},
       65,
       "is not an address"},
      {"recipient with a blank",
       false,
       {"joe smith"},
       {"UU_MACHINE=uunet"},
       65,
       "is not an address"},
      {"recipient with a line end",
       false,
       {"joe\nC rnews"},
       {"UU_MACHINE=uunet"},
       65,
       "is not an address"},
      {"unknown option", false, {"-x", "joe"}, {"UU_MACHINE=uunet"}, 64, "unknown option"},
      {"rnews with an argument", true, {"extra"}, {"UU_MACHINE=uunet"}, 64, "takes no arguments"},
      {"neighbour without a spool directory",
       false,
       {"joe"},
       {"UU_MACHINE=bighub"},
       75,
       "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir site;
    WriteSite(site, true);
    // Gone in every case, but just the last one names bighub as the neighbour; the others are
    // refused for their own reason before this matters.
    fs::remove_all(site / "spool/bighub");
    test::RunResult result = c.rnews ? Rnews(site, "x", c.arguments, c.environment)
                                     : Rmail(site, c.arguments, kMail, c.environment);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(SpoolFiles(site, "uunet").empty());
  }
}

// Runs rmail from an unrelated directory without -c, so the site can come from KELPIE_SITE alone
// and the neighbour from -s alone. UUNET must match the System entry uunet whatever the case.
TEST(IncomingJobEntry, TheNeighbourMayBeNamedByAnOptionAndTheSiteByKelpieSite) {
  TempDir site;
  WriteSite(site, true);
  TempDir elsewhere;
  test::RunResult queued =
      RunProgramWithInput(KELPIE_RMAIL_BINARY, elsewhere.path(), {"-s", "UUNET", "joe"},
                          {"UU_MACHINE", "KELPIE_SITE=" + site.path()}, kMail);
  ASSERT_EQ(queued.exitCode, 0) << queued.err;
  // The System entry's own spelling names the directory and the job.
  std::vector<std::string> files = SpoolFiles(site, "uunet");
  ASSERT_EQ(files.size(), 2u);
  // Counts on the list being in name order, where the data file's D. comes before X.
  EXPECT_EQ(files[1].rfind("X.uunetK", 0), 0u);
}

// -c runs a site from another directory: its kelpie.cfg, its relative
// directories and its log.
TEST(SiteDirectory, DashCRunsTheSiteFromAnywhere) {
  TempDir site;
  WriteSite(site, true);
  ASSERT_EQ(Rmail(site, {"joe@fido.example.org"}, kMail).exitCode, 0);
  TempDir elsewhere;
  // Tries -c with its directory as a separate argument and joined to it. The first run gates the
  // queued mail and exits 1; the second finds no job and may exit 0, so both codes are accepted.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-c", site.path(), "-u"},
        std::vector<std::string>{"-c" + site.path(), "-u"}}) {
    test::RunResult run = RunKelpie(elsewhere.path(), arguments);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.err;
  }
  // One packet after two runs: the second did not gate the mail again.
  EXPECT_EQ(ListFiles(site / "fido/inmail", "*.pkt").size(), 1u);
  EXPECT_TRUE(test::Exists(site / "kelpie.log"));
  EXPECT_FALSE(test::Exists(elsewhere / "kelpie.log"));

  test::RunResult missing = RunKelpie(elsewhere.path(), {"-c", site / "nowhere", "-u"});
  EXPECT_EQ(missing.exitCode, 9);
  EXPECT_NE(missing.err.find("cannot change to the site directory"), std::string::npos);
}

// With Uux set, the jobs go to the transport's uux, never into the
// gateway's own spool; a failing uux keeps the input.
TEST(QueuedThroughUux, AFailingUuxKeepsTheJobPendingAndWritesNoSpoolFile) {
  // The command false exits non-zero whatever it is given, so it stands in for a uux that cannot
  // queue the job.
  TempDir site;
  WriteSite(site, true, "Uux false\n");
  std::string mail = kMail;
  // A mail for a UUCP neighbour's user goes out again through uux.
  size_t to = mail.find("To: ");
  // Replaces the line up to but not including its line end, so the header below stays on its own
  // line. The recipient given to Rmail next is changed to match.
  mail.replace(to, mail.find('\n', to) - to, "To: bob@bighub");
  ASSERT_EQ(Rmail(site, {"bob@bighub"}, mail).exitCode, 0);
  test::RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_NE(run.err.find("smail: uux for"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("failed"), std::string::npos) << run.err;
  // The job is still there for the next run; nothing was written for bighub.
  EXPECT_EQ(SpoolFiles(site, "uunet").size(), 2u);
  EXPECT_TRUE(SpoolFiles(site, "bighub").empty());
}

}  // namespace
}  // namespace kelpie
