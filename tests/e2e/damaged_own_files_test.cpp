// The gateway's own files damaged (a bad disk, a hand edit, a half-restored
// backup), through the real kelpie binary: an undo journal or a split mark
// naming files outside the site acts on none of them (the journal is moved
// aside to kelpie.jnl.bad), and a state file that is a FIFO or a link to
// /dev/zero is refused with a level 0 line instead of hanging the run or
// reading for ever.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/netmail_test_support.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

void WriteSite(const TempDir& site, const std::string& extra = "") {
  WriteFile(site / "kelpie.cfg",
            "Nodename kelpie\nDomain fido.example.org\nFakeNode 2:240/99\nToNode 2:240/1\n"
            "Spooldir spool\nTempdir ../temp\nHomeDir ../home\nInMail ../fido/inmail\n"
            "InNews ../fido/innews\nNetmailDir ../fido/netmail\nOutbound ../bundles.lst\n"
            "UseHPFS on\nMailHost uunet\nSystem uunet\nUseRfcDupeCheck on\n"
            "FidoAccess 2:240/*.* +A\n" +
                extra);
  WriteFile(site / "home/newsrc.cfg", "alt.test\t\t\t\t+\t=\n");
  for (const char* dir : {"temp", "spool/uunet", "fido/inmail", "fido/innews", "fido/netmail"})
    fs::create_directories(site / dir);
}

// Runs kelpie, killed after 30 seconds should it hang (the exit code is
// then 128 + 9).
test::RunResult RunBounded(const TempDir& site, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"-s", "KILL", "30", KELPIE_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return test::RunProgram("/usr/bin/timeout", site.path(), words);
}

// Each line names a file outside the site, or one reached through a link
// out of it: none is truncated, removed, appended to or replaced, nothing
// of the journal is done, and the journal is kept for the sysop.
TEST(DamagedOwnFiles, AJournalNamingFilesOutsideTheSiteIsMovedAside) {
  const std::string victimText(1389, 'v');
  struct Case {
    const char* name;
    std::function<std::string(const std::string& victim, const std::string& decoy)> line;
  };
  const std::vector<Case> cases = {
      {"F cuts a file back", [](const std::string& v, const std::string&) { return "F 0 - " + v; }},
      {"N removes a file", [](const std::string& v, const std::string&) { return "N " + v; }},
      {"A appends bytes",
       [](const std::string& v, const std::string& d) {
         return "A 1389 " + Hex("chosen bytes\n") + " " + Hex(d) + " " + v;
       }},
      {"M r puts another file in its place",
       [](const std::string& v, const std::string& d) { return "M r " + Hex(d) + " " + v; }},
      {"R removes a file taken",
       [](const std::string& v, const std::string&) {
         struct stat st {};
         EXPECT_EQ(::stat(v.c_str(), &st), 0);
         return "R " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                std::to_string(st.st_mtim.tv_nsec) + " " + v;
       }},
      {"F through a link in the spool",
       [](const std::string&, const std::string&) { return std::string("F 0 - out/victim"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site, outside;
    WriteSite(site);
    const std::string victim = outside / "victim", decoy = outside / "decoy";
    WriteFile(victim, victimText);
    WriteFile(decoy, "decoy");
    fs::create_directory_symlink(outside.path(), site / "spool/out");
    // A line inside the site besides, which alone would be undone.
    WriteFile(site / "spool/uunet/C.uunet", "S D.x D.x uucp - D.x 0666\n");
    const std::string journal =
        "kelpie undo journal 1\nF 0 - uunet/C.uunet\n" + c.line(victim, decoy) + "\n";
    WriteFile(site / "home/kelpie.jnl", journal);

    test::RunResult run = RunBounded(site, {"-f"});
    EXPECT_EQ(ReadFile(victim), victimText) << run.err;
    EXPECT_EQ(ReadFile(decoy), "decoy");
    EXPECT_EQ(ReadFile(site / "spool/uunet/C.uunet"), "S D.x D.x uucp - D.x 0666\n");
    EXPECT_FALSE(Exists(site / "home/kelpie.jnl"));
    EXPECT_EQ(ReadFile(site / "home/kelpie.jnl.bad"), journal);
    EXPECT_NE(run.err.find("kelpie: undo: refused: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("moved aside to ../home/kelpie.jnl.bad; nothing of it is undone"),
              std::string::npos)
        << run.err;
  }
}

// A torn journal (its last line without its line end) is not removed, as
// it was, but moved aside too.
TEST(DamagedOwnFiles, ATornJournalIsMovedAside) {
  TempDir site;
  WriteSite(site);
  const std::string torn = "kelpie undo journal 1\nF 3 6566 uunet/C.uunet";
  WriteFile(site / "home/kelpie.jnl", torn);
  test::RunResult run = RunBounded(site, {"-f"});
  EXPECT_EQ(ReadFile(site / "home/kelpie.jnl.bad"), torn) << run.err;
  EXPECT_NE(run.err.find("kelpie: undo: ../home/kelpie.jnl is no undo journal (torn or damaged)"),
            std::string::npos)
      << run.err;
}

// The mark of a finished split names the packet to remove: one that is no
// packet of the spool root or of the unpack directory stays.
TEST(DamagedOwnFiles, ASplitMarkNamingAnOutsideFileRemovesNothing) {
  TempDir site, outside;
  WriteSite(site);
  WriteFile(outside / "victim.PKT", "keep me");
  WriteFile(site / "spool/0001.PKT.keep", "keep me too");
  test::Netmail stored;
  stored.text = "To: split@example.net\rHi\r";
  WriteFile(site / "temp/split/netm0007.msg", test::Bytes(stored));
  for (const std::string& named : {outside / "victim.PKT", std::string("../spool/0001.PKT.keep")}) {
    SCOPED_TRACE(named);
    WriteFile(site / "temp/split/complete", named);
    test::RunResult run = RunBounded(site, {"-f"});
    EXPECT_EQ(ReadFile(outside / "victim.PKT"), "keep me") << run.err;
    EXPECT_EQ(ReadFile(site / "spool/0001.PKT.keep"), "keep me too");
    EXPECT_NE(run.err.find("no packet of the spool root or of ../temp/unarc; not removed"),
              std::string::npos)
        << run.err;
  }
}

// Every configuration and state file as a FIFO and as a link to /dev/zero:
// the run never hangs or reads for ever; it says so at level 0 and goes on
// as without the file, or stops with exit 9 where the file is needed.
TEST(DamagedOwnFiles, StateFilesThatAreNoRegularFilesAreRefused) {
  struct Case {
    const char* file;  // relative to the site
    int exitCode;      // of "kelpie -f"
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"kelpie.cfg", 9, "config: kelpie.cfg is no regular file"},
      {"home/newsrc.cfg", 9, "kelpie: ../home/newsrc.cfg is no regular file, not read"},
      {"home/msgids.dat", 0, "rnews: ../home/msgids.dat is no regular file, not read"},
      {"home/kelpie.dat", 0, "kelpie: ../home/kelpie.dat is no regular file, not read"},
      {"home/kelpie.jnl", 0, "kelpie: undo: ../home/kelpie.jnl is no regular file"},
      {"bundles.lst", 0, "kelpie: bundle list ../bundles.lst is no regular file, not read"},
  };
  for (const Case& c : cases) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
      TempDir site;
      WriteSite(site);
      const std::string path = site / c.file;
      fs::remove(path);
      if (fifo)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      else
        fs::create_symlink("/dev/zero", path);
      test::RunResult run = RunBounded(site, {"-f"});
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      std::string log = run.err + ReadFile(site / "kelpie.log");
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace kelpie
