// The UUCP news road with the real kelpie binary: rnews jobs from the news
// host and a neighbour (plain, gzip and compress batches, decompressed by
// the real gzip and uncompress), gated to echo areas and fed to the
// neighbours whose .exp wants them, dupes dropped in a second run, areas
// made on the fly and appended to newsrc.cfg, BAG files (-b), and the jobs
// that must stay or be set aside.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string Article(const std::string& path, const std::string& newsgroups, const std::string& id,
                    const std::string& body = "Hello from the news road.\n") {
  return "Path: " + path + "\nFrom: ann@example.com (Ann Example)\nNewsgroups: " + newsgroups +
         "\nSubject: " + id + "\nDate: " + Today() + "\nMessage-ID: <" + id + ">\n\n" + body;
}

std::string Batch(const std::vector<std::string>& articles) {
  std::string batch;
  for (const std::string& article : articles)
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  return batch;
}

// uunet is the news host and decompresses with gzip; bighub takes alt.*
// and kelpie.* and decompresses with uncompress; leaf takes comp.* and
// has a decompressor that always fails. All are fed in Batch mode.
void WriteSite(const TempDir& site, const std::string& extra = "") {
  // alt.test splits articles larger than 1 KB.
  BuildSite(site,
            kSiteBase +
                "InNews ../innews\nInMail ../inmail\nOrigin Kelpie test gateway\n"
                "UseHPFS on\nUseRfcDupeCheck on\nUseNewsLog on\nNewsHost uunet\n"
                "System uunet\nSystem bighub\nSystem leaf\n"
                "NewsBatch uunet - - Batch rnews \"gzip -d\"\n"
                "NewsBatch bighub - - Batch rnews \"uncompress\"\n"
                "NewsBatch leaf - - Batch rnews \"false\"\nAutoSubscribe + comp.\n" +
                extra,
            "alt.test\t+1\t=\nkelpie.general\t+\t=\n",
            {"temp", "innews", "inmail", "spool/uunet", "spool/bighub", "spool/leaf"});
  WriteFile(site / "bighub.exp", "alt.\nkelpie.\n");
  WriteFile(site / "leaf.exp", "comp.\n");
}

// A compressed batch made by the real tool: "#! gunbatch" or "#! cunbatch".
std::string Compressed(const TempDir& site, const std::string& plain, bool gzip) {
  std::string path = site / "work/batch";
  WriteFile(path, plain);
  EXPECT_EQ(RunProgram(gzip ? "gzip -n -f " + path : "compress -f " + path), 0);
  return std::string(gzip ? "#! gunbatch\n" : "#! cunbatch\n") +
         ReadFile(path + (gzip ? ".gz" : ".Z"));
}

// The packed messages of an area's packet.
std::vector<test::ReadMessage> Echomail(const TempDir& site, int areaNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "innews/1%07x.PKT", areaNumber);
  if (!Exists(site / name)) return {};
  std::optional<test::ReadPacket> packet = test::ParsePacketBytes(ReadFile(site / name));
  EXPECT_TRUE(packet.has_value()) << name;
  return packet ? packet->messages : std::vector<test::ReadMessage>{};
}

// The one outgoing batch data file of a neighbour ("" when none), and its
// execute file.
std::string OutgoingBatch(const TempDir& site, const std::string& system) {
  std::vector<std::string> data = ListFiles(site / ("spool/" + system), "D." + system + "0*");
  if (data.size() != 1) return "";
  return ReadFile(site / ("spool/" + system + "/" + data[0]));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++n;
  return n;
}

TEST(NewsRoad, BatchFromTheNewsHostIsGatedAndFedThenDupesAreDropped) {
  TempDir site;
  WriteSite(site);
  std::string plain = Article("uunet!alice", "alt.test", "plain@example.com");
  std::string cross =
      Article("uunet!alice", "kelpie.general,alt.test,comp.os.misc", "cross@example.com");
  std::string big =
      Article("uunet!alice", "alt.test", "big@example.com", std::string(30, '.') + "\n");
  for (int i = 0; i < 60; ++i)
    big += "A line of the long article, number " + std::to_string(i) + ".\n";
  std::string fromBighub = Article("bighub!bob", "alt.test", "bighub@example.com");
  std::string batch = Batch({plain, cross, big, fromBighub});
  QueueNewsJob(site, "uunet", "0001", batch);

  test::RunResult run = RunKelpie(site.path(), {"-u", "-x1"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(ListFiles(site / "spool/uunet", "*N0001"), std::vector<std::string>{}) << run.err;
  EXPECT_EQ(ListFiles(site / "spool/uunet", "X.*"), std::vector<std::string>{});
  EXPECT_NE(run.err.find("rnews: extracted 4 articles"), std::string::npos) << run.err;

  // alt.test (area 1): plain, cross, the big one in parts, fromBighub.
  std::vector<test::ReadMessage> altTest = Echomail(site, 1);
  std::size_t parts = 0;
  for (const test::ReadMessage& m : altTest)
    if (m.text.find("\x01SPLIT: ") != std::string::npos) ++parts;
  EXPECT_GE(parts, 3u);
  EXPECT_EQ(altTest.size(), 3u + parts);
  // kelpie.general (area 2) and comp.os.misc (made on the fly, area 3).
  ASSERT_EQ(Echomail(site, 2).size(), 1u);
  ASSERT_EQ(Echomail(site, 3).size(), 1u);
  EXPECT_EQ(Echomail(site, 3)[0].text.rfind("AREA:COMP.OS.MISC\r", 0), 0u);
  EXPECT_EQ(ReadFile(site / "home/newsrc.cfg"),
            "alt.test\t+1\t=\nkelpie.general\t+\t=\ncomp.os.misc\t\t\t\t+\t=\n");
  EXPECT_NE(run.err.find("uuconfig: appending - comp.os.misc"), std::string::npos);

  // bighub wants alt.* and kelpie.*: everything but its own article; leaf
  // only the crosspost; the news host nothing of what came from it.
  std::string toBighub = OutgoingBatch(site, "bighub");
  EXPECT_EQ(Count(toBighub, "#! rnews "), 3u) << toBighub;
  EXPECT_EQ(Count(toBighub, "Path: kelpie!uunet!alice\n"), 3u);
  EXPECT_EQ(toBighub.find("bighub@example.com"), std::string::npos);
  std::string toLeaf = OutgoingBatch(site, "leaf");
  EXPECT_EQ(Count(toLeaf, "#! rnews "), 1u);
  EXPECT_NE(toLeaf.find("cross@example.com"), std::string::npos);
  std::string toUunet = OutgoingBatch(site, "uunet");
  EXPECT_EQ(Count(toUunet, "#! rnews "), 1u);
  EXPECT_NE(toUunet.find("Path: kelpie!bighub!bob\n"), std::string::npos);
  // The batch jobs run rnews on the data file.
  std::vector<std::string> bighubJobs = ListFiles(site / "spool/bighub", "D.kelpie*");
  ASSERT_EQ(bighubJobs.size(), 1u);
  EXPECT_NE(ReadFile(site / ("spool/bighub/" + bighubJobs[0])).find("C rnews\n"),
            std::string::npos);
  EXPECT_TRUE(Exists(site / "spool/bighub/C.bighub"));
  EXPECT_FALSE(ReadFile(site / "home/newsstat.stt").empty());
  EXPECT_TRUE(Exists(site / "home/msgids.dat"));

  // The same batch again: every article is a dupe.
  QueueNewsJob(site, "uunet", "0002", batch);
  std::size_t gatedBefore = Echomail(site, 1).size();
  run = RunKelpie(site.path(), {"-u", "-x1"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(Count(run.err, "rnews: dupe Message-Id: "), 4u) << run.err;
  EXPECT_EQ(Echomail(site, 1).size(), gatedBefore);
  EXPECT_NE(run.err.find("Articles"), std::string::npos);
}

TEST(NewsRoad, CompressedBatchesAreDecompressedByEachNeighboursProgram) {
  TempDir site;
  WriteSite(site);
  QueueNewsJob(site, "uunet", "0001",
               Compressed(site,
                          Batch({Article("uunet!a", "alt.test", "gz1@x"),
                                 Article("uunet!a", "alt.test", "gz2@x")}),
                          true));
  QueueNewsJob(site, "bighub", "0001",
               Compressed(site, Batch({Article("bighub!b", "kelpie.general", "z1@x")}), false));
  test::RunResult run = RunKelpie(site.path(), {"-u"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(Echomail(site, 1).size(), 2u) << run.err;
  EXPECT_EQ(Echomail(site, 2).size(), 1u) << run.err;
  EXPECT_TRUE(ListFiles(site / "spool/uunet", "X.*").empty());
  EXPECT_TRUE(ListFiles(site / "spool/bighub", "X.*").empty());
  EXPECT_TRUE(ListFiles(site / "temp").empty());
}

TEST(NewsRoad, FailingDecompressorKeepsTheJobPending) {
  TempDir site;
  WriteSite(site);
  std::string data = Compressed(site, Batch({Article("leaf!c", "comp.os.misc", "leaf@x")}), true);
  QueueNewsJob(site, "leaf", "0001", data);
  for (int runNumber = 0; runNumber < 2; ++runNumber) {
    test::RunResult run = RunKelpie(site.path(), {"-u"});
    EXPECT_NE(run.err.find("uftoss: failed to spawn false ../temp/comp"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(site / "spool/leaf/D.leafN0001"), data);
    EXPECT_TRUE(Exists(site / "spool/leaf/X.leafR0001"));
    EXPECT_TRUE(ListFiles(site / "temp").empty());
  }
}

TEST(NewsRoad, JobsThatCanNeverWorkAreSetAsideAndTheNullDeviceStays) {
  TempDir site;
  WriteSite(site);
  QueueNewsJob(site, "uunet", "0001", "#! bunbatch\nwhatever\n");
  // An rnews job without an I line reads the null device.
  WriteFile(site / "spool/uunet/X.uunetR0002", "U news uunet\nC rnews\n");
  test::RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(ListFiles(site / "spool/uunet"),
            (std::vector<std::string>{"BX.uunetR0001", "D.uunetN0001"}))
      << run.err;
  EXPECT_NE(run.err.find("is no news batch"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("uuxqt: (exec) rnews  for uunet - nul"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(NewsRoad, BagFilesAreUnpackedAndAFailureIsReported) {
  TempDir site;
  WriteSite(site);
  WriteFile(site / "bag/1.news", Batch({Article("uunet!a", "alt.test", "bag1@x"),
                                        Article("uunet!a", "comp.x", "bag2@x")}));
  WriteFile(site / "bag/2.NEWS", Article("bighub!b", "kelpie.general", "bag3@x"));
  test::RunResult run = RunKelpie(site.path(), {"-b../bag/*.news"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ListFiles(site / "bag").empty());
  EXPECT_NE(run.err.find("uuxqt: processing BAG file ../bag/1.news"), std::string::npos) << run.err;
  EXPECT_EQ(Echomail(site, 1).size(), 1u);
  EXPECT_EQ(Echomail(site, 2).size(), 1u);
  EXPECT_EQ(Count(OutgoingBatch(site, "bighub"), "#! rnews "), 1u);
  EXPECT_EQ(Count(OutgoingBatch(site, "leaf"), "#! rnews "), 1u);
  EXPECT_EQ(Count(OutgoingBatch(site, "uunet"), "#! rnews "), 1u);

  // A compressed BAG file has no decompressor: kept, and the run says so
  // even though a later file succeeds.
  WriteFile(site / "bag/a.news",
            Compressed(site, Batch({Article("uunet!a", "alt.test", "bag4@x")}), true));
  WriteFile(site / "bag/b.news", Article("uunet!a", "alt.test", "bag5@x"));
  run = RunKelpie(site.path(), {"-b../bag/*.news"});
  EXPECT_NE(run.exitCode, 0) << run.err;
  EXPECT_EQ(ListFiles(site / "bag"), std::vector<std::string>{"a.news"});
}

// Bombs: a compressed batch whose output would pass MaxBatchSize is cut
// off there by the decompressor's file size limit and set aside, an entry
// over MaxArticleSize is dropped from its batch, a single article over it
// set aside; each with a level 0 line, and the run goes on with the rest.
TEST(NewsRoad, BatchesAndArticlesOverTheirBoundsAreSetAsideOrDropped) {
  TempDir site;
  WriteSite(site, "MaxBatchSize 100000\nMaxArticleSize 2000\n");
  std::string huge = Article("uunet!a", "alt.test", "huge@x", std::string(300000, 'x') + "\n");
  QueueNewsJob(site, "uunet", "0001", Compressed(site, Batch({huge}), true));
  std::string big = Article("uunet!a", "alt.test", "big@x", std::string(3000, 'b') + "\n");
  QueueNewsJob(site, "uunet", "0002",
               Batch({Article("uunet!a", "alt.test", "small1@x"), big,
                      Article("uunet!a", "alt.test", "small2@x")}));
  QueueNewsJob(site, "uunet", "0003", big);
  QueueNewsJob(site, "uunet", "0004", Batch({Article("uunet!a", "alt.test", "after@x")}));
  test::RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_TRUE(Exists(site / "spool/uunet/BX.uunetR0001")) << run.err;
  EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetR0002")) << run.err;
  EXPECT_TRUE(Exists(site / "spool/uunet/BX.uunetR0003")) << run.err;
  EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetR0004")) << run.err;
  std::string gated;
  for (const test::ReadMessage& m : Echomail(site, 1)) gated += m.text;
  EXPECT_EQ(Count(gated, "AREA:ALT.TEST\r"), 3u) << run.err;
  for (const char* id : {"small1@x", "small2@x", "after@x"})
    EXPECT_NE(gated.find(id), std::string::npos) << id;
  EXPECT_EQ(gated.find("huge@x"), std::string::npos);
  EXPECT_EQ(gated.find("big@x"), std::string::npos);
  for (const char* line : {"decompresses to more than MaxBatchSize (100000 bytes)",
                           "is larger than MaxArticleSize, dropped",
                           "D.uunetN0003 is larger than MaxArticleSize (2000 bytes), not routed"})
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  EXPECT_TRUE(ListFiles(site / "temp").empty()) << run.err;
}

// What a compressed batch may decompress to, or fail with: one article is
// routed as one; output that is no batch, and data without any payload,
// are set aside at once; a cut stream and trailing bytes (the
// decompressor fails) are kept, and set aside after MaxFailedRuns runs.
TEST(NewsRoad, CompressedBatchesThatCanNeverWorkAreSetAside) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> data;
    int runsToSetAside;  // 0: routed in the first run
    const char* logged;
  };
  const std::string article = Article("uunet!a", "alt.test", "alone@x");
  const std::vector<Case> cases = {
      {"one article, compressed alone",
       [&](const TempDir& site) { return Compressed(site, article, true); }, 0, ""},
      {"output that is no batch",
       [&](const TempDir& site) { return Compressed(site, "#! nonsense\n", true); }, 1,
       "decompresses to no news batch"},
      {"an empty payload", [](const TempDir&) { return std::string("#! gunbatch\n"); }, 1,
       "compressed batch without compressed data"},
      {"a cut stream",
       [&](const TempDir& site) {
         std::string data = Compressed(site, Batch({article}), true);
         return data.substr(0, data.size() / 2);
       },
       2, "failed to decompress 2 runs in a row"},
      {"trailing bytes",
       [&](const TempDir& site) { return Compressed(site, Batch({article}), true) + "garbage"; }, 2,
       "failed to decompress 2 runs in a row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site, "MaxFailedRuns 2\n");
    QueueNewsJob(site, "uunet", "0001", c.data(site));
    std::string log;
    for (int runNumber = 1; runNumber <= std::max(1, c.runsToSetAside); ++runNumber) {
      EXPECT_FALSE(Exists(site / "spool/uunet/BX.uunetR0001")) << "run " << runNumber << log;
      log = RunKelpie(site.path(), {"-u"}).err;
    }
    if (c.runsToSetAside == 0) {
      EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetR0001")) << log;
      EXPECT_EQ(Echomail(site, 1).size(), 1u) << log;
    } else {
      EXPECT_TRUE(Exists(site / "spool/uunet/BX.uunetR0001")) << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_TRUE(ListFiles(site / "temp").empty()) << log;
  }
}

}  // namespace
}  // namespace kelpie
