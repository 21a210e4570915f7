#include "fidonet_input/netmail_scan.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "platform/descriptor.h"
#include "support/netmail_test_support.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// A stored netmail from Joe Fido at 2:240/5.
std::string StoredNetmail(const std::string& to, std::uint16_t attribute, const std::string& text) {
  test::Netmail m;
  m.to = to;
  m.attribute = attribute;
  m.text = text;
  return test::Bytes(m);
}

// The descriptors the process has open.
// The open descriptors of files; not the watches of the directories whose
// names the run keeps (platform/kept_listing), which live as long as it.
std::size_t OpenDescriptors() {
  std::size_t open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != "anon_inode:inotify") ++open;
  }
  return open;
}

// A gateway whose mail for the Internet goes to the neighbour uunet.
struct ScanSite : FidoSite {
  ScanSite() {
    Settings& s = gateway.settings;
    s.MailHost = "uunet";
    s.UseHPFS = 1;
    s.Spooldir = dir / "spool";
    s.Tempdir = dir / "temp";
    s.NetmailDir = dir / "netmail";
    SystemEntry uunet;
    uunet.name = "uunet";
    gateway.tables.systems.push_back(uunet);
    AccessFlags allowed = 0;
    SetFlagLetter('A', allowed);
    gateway.tables.fidoAccess.push_back({{2, 240, -1, -1}, allowed});
    test::WriteFile(dir / "temp/.keep", "");
  }
};

TEST(MarkSent, SetsOnlyTheSentBitOrDeletes) {
  ScanSite site;
  const std::string path = site.dir / "netmail/1.msg";
  const std::string before = StoredNetmail("uucp", 0x0111, "To: a@b.c\rHi\r");
  test::WriteFile(path, before);
  ASSERT_EQ(MarkSent(site.gateway, path), Marked::kDone);
  std::string after = test::ReadFile(path);
  std::string expected = before;
  expected[186] = static_cast<char>(0x19);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(site.gateway.log.lines.back(), "fido: " + path + " (Sent)");

  EXPECT_EQ(MarkSent(site.gateway, site.dir / "netmail/none.msg"), Marked::kUnchanged);
  EXPECT_EQ(site.gateway.log.lines.back(), "fido: fail(open) " + (site.dir / "netmail/none.msg"));
  test::WriteFile(site.dir / "netmail/short.msg", "tiny");
  EXPECT_EQ(MarkSent(site.gateway, site.dir / "netmail/short.msg"), Marked::kUnchanged);
  EXPECT_EQ(test::ReadFile(site.dir / "netmail/short.msg"), "tiny");

  site.gateway.settings.KillSent = 1;
  ASSERT_EQ(MarkSent(site.gateway, path), Marked::kDone);
  EXPECT_FALSE(test::Exists(path));
  EXPECT_EQ(site.gateway.log.lines.back(), "fido: " + path + " (KillSent)");
}

TEST(ScanNetmailDir, AFailedDeliveryKeepsTheMessageWaiting) {
  ScanSite site;
  const std::string path = site.dir / "netmail/1.msg";
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  test::WriteFile(path, message);

  // No spool directory for uunet: the job cannot be queued.
  EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastNotDelivered);
  EXPECT_EQ(test::ReadFile(path), message);
  EXPECT_EQ(test::ListFiles(site.dir / "temp", "*.rfc*"), std::vector<std::string>{});
  const auto& log = site.gateway.log.lines;
  EXPECT_NE(
      std::find(log.begin(), log.end(), "fido: " + path + " not delivered, kept for the next run"),
      log.end());

  // Next run the spool is there: the mail is queued and the message done.
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastDelivered);
  std::string sent = test::ReadFile(path);
  EXPECT_EQ(AttributeOf(sent), 0x0009);
  EXPECT_EQ(sent.substr(kStoredHeaderSize), message.substr(kStoredHeaderSize));
  EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.*").size(), 2u);
  EXPECT_EQ(test::ListFiles(site.dir / "temp", "*.rfc*"), std::vector<std::string>{});

  // A message already sent is not taken again.
  EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastNotDelivered);
  EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.*").size(), 2u);
}

// The messages are committed in groups (bounded by messages and by bytes
// read); a message's Sent bit (or its removal under KillSent) waits for the
// commit that holds its mail, so work given up leaves every message waiting.
TEST(ScanNetmailDir, MessagesAreCommittedInGroupsAndMarkedByTheCommit) {
  struct Case {
    int messages;
    std::int64_t bytes;
    bool killSent;
    std::uint64_t commits;
  } cases[] = {
      {1000, std::int64_t{64} << 20, false, 1},
      {2, std::int64_t{64} << 20, false, 2},
      {1000, 1, true, 3},
  };
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  for (const Case& c : cases) {
    ScanSite site;
    site.gateway.settings.KillSent = c.killSent ? 1 : 0;
    test::WriteFile(site.dir / "spool/uunet/.keep", "");
    std::vector<std::string> paths;
    for (int i = 1; i <= 3; ++i) {
      paths.push_back(site.dir / ("netmail/" + std::to_string(i) + ".msg"));
      test::WriteFile(paths.back(), message);
    }
    std::uint64_t before = site.gateway.deferredSync.commitsMade();
    std::size_t open = OpenDescriptors();
    EXPECT_EQ(ScanNetmailDir(site.gateway, {c.messages, c.bytes, std::chrono::hours(1)}),
              NetmailScanEnd::kLastDelivered);
    EXPECT_EQ(site.gateway.deferredSync.commitsMade() - before, c.commits);
    // The messages kept open for their Sent bits are closed by the commits.
    EXPECT_EQ(OpenDescriptors(), open);
    for (const std::string& path : paths) {
      if (c.killSent)
        EXPECT_FALSE(test::Exists(path));
      else
        EXPECT_EQ(AttributeOf(test::ReadFile(path)), 0x0009);
    }
    EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.*").size(), 6u);
  }

  // Gathered and given up: nothing queued, the message unchanged.
  ScanSite site;
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  const std::string path = site.dir / "netmail/1.msg";
  test::WriteFile(path, message);
  {
    DeferredSyncScope unit(site.gateway.deferredSync);
    EXPECT_EQ(MarkSent(site.gateway, path), Marked::kDone);
    EXPECT_EQ(test::ReadFile(path), message);
  }
  (void)site.gateway.deferredSync.Rollback();
  (void)site.gateway.deferredSync.Flush();
  EXPECT_EQ(test::ReadFile(path), message);
}

// A stored message is converted and routed from memory: the scan needs no
// Tempdir at all (no mail file is written and read back), and the spool
// names it draws are tested against one listing of the neighbour's
// directory, taken at the group's first draw, so a file there is never
// overwritten and a name is never given twice.
TEST(ScanNetmailDir, MessagesAreGatedFromMemoryAndNamedAgainstTheSpoolListing) {
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  // The names a first site gives; a second site has the first of them
  // taken already by a file of the neighbour's own.
  std::vector<std::string> names;
  for (bool nameTaken : {false, true}) {
    ScanSite site;
    site.gateway.settings.Tempdir = site.dir / "no-such-tempdir";
    const std::string spool = site.dir / "spool/uunet/";
    test::WriteFile(spool + ".keep", "");
    if (nameTaken) test::WriteFile(spool + names.front(), "the neighbour's own\n");
    for (int i = 1; i <= 3; ++i)
      test::WriteFile(site.dir / ("netmail/" + std::to_string(i) + ".msg"), message);
    EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastDelivered);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(AttributeOf(test::ReadFile(site.dir / ("netmail/" + std::to_string(i) + ".msg"))),
                0x0009);
    std::vector<std::string> files = test::ListFiles(spool, "D.*");
    if (!nameTaken) {
      names = files;
      ASSERT_EQ(names.size(), 6u);
      continue;
    }
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(test::ReadFile(spool + names.front()), "the neighbour's own\n");
    // The command file names each of the six files the scan wrote once.
    std::vector<std::string> sent;
    std::istringstream commands(test::ReadFile(spool + "C.uunet"));
    for (std::string line; std::getline(commands, line);)
      sent.push_back(line.substr(2, line.find(' ', 2) - 2));
    std::sort(sent.begin(), sent.end());
    std::erase(files, names.front());
    EXPECT_EQ(sent, files);
  }
}

// A group keeps its messages open for their Sent bits only as far as the
// process may keep descriptors; the others are marked through their path.
// The scan runs in a child whose limit of open files leaves room for two.
TEST(ScanNetmailDir, MessagesBeyondTheDescriptorBudgetAreMarkedByTheirPath) {
  ScanSite site;
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  for (int i = 1; i <= 5; ++i)
    test::WriteFile(site.dir / ("netmail/" + std::to_string(i) + ".msg"), message);
  auto scanWithFewDescriptors = [&]() {
    struct rlimit limit = {kDescriptorReserve + 2, kDescriptorReserve + 2};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    std::_Exit(ScanNetmailDir(site.gateway) == NetmailScanEnd::kLastDelivered ? 0 : 1);
  };
  EXPECT_EXIT(scanWithFewDescriptors(), ::testing::ExitedWithCode(0), "");
  for (int i = 1; i <= 5; ++i) {
    std::string sent = test::ReadFile(site.dir / ("netmail/" + std::to_string(i) + ".msg"));
    EXPECT_EQ(AttributeOf(sent), 0x0009) << i;
    EXPECT_EQ(sent.substr(kStoredHeaderSize), message.substr(kStoredHeaderSize));
  }
  EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.*").size(), 10u);
}

// A symbolic link in the netmail directory is not a message the gateway
// takes: it could never be marked sent where it stands (and would be gated
// on every run), and the Sent bit must not go into the file it names.
TEST(ScanNetmailDir, ALinkIsNeitherGatedNorWrittenThrough) {
  ScanSite site;
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  const std::string outside = site.dir / "elsewhere.msg";
  test::WriteFile(outside, message);
  const std::string link = site.dir / "netmail/1.msg";
  std::filesystem::create_directories(site.dir / "netmail");
  std::filesystem::create_symlink(outside, link);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastNotDelivered);
    EXPECT_EQ(site.gateway.log.lines.back(), "fido: failed open " + link);
  }
  EXPECT_EQ(test::ReadFile(outside), message);
  EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.*"), std::vector<std::string>{});
}

TEST(ScanNetmailDir, AMessageThatCannotBeMarkedIsNotGated) {
  ScanSite site;
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  const std::string path = site.dir / "netmail/1.msg";
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  test::WriteFile(path, message);
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  auto scanTwice = [&]() {
    bool ok = true;
    for (int run = 0; run < 2; ++run)
      ok = ScanNetmailDir(site.gateway) == NetmailScanEnd::kLastNotDelivered && ok;
    return ok && test::ListFiles(site.dir / "spool/uunet", "D.*").empty() &&
           test::ReadFile(path) == message &&
           site.gateway.log.lines.back() == "fido: failed open " + path;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(scanTwice());
    return;
  }
  // Root may write any file, so the scan runs as an ordinary user in a
  // child process, over a site that user may change (but for the message).
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(site.dir.path()))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
  fs::permissions(site.dir.path(), fs::perms::all);
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        std::_Exit(scanTwice() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ScanNetmailDir, ResultIsThatOfTheLastMessage) {
  ScanSite site;
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastDelivered);  // no message at all

  test::WriteFile(site.dir / "netmail/1.msg",
                  StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r"));
  test::WriteFile(site.dir / "netmail/2.MSG", StoredNetmail("Joe Smith", 0x0001, "Hi Joe\r"));
  EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastNotDelivered);
  EXPECT_EQ(AttributeOf(test::ReadFile(site.dir / "netmail/1.msg")), 0x0009);
  EXPECT_EQ(AttributeOf(test::ReadFile(site.dir / "netmail/2.MSG")), 0x0001);
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// Under KillSent a gated message that cannot be deleted would be gated again
// on every run: it gets its Sent bit instead, the failure is logged at level
// 0, and no further message is taken from the directory in this run. Root
// may delete any file, so the scan runs as an ordinary user in a child, over
// a netmail directory that user may not change (its messages it may).
TEST(ScanNetmailDir, AMessageThatCannotBeDeletedIsMarkedSentAndStopsTheScan) {
  namespace fs = std::filesystem;
  ScanSite site;
  site.gateway.settings.KillSent = 1;
  test::WriteFile(site.dir / "spool/uunet/.keep", "");
  const std::string first = site.dir / "netmail/1.msg";
  const std::string second = site.dir / "netmail/2.msg";
  const std::string message = StoredNetmail("uucp", 0x0001, "To: john@example.com\rHi\r");
  test::WriteFile(first, message);
  test::WriteFile(second, message);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(site.dir.path()))
    fs::permissions(entry.path(), fs::perms::all);
  fs::permissions(site.dir.path(), fs::perms::all);
  fs::permissions(site.dir / "netmail", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);

  auto scanAsAnOrdinaryUser = [&]() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    (void)ScanNetmailDir(site.gateway);
    const auto& log = site.gateway.log.lines;
    auto logged = [&](const std::string& text) {
      return std::any_of(log.begin(), log.end(),
                         [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    };
    bool ok = logged("fido: fail(remove) " + first) && logged("fido: " + first + " (Sent)") &&
              logged("fido: no more messages taken from " + site.gateway.settings.NetmailDir +
                     " in this run") &&
              test::ListFiles(site.dir / "spool/uunet", "D.uunet*").size() == 1;
    if (!ok)
      for (const std::string& line : log) std::fprintf(stderr, "%s\n", line.c_str());
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(scanAsAnOrdinaryUser(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(AttributeOf(test::ReadFile(first)), 0x0009);
  EXPECT_EQ(test::ReadFile(second), message);
  EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.uunet*").size(), 1u);

  // The next run (the directory writable again) passes over the first and
  // gates the second.
  fs::permissions(site.dir / "netmail", fs::perms::all);
  EXPECT_EQ(ScanNetmailDir(site.gateway), NetmailScanEnd::kLastDelivered);
  EXPECT_TRUE(test::Exists(first));
  EXPECT_FALSE(test::Exists(second));
  EXPECT_EQ(test::ListFiles(site.dir / "spool/uunet", "D.uunet*").size(), 2u);
}

}  // namespace
}  // namespace kelpie
