// What the sysop sees: the line that says why a run ended, the bounded wait
// for the lock, the configuration warnings, kelpie --check and
// kelpie --requeue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/held_lock.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using test::Exists;
using test::ReadFile;
using test::RunKelpie;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

// Runs the kelpie binary against throwaway sites and compares exit code, standard output, standard
// error and the files left behind with what a sysop should see. Each test makes its own temporary
// directory, so no state passes between tests; within a test, successive runs share the site and
// build on each other. MakeSite appends a test's extra lines to the configuration below, while the
// --check test copies the example site instead. Many expectations quote whole messages, so
// rewording one in the program means changing it here too.
const std::string kConfiguration = test::kSiteNames + test::kSiteSpool + test::kSiteFido;

// A small site whose every directory exists.
void MakeSite(const TempDir& site, const std::string& extra = "") {
  // The extra lines go last because a later line wins: a test can override a base setting such as
  // Spooldir without editing the base text.
  test::BuildSite(site, kConfiguration + extra, "",
                  {"spool", "temp", "fido/inmail", "fido/innews", "fido/netmail"});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Lock, TheWaitNamesTheHolderAndIsBounded) {
  TempDir site;
  MakeSite(site);
  // Holds the lock until the test ends, so both runs in the loop find it taken and neither can win
  // it by chance.
  test::HeldSiteLock running(site);
  ASSERT_TRUE(running.held);
  const std::string& lockPath = running.path;
  // The holder's line is taken from the helper, not written out here, since the run must print it
  // right after its waiting message.
  const std::string holder = running.HolderLine();
  // -w on the command line, and the environment variable without it.
  for (const auto& [arguments, environment] :
       std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"-w1", "-u"}, {"KELPIE_LOCKFILE=" + lockPath}},
           {{"-u"}, {"KELPIE_LOCKFILE=" + lockPath, "KELPIE_LOCK_WAIT=1"}}}) {
    // Both rows ask for a wait of one second, which is why one expected message with "after 1 s"
    // fits the two of them.
    RunResult run = RunKelpie(site.path(), arguments, environment);
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.out, "Waiting for \\SEM32\\KELPIE to clear...\n" + holder);
    EXPECT_EQ(run.err, "kelpie: the lock file " + lockPath + " is still held after 1 s: no run\n");
    // No log file at all shows that the run stopped before it began any work it would log.
    EXPECT_FALSE(Exists(site / "kelpie.log")) << "the run went on without the lock";
  }
  // A lock file that cannot be made never clears: the run says so at once.
  RunResult run = RunKelpie(site.path(), {}, {"KELPIE_LOCKFILE=" + site / "no/such/dir/k.lock"});
  // The exit code is the same 9 as for a lock that stays held, but the empty standard output shows
  // that no waiting was announced. In the expected text "/" binds tighter than "+", so the path is
  // joined first and the message built around it.
  EXPECT_EQ(run.exitCode, 9);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kelpie: cannot open the lock file " + site / "no/such/dir/k.lock" +
                         ": No such file or directory\n");
}

// Every condition that ends a run, or a directory it cannot use, is one
// line naming the file or setting and the reason, on standard error and in
// the log; the exit codes stay.
TEST(Errors, EachSaysWhatAndWhere) {
  struct Case {
    const char* what;
    std::string extraConfiguration;  // appended: a later line wins
    std::vector<std::string> arguments;
    int exitCode;
    // The full text of the message without its line feeds; the loop adds them when it searches.
    std::string line;
    // False only where the log itself cannot be opened, as the message then has no file to go to.
    bool inLog;
  } cases[] = {
      {"no kelpie.cfg",
       "",
       {"-u"},
       9,
       "kelpie: cannot read kelpie.cfg: No such file or directory",
       true},
      {"no HomeDir",
       "HomeDir ../nohome\n",
       {"-u"},
       9,
       "kelpie: HomeDir ../nohome: No such file or directory",
       true},
      {"no newsrc.cfg",
       "HomeDir ../nohome\n",
       {"-f"},
       9,
       "kelpie: cannot read ../nohome/newsrc.cfg: No such file or directory",
       true},
      {"no Spooldir",
       "Spooldir nospool\n",
       {},
       0,
       "kelpie: Spooldir nospool: No such file or directory",
       true},
      {"no NetmailDir",
       "NetmailDir ../nonetmail\n",
       {"-n"},
       0,
       "kelpie: NetmailDir ../nonetmail: No such file or directory",
       true},
      {"a neighbour's directory is a file",
       "System uunet\n",
       {"-u"},
       0,
       "kelpie: System uunet directory uunet: not a directory",
       true},
      {"no log",
       "",
       {"-l/nonexistent/k.log"},
       0,
       "kelpie: cannot open the log file /nonexistent/k.log: No such file or directory (logging "
       "to standard error only)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir site;
    MakeSite(site, c.extraConfiguration);
    // The label doubles as a switch here: renaming that case would leave kelpie.cfg in place and
    // its expected error would not appear.
    if (std::string(c.what) == "no kelpie.cfg") std::remove((site / "kelpie.cfg").c_str());
    // Written for every case, but it is there for the one that adds "System uunet", whose spool
    // directory is then a plain file.
    WriteFile(site / "spool/uunet", "a file where the directory belongs\n");
    RunResult run = RunKelpie(site.path(), c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // The line feeds on both sides demand a complete line, and also that some other output comes
    // before it; a message that opened the output would not match.
    EXPECT_TRUE(Contains(run.err, "\n" + c.line + "\n")) << run.err;
    if (c.inLog) {
      EXPECT_TRUE(Contains(ReadFile(site / "kelpie.log"), "\n" + c.line + "\n"));
    }
  }
}

// A bounce is logged as one: the sender it goes back to and the reason.
TEST(LogLines, ABounceNamesTheSenderItGoesBackToAndWhy) {
  TempDir site;
  // Only joe is given as a FidoNet user, so the job's recipient "nobody" has no route and the mail
  // must bounce.
  MakeSite(site,
           "UseHPFS\nSystem uunet\nMailHost uunet\nFakeNode 2:240/99\nToNode 2:240/1\n"
           "FidoUser joe Joe_Smith 2:240/5\n");
  WriteFile(site / "spool/uunet/X.uunetZ0001",
            "U alice uunet\nF D.uunetZ0001\nI D.uunetZ0001\nC rmail nobody\n");
  WriteFile(site / "spool/uunet/D.uunetZ0001",
            "From alice Tue Dec 22 10:00:00 2026 remote from uunet\n"
            "From: Alice <alice@example.com>\nSubject: Hi\n\nHello.\n");
  RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The envelope line says just "alice"; the address expected in the log is the one in the From:
  // header.
  EXPECT_TRUE(Contains(ReadFile(site / "kelpie.log"),
                       "rmail: mail for nobody bounced back to <alice@example.com>: no such "
                       "recipient in the routing tables\n"))
      << run.err;
}

// Every file below the site with its content, to show that nothing changed.
std::map<std::string, std::string> SiteFiles(const TempDir& site) {
  // Keyed by path, so two snapshots compare equal whatever order the directory walk takes. Only
  // regular files count, by content: a new empty directory or a changed mode would go unnoticed,
  // and names starting with ".kelpie-test" are left out.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(site.path()))
    if (entry.is_regular_file() && entry.path().filename().string().rfind(".kelpie-test", 0) != 0)
      files[entry.path().string()] = ReadFile(entry.path().string());
  return files;
}

TEST(Check, TheExampleSiteIsCleanAndEveryProblemIsNamedWithItsLine) {
  TempDir site;
  test::CopyExampleSite(site);
  test::HeldSiteLock running(site);  // --check takes no lock: it never waits for a run
  ASSERT_TRUE(running.held);
  const std::string& lockPath = running.path;
  RunResult clean = RunKelpie(site.path(), {"--check"}, {"KELPIE_LOCKFILE=" + lockPath});
  EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "");

  std::string configuration = ReadFile(site / "kelpie.cfg");
  // With N line feeds in the file, the first line appended below is line N + 1. This holds only
  // while the example kelpie.cfg ends in a line feed; otherwise that line would join the last one
  // and every number would be off.
  int lines = static_cast<int>(std::count(configuration.begin(), configuration.end(), '\n'));
  WriteFile(site / "kelpie.cfg", configuration +
                                     "NodeNmae kelpie\n"
                                     "ToNode fidonet\n"
                                     "UseHPFS off\n"
                                     "Split 11k\n"
                                     "UnArc ../bin/nounarc\n"
                                     "Tempdir ../notemp\n"
                                     "System ghost\n"
                                     "NewsBatch ghost - - Batch rnews \"no-such-compressor\"\n");
  ::chmod((site / "bin/encode").c_str(), 0644);
  std::remove((site / "home/newsrc.cfg").c_str());
  // Taken after the damage is done and before the check, so a difference can only come from the
  // run itself.
  std::map<std::string, std::string> before = SiteFiles(site);
  RunResult check = RunKelpie(site.path(), {"--check"}, {"KELPIE_LOCKFILE=" + lockPath});
  EXPECT_EQ(check.exitCode, 1);
  // The offset is the position among the eight appended lines: at(1) is NodeNmae, at(8) is
  // NewsBatch.
  auto at = [&](int offset) { return "kelpie.cfg:" + std::to_string(lines + offset) + ": "; };
  int encoderLine = 0;
  {
    std::size_t position = configuration.find("\nEncoder ");
    // The line after the line feed found.
    encoderLine =
        2 + static_cast<int>(std::count(configuration.begin(),
                                        configuration.begin() + static_cast<long>(position), '\n'));
  }
  // The whole output is compared, so order matters: faults in the values come first in file order,
  // then paths and programs in an order of their own, with Tempdir (6) before UnArc (5) and
  // NewsBatch (8) before System (7).
  EXPECT_EQ(check.out,
            at(1) + "unknown keyword 'NodeNmae' (the nearest is Nodename): the line is skipped\n" +
                at(2) +
                "ToNode 'fidonet' is not a FidoNet address zone:net/node.point: ToNode stays "
                "2:240/1.0\n" +
                at(3) +
                "UseHPFS takes no value: 'off' is ignored and UseHPFS is on (leave the line out "
                "to keep it off)\n" +
                at(4) + "Split '11k' is not a number: taken as 11\n" + at(6) +
                "Tempdir ../notemp: No such file or directory\n" + at(5) +
                "UnArc ../bin/nounarc: No such file or directory\n" + "kelpie.cfg:" +
                std::to_string(encoderLine) + ": Encoder ../bin/encode: not executable\n" + at(8) +
                "NewsBatch ghost program no-such-compressor: not found in PATH\n" + at(7) +
                "System ghost: spool directory ghost: No such file or directory\n" +
                "../home/newsrc.cfg: cannot be read: No such file or directory (job execution "
                "and FidoNet mode stop with exit 9)\n");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(SiteFiles(site), before) << "--check changed a file";
}

TEST(Requeue, ASetAsideJobGoesBackOnlyWhenItCanRunAndAPacketOnlyWhenItIsOne) {
  TempDir site;
  MakeSite(site, "UseHPFS\nSystem uunet\nFidoUser joe Joe_Smith 2:240/5\nToNode 2:240/1\n");
  // The job names D.uunetZ0001, which is deliberately not written yet; that missing file is what
  // gets the job set aside.
  WriteFile(site / "spool/uunet/X.uunetZ0009",
            "U alice uunet\nF D.uunetZ0001\nI D.uunetZ0001\nC rmail joe\n");
  RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_TRUE(Contains(run.err,
                       "uuxqt: uunet/X.uunetZ0009 set aside as uunet/BX.uunetZ0009 (kelpie "
                       "--requeue puts it back)\n"))
      << run.err;
  ASSERT_TRUE(Exists(site / "spool/uunet/BX.uunetZ0009"));

  // Its data file has still not come: it stays where it is.
  RunResult early = RunKelpie(site.path(), {"--requeue", "spool/uunet/BX.uunetZ0009"});
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_TRUE(Contains(early.err,
                       "kelpie: spool/uunet/BX.uunetZ0009 not requeued: job execution "
                       "would set it aside again (a file it names is missing)"))
      << early.err;
  EXPECT_TRUE(Exists(site / "spool/uunet/BX.uunetZ0009"));

  WriteFile(site / "spool/uunet/D.uunetZ0001", "From: alice@example.com\nSubject: Hi\n\nHello.\n");
  // The same command that was refused above; only the data file's arrival has changed.
  RunResult requeued = RunKelpie(site.path(), {"--requeue", "spool/uunet/BX.uunetZ0009"});
  EXPECT_EQ(requeued.exitCode, 0) << requeued.err;
  EXPECT_TRUE(Contains(ReadFile(site / "kelpie.log"),
                       "kelpie: requeued spool/uunet/BX.uunetZ0009 as spool/uunet/X.uunetZ0009\n"));
  EXPECT_FALSE(Exists(site / "spool/uunet/BX.uunetZ0009"));
  RunResult later = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(later.exitCode, 1) << later.err;  // a job was executed
  EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetZ0009"));
  // joe is a FidoNet user, so the executed job must leave exactly one packet, proof that the
  // requeued job really delivered its mail.
  EXPECT_EQ(test::ListFiles(site / "fido/inmail", "*.PKT").size(), 1u);

  // A set-aside packet goes back only when it has a packet header.
  WriteFile(site / "spool/deadbeef.bad", "not a packet");
  RunResult junk = RunKelpie(site.path(), {"--requeue", "spool/deadbeef.bad"});
  EXPECT_EQ(junk.exitCode, 1);
  EXPECT_TRUE(Exists(site / "spool/deadbeef.bad"));
  std::string header(58, '\0');
  // A FidoNet type 2 packet header is 58 bytes long with the type at offset 18, low byte first.
  // The two zero bytes added after it end the packet, making a valid one of 60 bytes without
  // messages; the 12 bytes of text tried before could not even hold a header.
  header[18] = 2;
  WriteFile(site / "spool/deadbeef.bad", header + std::string(2, '\0'));
  RunResult packet = RunKelpie(site.path(), {"--requeue", "spool/deadbeef.bad"});
  EXPECT_EQ(packet.exitCode, 0) << packet.err;
  EXPECT_TRUE(Exists(site / "spool/deadbeef.PKT"));
  // Something that is no set-aside work is never renamed.
  RunResult other = RunKelpie(site.path(), {"--requeue", "kelpie.cfg"});
  // Refused with the same exit code 1 as the junk packet and the job without its data.
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_TRUE(Exists(site / "kelpie.cfg"));
}

}  // namespace
}  // namespace kelpie
