// What the sysop sees: the line that says why a run ended, the bounded wait
// for the lock, the configuration warnings, kelpie --check and
// kelpie --requeue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using test::Exists;
using test::ReadFile;
using test::RunKelpie;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

const char* kConfiguration =
    "Nodename kelpie\n"
    "Domain fido.example.org\n"
    "Spooldir spool\n"
    "HomeDir ../home\n"
    "Tempdir ../temp\n"
    "InMail ../fido/inmail\n"
    "InNews ../fido/innews\n"
    "NetmailDir ../fido/netmail\n";

// A small site whose every directory exists.
void MakeSite(const TempDir& site, const std::string& extra = "") {
  WriteFile(site / "kelpie.cfg", kConfiguration + extra);
  for (const char* directory : {"spool", "temp", "fido/inmail", "fido/innews", "fido/netmail"})
    WriteFile(site / (std::string(directory) + "/.keep"), "");
  WriteFile(site / "home/newsrc.cfg", "");
}

[[maybe_unused]] bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Lock, TheWaitNamesTheHolderAndIsBounded) {
  TempDir site;
  MakeSite(site);
  std::string lockPath = site / "held.lock";
  InstanceLock held;
  ASSERT_TRUE(held.TryAcquire(lockPath));
  std::string holder = "kelpie: the lock file " + lockPath + " is held by process " +
                       std::to_string(::getpid()) + "\n";
  // -w on the command line, and the environment variable without it.
  for (const auto& [arguments, environment] :
       std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"-w1", "-u"}, {"KELPIE_LOCKFILE=" + lockPath}},
           {{"-u"}, {"KELPIE_LOCKFILE=" + lockPath, "KELPIE_LOCK_WAIT=1"}}}) {
    RunResult run = RunKelpie(site.path(), arguments, environment);
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.out, "Waiting for \\SEM32\\KELPIE to clear...\n" + holder);
    EXPECT_EQ(run.err, "kelpie: the lock file " + lockPath + " is still held after 1 s: no run\n");
    EXPECT_FALSE(Exists(site / "kelpie.log")) << "the run went on without the lock";
  }
  // A lock file that cannot be made never clears: the run says so at once.
  RunResult run = RunKelpie(site.path(), {}, {"KELPIE_LOCKFILE=" + site / "no/such/dir/k.lock"});
  EXPECT_EQ(run.exitCode, 9);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kelpie: cannot open the lock file " + site / "no/such/dir/k.lock" +
                         ": No such file or directory\n");
}

}  // namespace
}  // namespace kelpie
