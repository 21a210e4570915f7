// The start of a run removes the temporary files a killed run left behind,
// and only those.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(StaleTemporaries, AreRemovedWithALogLine) {
  TempDir site;
  WriteFile(site / "kelpie.cfg",
            "Spooldir spool\nTempdir ../temp\nHomeDir ../home\nInMail ../fido/inmail\nInNews "
            "../fido/innews\n"
            "Outbound ../bundles.lst\nUseHPFS on\nSystem uunet\nSystem bighub\n");
  const char* stale[] = {"spool/uunet/D.uunet0001.tmp", "spool/bighub/C.bighub.tmp",
                         "temp/mail0002.rfc.tmp", "temp/mail0003.tmp",
                         "fido/inmail/00000001.PKT.tmp", "fido/innews/10000001.PKT.tmp",
                         "home/kelpie.dat.tmp", "bundles.lst.tmp",
                         // Scratch files a killed run left in Tempdir: a compressed
                         // batch's copy, what the decompressor made of it, converted
                         // mail and articles.
                         "temp/comp0001.gz", "temp/comp0002.Z", "temp/comp0003",
                         "temp/mail0004.rfc", "temp/news0005.rfc"};
  const char* kept[] = {
      "spool/uunet/X.uunetA0001", "spool/uunet/D.uunetB0001", "spool/notes.tmp",
      "spool/other/D.x.tmp", "home/notes.tmp", "temp/.tmp", "fido/inmail/00000002.PKT",
      // The stored messages of a split wait for the next FidoNet run.
      "temp/netm0006.msg", "temp/echo0007.msg", "temp/comp12345", "spool/comp0008"};
  for (const char* name : stale) WriteFile(site / name, "half");
  for (const char* name : kept) WriteFile(site / name, "whole");
  fs::create_directories(site / "temp/dir.tmp");

  test::RunResult run = RunKelpie(site.path(), {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : stale) {
    EXPECT_FALSE(Exists(site / name)) << name;
    std::string path = std::string(name);
    // Logged by the path the run uses, relative to the spool.
    std::string shown = path.rfind("spool/", 0) == 0 ? path.substr(6) : "../" + path;
    EXPECT_NE(run.err.find("kelpie: removed stale temporary file " + shown + "\n"),
              std::string::npos)
        << shown << "\n"
        << run.err;
  }
  for (const char* name : kept) EXPECT_TRUE(Exists(site / name)) << name;
  EXPECT_TRUE(fs::is_directory(site / "temp/dir.tmp"));
}

// A packet the last commit holds whose name another file took before the
// commit could give it (its job is gone) is no stale temporary: it is kept
// until its name is free, then named.
TEST(StaleTemporaries, ATemporaryTheJournalStillNamesIsKept) {
  TempDir site;
  WriteFile(site / "kelpie.cfg",
            "Spooldir spool\nTempdir ../temp\nHomeDir ../home\nInMail ../inmail\nInNews "
            "../innews\nSystem uunet\n");
  for (const char* directory : {"spool/uunet", "temp", "home", "inmail", "innews"})
    fs::create_directories(site / directory);
  WriteFile(site / "home/newsrc.cfg", "");
  WriteFile(site / "inmail/00000001.PKT.tmp", "the netmail of a job done");
  WriteFile(site / "inmail/00000001.PKT", "a packet someone else put there");
  WriteFile(site / "home/kelpie.jnl", "kelpie undo journal 1\nM n " +
                                          Hex("../inmail/00000001.PKT.tmp") +
                                          " ../inmail/00000001.PKT\n");

  test::RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_NE(run.err.find("cannot give its name to ../inmail/00000001.PKT"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(site / "inmail/00000001.PKT.tmp"), "the netmail of a job done") << run.err;
  EXPECT_EQ(ReadFile(site / "inmail/00000001.PKT"), "a packet someone else put there");

  // The FidoNet mail processor took the other packet: the next run names it.
  fs::remove(site / "inmail/00000001.PKT");
  run = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(ReadFile(site / "inmail/00000001.PKT"), "the netmail of a job done") << run.err;
  EXPECT_FALSE(Exists(site / "inmail/00000001.PKT.tmp"));
  EXPECT_FALSE(Exists(site / "home/kelpie.jnl"));
}

}  // namespace
}  // namespace kelpie
