// Outgoing news through the kelpie binary: the end of every run packs the
// collected batch of each neighbour, and its start cuts a batch that a
// killed run left torn back to its last whole article.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/spawn.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(OutgoingNews, EveryRunPacksTheBatchesOfEveryNeighbour) {
  TempDir site;
  BuildSite(site,
            kSiteBase +
                "InMail ../inmail\nInNews ../innews\nUseHPFS on\nSystem uunet\n"
                "System bighub\nNewsBatch uunet - - Batch rnews \"\"\n"
                "NewsBatch bighub - - Compress gunbatch \"gzip -9\"\n",
            "", {"temp", "inmail", "innews"});
  const std::string whole = std::string("#! rnews 12\nPath: a\n\n\0x\n", 24);
  // uunet's batch ends in half an entry from a killed run; bighub's is whole.
  WriteFile(site / "spool/uunet/NewsOut", whole + "#! rnews 500\nPath: b\n");
  WriteFile(site / "spool/bighub/NewsOut", whole + whole);

  test::RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string log = ReadFile(site / "kelpie.log");
  EXPECT_NE(log.find("snews: cut uunet/NewsOut back to its last whole article (24 of 45 bytes)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("uuxqt: packing for uunet"), std::string::npos) << log;
  EXPECT_NE(log.find("uuxqt: packing for bighub"), std::string::npos) << log;

  std::vector<std::string> uunet = ListFiles(site / "spool/uunet");
  ASSERT_EQ(uunet, (std::vector<std::string>{"C.uunet", "D.kelpie0002", "D.uunet0001"})) << log;
  EXPECT_EQ(ReadFile(site / "spool/uunet/D.uunet0001"), whole);
  EXPECT_EQ(ReadFile(site / "spool/uunet/D.kelpie0002"),
            "U news kelpie\nZ\nR news\nF D.uunet0001\nI D.uunet0001\nC rnews\n");

  std::vector<std::string> bighub = ListFiles(site / "spool/bighub");
  ASSERT_EQ(bighub, (std::vector<std::string>{"C.bighub", "D.bighub0003", "D.kelpie0004"})) << log;
  std::string data = ReadFile(site / "spool/bighub/D.bighub0003");
  ASSERT_EQ(data.substr(0, 12), "#! gunbatch\n");
  WriteFile(site / "received.gz", data.substr(12));
  ASSERT_EQ(RunProgram("gzip -d " + (site / "received.gz")), 0);
  EXPECT_EQ(ReadFile(site / "received"), whole + whole);

  // Nothing collected: the next run packs nothing and says nothing of it.
  run = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(ReadFile(site / "kelpie.log").find("packing", log.size()), std::string::npos);
}

}  // namespace
}  // namespace kelpie
