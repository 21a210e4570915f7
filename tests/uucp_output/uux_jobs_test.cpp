// Outgoing jobs handed to the real Taylor UUCP uux (the Uux setting), in a
// private configuration (-I) with its own spool: what uux queued is read
// back from its spool.
#include "uucp_output/uux_jobs.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/gateway.h"
#include "support/test_support.h"
#include "uucp_output/mail_jobs.h"
#include "uucp_output/news_batch.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::ListFiles;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Drives the gateway's queueing calls through the uux binary and judges them by the files uux
// leaves behind. The fixture writes a small UUCP configuration and points the gateway's Uux
// setting at it; a test then queues mail or news, finds the job lines with Requests() and follows
// a line to its payload with DataOf(). The gateway's own spool/hub directory is checked as well:
// empty after success, still holding the batch after a failure. The last test starts no program
// and compares argument lists only, so it runs even where the fixture's tests are skipped.
bool HaveUux() { return ::access("/usr/bin/uux", X_OK) == 0; }

// A Taylor UUCP system "gw" with the neighbour "hub", all in the temporary
// directory (uux runs as the uucp user: the directories are open to it).
class TaylorUux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveUux()) GTEST_SKIP() << "Taylor UUCP's uux is not installed (Debian package uucp)";
    test::QuietGateway(gateway);
    std::string uucp = dir / "uucp";
    WriteFile(uucp + "/config", "nodename gw\nspool " + uucp + "/spool\nlockdir " + uucp +
                                    "/lock\nlogfile " + uucp + "/Log\nsysfile " + uucp +
                                    "/sys\nportfile " + uucp + "/port\n");
    WriteFile(uucp + "/sys", "system hub\ntime any\nport p\naddress 127.0.0.1\n");
    WriteFile(uucp + "/port", "port p\ntype tcp\n");
    // Made before the permission loop below, so that these directories are opened up too.
    for (const char* d : {"uucp/spool", "uucp/lock", "spool/hub"}) fs::create_directories(dir / d);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    // The recursive iterator visits what is inside the directory but not the directory itself, so
    // the root needs its own call.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    Settings& s = gateway.settings;
    s.Spooldir = dir / "spool";
    s.Nodename = "kelpie";
    s.UseHPFS = 1;
    // The setting is a command line, not just a path: its words become the first arguments of each
    // uux call.
    s.Uux = "uux -I " + uucp + "/config";
    SystemEntry hub;
    hub.name = "hub";
    gateway.tables.systems.push_back(hub);
  }

  // The execute requests ("E ...") in hub's command files, and the data
  // files they name.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    // "C." is the whole name of a directory. Until a job is queued it may not exist, which counts
    // as no requests.
    std::string commands = dir / "uucp/spool/hub/C.";
    if (!fs::exists(commands)) return lines;
    for (const std::string& name : ListFiles(commands)) {
      std::string text = ReadFile(commands + "/" + name);
      // Keeps the first line only; without a newline, find() gives npos and the whole text is
      // kept.
      lines.push_back(text.substr(0, text.find('\n')));
    }
    return lines;
  }
  std::string DataOf(const std::string& request) const {
    // Takes the second word. For "E D.0001 alice" the search from index 2 finds the blank at 8, so
    // 6 characters, "D.0001", are the name.
    std::string name = request.substr(2, request.find(' ', 2) - 2);
    return ReadFile(dir / ("uucp/spool/hub/D./" + name));
  }

  TempDir dir;
  Gateway gateway;
};

TEST_F(TaylorUux, AMailIsQueuedForTheNeighboursRmailWithItsSenderAndRecipients) {
  std::string mail = "From alice Mon Dec 21 09:00:00 2026 remote from kelpie\nTo: bob@hub\n\nHi.\n";
  ASSERT_EQ(
      QueueMail(gateway, "bob@hub", "carol@hub dave@hub", "hub", MailFile{"mail", mail, true}),
      Outcome::kDone);
  std::vector<std::string> requests = Requests();
  // Three recipients still make one job, with the first address and the blank-separated others
  // joined in a single rmail command.
  ASSERT_EQ(requests.size(), 1u);
  // uux's request: the data, the requestor alice, rmail and the recipients.
  EXPECT_NE(requests[0].find(" alice "), std::string::npos) << requests[0];
  EXPECT_TRUE(requests[0].ends_with(" rmail bob@hub carol@hub dave@hub")) << requests[0];
  EXPECT_EQ(DataOf(requests[0]), mail);
  // Nothing of the gateway's own spool form.
  EXPECT_TRUE(ListFiles(dir / "spool/hub").empty());
}

TEST_F(TaylorUux, AnArticleAndABatchAreQueuedForTheNeighboursRnews) {
  std::string article = "Newsgroups: alt.test\nMessage-ID: <a@b>\n\nText.\n";
  ASSERT_EQ(QueueArticle(gateway, article, "hub"), Outcome::kDone);  // Single mode
  // From here an article only joins NewsOut; uux sees it when PackNewsBatch runs.
  gateway.tables.systems[0].batchMode = 1;
  ASSERT_EQ(QueueArticle(gateway, article, "hub"), Outcome::kDone);
  ASSERT_EQ(PackNewsBatch(gateway, "hub"), Outcome::kDone);
  std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> data;
  for (const std::string& request : requests) {
    EXPECT_TRUE(request.ends_with(" rnews")) << request;
    data.push_back(DataOf(request));
  }
  // The order of the requests follows uux's file names, so the payloads are sorted: '#' comes
  // before 'N', which puts the batch first.
  std::sort(data.begin(), data.end());
  EXPECT_EQ(data[0], "#! rnews " + std::to_string(article.size()) + "\n" + article);
  EXPECT_EQ(data[1], article);
  EXPECT_TRUE(ListFiles(dir / "spool/hub").empty());  // the batch went
}

TEST_F(TaylorUux, AUuxThatFailsKeepsTheBatchAndTheMailIsNotQueued) {
  // Here uux starts but finds no configuration. Appending to the batch doesn't involve uux, so
  // QueueArticle still succeeds and only the packing fails.
  gateway.settings.Uux = "uux -I " + (dir / "uucp/missing-config");
  gateway.tables.systems[0].batchMode = 1;
  std::string article = "Newsgroups: alt.test\n\nText.\n";
  ASSERT_EQ(QueueArticle(gateway, article, "hub"), Outcome::kDone);
  EXPECT_EQ(PackNewsBatch(gateway, "hub"), Outcome::kTryAgainLater);
  EXPECT_EQ(ReadFile(dir / "spool/hub/NewsOut"),
            "#! rnews " + std::to_string(article.size()) + "\n" + article);
  EXPECT_EQ(QueueMail(gateway, "bob@hub", "", "hub", MailFile{"mail", "To: bob\n\nx\n", true}),
            Outcome::kTryAgainLater);
  // This time the program can't even be started; the result is the same.
  gateway.settings.Uux = "/nonexistent/uux";
  EXPECT_EQ(QueueMail(gateway, "bob@hub", "", "hub", MailFile{"mail", "To: bob\n\nx\n", true}),
            Outcome::kTryAgainLater);
  EXPECT_TRUE(Requests().empty());
}

TEST(UuxArguments, RecipientsAreWordsInParenthesesAndTheSenderOnlyWhenItIsAnAddress) {
  Gateway gateway;
  // The double blank checks that splitting the setting yields no empty argument.
  gateway.settings.Uux = "/usr/bin/uux  -I /etc/uucp/alt";
  EXPECT_EQ(UuxMailArguments(gateway, "hub", "From alice@x.org Mon Dec 21\n", {"bob", "c@d"}),
            (std::vector<std::string>{"/usr/bin/uux", "-I", "/etc/uucp/alt", "-p", "-r", "-a",
                                      "alice@x.org", "hub!rmail", "(bob)", "(c@d)"}));
  // Without a usable sender, both -a and its value are dropped: no From line, a word that would
  // read as an option, one with a shell character, and an empty mail.
  for (const char* mail : {"Subject: no From line\n", "From -oi Mon\n", "From a;b Mon\n", ""})
    EXPECT_EQ(UuxMailArguments(gateway, "hub", mail, {"bob"}),
              (std::vector<std::string>{"/usr/bin/uux", "-I", "/etc/uucp/alt", "-p", "-r",
                                        "hub!rmail", "(bob)"}))
        << mail;
  EXPECT_EQ(
      UuxNewsArguments(gateway, "hub"),
      (std::vector<std::string>{"/usr/bin/uux", "-I", "/etc/uucp/alt", "-p", "-r", "hub!rnews"}));
}

}  // namespace
}  // namespace kelpie
