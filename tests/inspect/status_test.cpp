// kelpie-inspect as the sysop's tool: --status over a site, directories
// walked, files that are no gateway file, jobs whose data has not come, and
// the gateway's set-aside names.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

RunResult Inspect(const std::string& directory, const std::vector<std::string>& arguments) {
  return RunProgram(KELPIE_INSPECT_BINARY, directory, arguments);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sets access and modification time to the same moment, the given number of seconds before now. A
// failing ASSERT returns from this helper alone; the calling test goes on with the file's old
// times.
void MakeOld(const std::string& path, std::int64_t seconds) {
  struct utimbuf times;
  times.actime = times.modtime = static_cast<std::time_t>(std::time(nullptr) - seconds);
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

TEST(Status, ShowsWhatWaitsAndWhatIsSetAsideAndExitsOneWhenSomethingIsStuck) {
  TempDir site;
  CopyExampleSite(site);
  // The first run names the site and the second leaves it out, which covers both ways to choose
  // it. The untouched site has to exit with 0, or the later exit code 1 would prove nothing.
  RunResult fresh = Inspect(site.path(), {"--status", site.path()});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.out;
  EXPECT_TRUE(Contains(fresh.out, "neighbour uunet: 5 jobs waiting (oldest ")) << fresh.out;
  EXPECT_TRUE(Contains(fresh.out, "neighbour bighub: 0 jobs waiting, 0 set aside")) << fresh.out;
  EXPECT_TRUE(Contains(fresh.out, "bundle list ../fido/bundles.lst: 1 bundles waiting"))
      << fresh.out;
  EXPECT_TRUE(Contains(fresh.out, "undo journal: none pending\nstatus: ok\n")) << fresh.out;

  // A job two days old, a set-aside job whose data never came, a set-aside
  // packet and a journal a killed run left.
  MakeOld(site / "spool/uunet/X.uunetA0001", 2 * 86400);
  // The F line requires D.uunetZ0001, which this test doesn't write. The BX. name puts the job
  // among the set-aside ones: uunet still counts 5 jobs waiting and gains 1 set aside.
  WriteFile(site / "spool/uunet/BX.uunetZ0009",
            "U alice uunet\nF D.uunetZ0001\nI D.uunetZ0001\nC rmail joe\n");
  WriteFile(site / "spool/deadbeef.bad", "short");
  WriteFile(site / "home/kelpie.jnl", "x");
  RunResult stuck = Inspect(site.path(), {"--status"});  // the working directory is the site
  EXPECT_EQ(stuck.exitCode, 1) << stuck.out;
  EXPECT_TRUE(Contains(stuck.out,
                       "neighbour uunet: 5 jobs waiting (oldest 2 d) [older than a day], "
                       "1 set aside"))
      << stuck.out;
  EXPECT_TRUE(Contains(stuck.out,
                       "    set aside: spool/uunet/BX.uunetZ0009: the file D.uunetZ0001 the job "
                       "requires has not arrived"))
      << stuck.out;
  // The expected text stops after the colon, so the wording of what is wrong with the five-byte
  // packet stays free.
  EXPECT_TRUE(Contains(stuck.out,
                       "inbound packets in the spool: 0 packets waiting, 1 set aside\n"
                       "    set aside: spool/deadbeef.bad: "))
      << stuck.out;
  EXPECT_TRUE(Contains(stuck.out, "undo journal ../home/kelpie.jnl: pending")) << stuck.out;
  // The two set aside are the BX. job and the .bad packet; the one waiting longer than a day is
  // X.uunetA0001, moved back 2 * 86400 = 172800 seconds.
  EXPECT_TRUE(
      Contains(stuck.out, "status: needs attention: 2 set aside, 1 waiting longer than a day"))
      << stuck.out;
}

TEST(InspectTool, ASiteWalkedWholeNamesNoGatewayFileAsAProblem) {
  TempDir site;
  CopyExampleSite(site);
  // A run leaves its log and state files.
  ASSERT_EQ(RunKelpie(site.path(), {}).exitCode, 0);
  RunResult brief = Inspect(site.path(), {"--brief", "."});
  EXPECT_EQ(brief.exitCode, 0) << brief.out;
  for (const char* line : {"./kelpie.log: log file, no gateway file to inspect, ok\n",
                           "./uunet.exp: export file of the neighbour uunet, 2 lines, ok\n",
                           "./bin/unarc: script, no gateway file, ok\n",
                           "./kelpie.crontab: text file, no gateway file, ok\n",
                           "./spool/uunet/X.uunetA0001: UUCP execute file, 1 job, ok\n",
                           "./fido/netmail/1.msg: FidoNet stored message"})
    EXPECT_TRUE(Contains(brief.out, line)) << line << "\n" << brief.out;
}

TEST(InspectTool, AJobWhoseDataHasNotComeShowsItsCommandAndTheSetAsideNamesAreKnown) {
  TempDir site;
  CopyExampleSite(site);
  // The same text goes under an X. and a BX. name, so what differs between the two reports comes
  // from the name.
  std::string job = "U alice uunet\nF D.uunetZ0001\nI D.uunetZ0001\nC rmail joe bob\n";
  WriteFile(site / "spool/uunet/X.uunetZ0009", job);
  WriteFile(site / "spool/uunet/BX.uunetZ0008", job);
  RunResult waiting = Inspect(site.path(), {"spool/uunet/X.uunetZ0009"});
  EXPECT_EQ(waiting.exitCode, 1);
  EXPECT_TRUE(Contains(waiting.out, "  command:     rmail\n  recipients:  2: joe, bob\n"))
      << waiting.out;
  EXPECT_TRUE(Contains(waiting.out,
                       "problem: the file D.uunetZ0001 the job requires has not arrived: job "
                       "execution sets the job aside until it does\n"))
      << waiting.out;
  // D.uunetZ0001 is both required (F) and standard input (I). It has to be reported as the
  // requirement, not a second time as a missing input.
  EXPECT_FALSE(Contains(waiting.out, "the input D.uunetZ0001 is missing")) << waiting.out;

  RunResult aside = Inspect(site.path(), {"spool/uunet/BX.uunetZ0008"});
  EXPECT_TRUE(Contains(aside.out, "spool/uunet/BX.uunetZ0008: UUCP execute file, set aside"))
      << aside.out;
  // A packet without messages, 60 bytes long: a 58-byte header with type 2 at offset 18, then the
  // two zero bytes that end a packet. With this content the file is named as a FidoNet packet, and
  // .bad marks it as set aside.
  std::string header(58, '\0');
  header[18] = 2;
  WriteFile(site / "spool/deadbeef.bad", header + std::string(2, '\0'));
  RunResult packet = Inspect(site.path(), {"spool/deadbeef.bad"});
  EXPECT_TRUE(Contains(packet.out, "spool/deadbeef.bad: FidoNet packet, set aside")) << packet.out;
}

}  // namespace
}  // namespace kelpie
