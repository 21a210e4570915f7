// Outgoing news: the exact bytes of collecting batches, data, execute and
// command files in the three modes; real gzip and compress output that
// decompresses back into the same articles; and that no failure loses the
// batch or leaves a torn entry under a whole count.
#include "uucp_output/news_batch.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

#include "core/gateway.h"
#include "platform/fault_injection.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// The articles of a plain rnews batch; empty when the batch is not whole.
std::vector<std::string> SplitBatch(const std::string& batch) {
  std::vector<std::string> articles;
  std::size_t at = 0;
  while (at < batch.size()) {
    std::size_t end = batch.find('\n', at);
    if (end == std::string::npos || batch.compare(at, 9, "#! rnews ") != 0) return {};
    std::size_t length = std::stoul(batch.substr(at + 9, end - at - 9));
    if (end + 1 + length > batch.size()) return {};
    articles.push_back(batch.substr(end + 1, length));
    at = end + 1 + length;
  }
  return articles;
}

std::string Article(std::size_t size, char fill) {
  std::string text = "Path: uunet!not-for-mail\nNewsgroups: comp.misc\nSubject: x\n\n";
  while (text.size() < size) text.push_back(fill);
  text.resize(size - 1);
  return text + "\n";
}

class NewsBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuietGateway(gateway);
    gateway.settings.Spooldir = site / "spool";
    gateway.settings.Nodename = "kelpie";
    gateway.settings.UseHPFS = 1;
    gateway.sequence.Set(0x20);
    for (const char* name : {"uunet", "bighub"}) {
      SystemEntry entry;
      entry.name = name;
      gateway.tables.systems.push_back(entry);
      std::filesystem::create_directories(site / ("spool/" + std::string(name)));
    }
  }
  void TearDown() override { SetFaultPlan(""); }
  SystemEntry& System(int i) { return gateway.tables.systems[i]; }
  void Compress(const std::string& unbatcher, const std::string& program,
                const std::string& arguments) {
    System(1).batchMode = 2;
    System(1).unbatcherName = unbatcher;
    System(1).compressorProgram = program;
    System(1).compressorArguments = arguments;
  }
  std::string Spool(const std::string& relative) { return site / ("spool/" + relative); }
  bool Logged(const std::string& text) {
    for (const std::string& line : gateway.log.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Queues the articles for bighub and packs its batch.
  void QueueAndPack(const std::vector<std::string>& articles, Outcome packResult = Outcome::kDone) {
    for (const std::string& article : articles)
      ASSERT_EQ(QueueArticle(gateway, article, "bighub"), Outcome::kDone);
    EXPECT_EQ(PackNewsBatch(gateway, "bighub"), packResult);
  }

  TempDir site;
  Gateway gateway;
};

const char kBatchJob[] = "U news kelpie\nZ\nR news\nF D.bighub0021\nI D.bighub0021\nC rnews\n";
const char kBatchCommands[] =
    "S D.bighub0021 D.bighub0021 uucp - D.bighub0021 0666\nS D.kelpie0022 X.kelpie0022 uucp - "
    "D.kelpie0022 0666\n";

// The batch becomes the data file under its name (a second name of the
// batch), or as a copy where the batch is not what a new file would be (here
// its mode): the same bytes, the mode of a new file, and the batch gone.
TEST_F(NewsBatch, PlainBatchCollectsEntriesAndBecomesTheDataFile) {
  System(1).batchMode = 1;
  const mode_t mask = ::umask(022);
  for (bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "named");
    std::filesystem::remove_all(Spool("bighub"));
    std::filesystem::create_directory(Spool("bighub"));
    gateway.log.lines.clear();
    std::string first = Article(120, 'a');
    std::string second = Article(300, 'b');
    second[200] = '\0';  // any byte, NUL included, goes through unchanged
    ASSERT_EQ(QueueArticle(gateway, first, "bighub"), Outcome::kDone);
    ASSERT_EQ(QueueArticle(gateway, second, "bighub"), Outcome::kDone);
    std::string expected = "#! rnews 120\n" + first + "#! rnews 300\n" + second;
    EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), expected);
    EXPECT_TRUE(Logged("snews: appending to " + Spool("bighub/NewsOut")));
    if (copied) {
      ASSERT_EQ(::chmod(Spool("bighub/NewsOut").c_str(), 0600), 0);
    }

    EXPECT_EQ(PackNewsBatch(gateway, "bighub"), Outcome::kDone);
    EXPECT_TRUE(Logged("uuxqt: packing for bighub"));
    EXPECT_FALSE(Exists(Spool("bighub/NewsOut")));
    const std::string data = copied ? "bighub/D.bighub0023" : "bighub/D.bighub0021";
    EXPECT_EQ(ReadFile(Spool(data)), expected);
    struct stat made {};
    ASSERT_EQ(::stat(Spool(data).c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    EXPECT_EQ(made.st_nlink, 1u);
    if (!copied) {
      EXPECT_EQ(ReadFile(Spool("bighub/D.kelpie0022")), kBatchJob);
      EXPECT_EQ(ReadFile(Spool("bighub/C.bighub")), kBatchCommands);
    }
  }
  (void)::umask(mask);
  EXPECT_EQ(gateway.stats.articlesQueued, 4);
}

TEST_F(NewsBatch, ShortNamesAndNoBatchMeansNoJobAndNoLogLine) {
  gateway.settings.UseHPFS = 0;
  System(0).batchMode = 1;
  EXPECT_EQ(PackNewsBatch(gateway, "uunet"), Outcome::kDone);
  EXPECT_TRUE(gateway.log.lines.empty());
  ASSERT_EQ(QueueArticle(gateway, Article(50, 'x'), "uunet"), Outcome::kDone);
  EXPECT_EQ(PackNewsBatch(gateway, "uunet"), Outcome::kDone);
  EXPECT_EQ(ListFiles(Spool("uunet")),
            (std::vector<std::string>{"0021.DAT", "0022.DAT", "uunet.CMD"}));
}

TEST_F(NewsBatch, SingleModeOneJobPerArticle) {
  std::string article = Article(80, 's');
  ASSERT_EQ(QueueArticle(gateway, article, "uunet"), Outcome::kDone);
  ASSERT_EQ(QueueArticle(gateway, article, "uunet"), Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0021")), article);
  EXPECT_EQ(ReadFile(Spool("uunet/D.kelpie0022")),
            "N\nU rnews kelpie\nF D.uunet0021\nI D.uunet0021\nC rnews\n");
  EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0023")), article);
  EXPECT_TRUE(Logged("snews: created " + Spool("uunet/D.uunet0021") + " for uunet"));
  EXPECT_EQ(ReadFile(Spool("uunet/C.uunet")),
            "S D.uunet0021 D.uunet0021 uucp - D.uunet0021 0666\nS D.kelpie0022 X.kelpie0022 uucp - "
            "D.kelpie0022 0666\n"
            "S D.uunet0023 D.uunet0023 uucp - D.uunet0023 0666\nS D.kelpie0024 X.kelpie0024 uucp - "
            "D.kelpie0024 0666\n");
  EXPECT_FALSE(Exists(Spool("uunet/NewsOut")));
}

TEST_F(NewsBatch, SingleModePacksABatchLeftFromAnEarlierMode) {
  WriteFile(Spool("uunet/NewsOut"), "#! rnews 2\nx\n");
  EXPECT_EQ(PackNewsBatch(gateway, "uunet"), Outcome::kDone);
  EXPECT_EQ(ReadFile(Spool("uunet/D.uunet0021")), "#! rnews 2\nx\n");
  EXPECT_EQ(ReadFile(Spool("uunet/D.kelpie0022")),
            "U news kelpie\nZ\nR news\nF D.uunet0021\nI D.uunet0021\nC rnews\n");
}

// The data file of a compressed batch: the unbatcher line, then the
// compressor's output. Decompressed by the real tool it gives back the
// plain batch, which splits into the same articles byte for byte.
struct CompressCase {
  const char* unbatcher;
  const char* program;
  const char* arguments;
  const char* decompress;  // the receiver's tool
};

class CompressedBatch : public NewsBatch, public ::testing::WithParamInterface<CompressCase> {};

TEST_P(CompressedBatch, DecompressesIntoTheSameArticles) {
  const CompressCase& c = GetParam();
  Compress(c.unbatcher, c.program, c.arguments);
  std::vector<std::string> articles = {Article(2000, 'p'), Article(120, 'q'),
                                       std::string("Path: x\n\n\0\x01\xff", 12)};
  // An earlier run's output would make gzip refuse to write.
  WriteFile(Spool("bighub/NewsOut.gz"), "stale");
  WriteFile(Spool("bighub/NewsOut.Z"), "stale");
  QueueAndPack(articles);
  std::string data = ReadFile(Spool("bighub/D.bighub0021"));
  std::string head = std::string("#! ") + c.unbatcher + "\n";
  ASSERT_EQ(data.substr(0, head.size()), head);
  EXPECT_EQ(ReadFile(Spool("bighub/D.kelpie0022")), kBatchJob);
  EXPECT_EQ(ReadFile(Spool("bighub/C.bighub")), kBatchCommands);
  EXPECT_EQ(ListFiles(Spool("bighub")),
            (std::vector<std::string>{"C.bighub", "D.bighub0021", "D.kelpie0022"}));

  std::string compressed = site / (std::string("payload") + (c.unbatcher[0] == 'c' ? ".Z" : ".gz"));
  WriteFile(compressed, data.substr(head.size()));
  ASSERT_EQ(RunProgram(std::string(c.decompress) + " " + compressed), 0);
  EXPECT_EQ(SplitBatch(ReadFile(site / "payload")), articles);
}

INSTANTIATE_TEST_SUITE_P(RealCompressors, CompressedBatch,
                         ::testing::Values(CompressCase{"gunbatch", "gzip", "-9", "gzip -d"},
                                           CompressCase{"cunbatch", "compress", "-f",
                                                        "uncompress"}),
                         [](const auto& info) { return std::string(info.param.program); });

TEST_F(NewsBatch, ExampleSiteCompressorWrapper) {
  Compress("gunbatch", std::string(KELPIE_SOURCE_DIR) + "/examples/site/bin/newscomp", "-9");
  QueueAndPack({Article(500, 'w')});
  std::string data = ReadFile(Spool("bighub/D.bighub0021"));
  EXPECT_EQ(data.substr(0, 12), "#! gunbatch\n");
  EXPECT_EQ(data.substr(12, 2), "\x1f\x8b");  // gzip magic
}

// Every way the compressor can fail leaves the batch as it was, for the
// next run to pack, and queues no job.
struct CompressorFault {
  const char* name;
  const char* program;
  const char* arguments;
  const char* logged;
};

class CompressorFaults : public NewsBatch, public ::testing::WithParamInterface<CompressorFault> {};

TEST_P(CompressorFaults, KeepTheBatch) {
  const CompressorFault& c = GetParam();
  Compress("gunbatch", c.program, c.arguments);
  std::string article = Article(300, 'k');
  QueueAndPack({article}, Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged(c.logged)) << gateway.log.lines.back();
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 300\n" + article);
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"NewsOut"});
  // The next run packs it once the compressor works.
  System(1).compressorProgram = "gzip";
  System(1).compressorArguments = "";
  EXPECT_EQ(PackNewsBatch(gateway, "bighub"), Outcome::kDone);
  EXPECT_FALSE(Exists(Spool("bighub/NewsOut")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CompressorFaults,
    ::testing::Values(CompressorFault{"Missing", "no-such-compressor", "",
                                      "snews: failed to spawn no-such-compressor "},
                      CompressorFault{"ExitStatus", "false", "", "snews: failed to spawn false "},
                      CompressorFault{"NoProgram", "", "",
                                      "snews: no compressor configured for bighub"},
                      // Removes its input and leaves no output.
                      CompressorFault{"NoOutput", "rm", "-f", "snews: failed to open "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewsBatch, AFailedAppendLeavesNoTornEntry) {
  System(1).batchMode = 1;
  std::string first = Article(100, 'a');
  ASSERT_EQ(QueueArticle(gateway, first, "bighub"), Outcome::kDone);
  SetFaultPlan("write:1");  // the disk fills during the next append
  EXPECT_EQ(QueueArticle(gateway, Article(5000, 'b'), "bighub"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: failed to write single article (fwrite)"));
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 100\n" + first);
  SetFaultPlan("fsync:1");
  EXPECT_EQ(QueueArticle(gateway, Article(70, 'c'), "bighub"), Outcome::kTryAgainLater);
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 100\n" + first);
}

TEST_F(NewsBatch, FailuresToQueueAreReported) {
  // Single: the data file can't be written; then the execute file can't.
  SetFaultPlan("write:1");
  EXPECT_EQ(QueueArticle(gateway, Article(60, 'd'), "uunet"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot write " + Spool("uunet/D.uunet0021") + ", article not queued"));
  SetFaultPlan("write:2");
  EXPECT_EQ(QueueArticle(gateway, Article(60, 'd'), "uunet"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot write the execute file for"));
  EXPECT_TRUE(ListFiles(Spool("uunet")).empty());  // no data file without its job
  // Batch: the collecting batch can't be opened.
  System(1).batchMode = 1;
  std::filesystem::create_directory(Spool("bighub/NewsOut"));
  EXPECT_EQ(QueueArticle(gateway, Article(60, 'd'), "bighub"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot open " + Spool("bighub/NewsOut")));
  EXPECT_EQ(QueueArticle(gateway, Article(60, 'd'), "nosuch"), Outcome::kTryAgainLater);
}

TEST_F(NewsBatch, AFailedExecuteFileKeepsTheBatch) {
  System(1).batchMode = 1;
  std::string article = Article(90, 'e');
  ASSERT_EQ(QueueArticle(gateway, article, "bighub"), Outcome::kDone);
  // Writes: the batch named as the data file, then its job: the second
  // name goes again, the batch stays whole.
  SetFaultPlan("write:1");
  EXPECT_EQ(PackNewsBatch(gateway, "bighub"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot write the execute file for"));
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"NewsOut"});
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 90\n" + article);
  // A batch that is not what a new file would be is copied: the data file
  // copied from the batch, then its job.
  const std::string mode = Spool("bighub/NewsOut");
  ASSERT_EQ(::chmod(mode.c_str(), 0600), 0);
  gateway.log.lines.clear();
  SetFaultPlan("write:1");
  EXPECT_EQ(PackNewsBatch(gateway, "bighub"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot copy " + Spool("bighub/NewsOut")));
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"NewsOut"});
  SetFaultPlan("write:2");
  EXPECT_EQ(PackNewsBatch(gateway, "bighub"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot write the execute file for"));
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"NewsOut"});
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 90\n" + article);
  ASSERT_EQ(::chmod(mode.c_str(), 0644), 0);

  Compress("gunbatch", "gzip", "");
  // Writes: the held copy, the compressed data file, then its job.
  SetFaultPlan("write:3");
  gateway.log.lines.clear();
  EXPECT_EQ(PackNewsBatch(gateway, "bighub"), Outcome::kTryAgainLater);
  EXPECT_TRUE(Logged("snews: cannot write the execute file for"));
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"NewsOut"});
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 90\n" + article);
}

// A run killed while appending, or while packing, leaves the batch as the
// next start finds it.
struct TornBatch {
  const char* name;
  std::string content;
  std::string repaired;  // empty: no batch is left
};

class RepairTornBatch : public NewsBatch, public ::testing::WithParamInterface<TornBatch> {};

TEST_P(RepairTornBatch, CutsBackToTheLastWholeEntry) {
  const TornBatch& c = GetParam();
  WriteFile(Spool("uunet/NewsOut"), c.content);
  RepairNewsBatch(gateway, "uunet");
  if (c.repaired.empty()) {
    EXPECT_FALSE(Exists(Spool("uunet/NewsOut")));
  } else {
    EXPECT_EQ(ReadFile(Spool("uunet/NewsOut")), c.repaired);
  }
  EXPECT_EQ(gateway.log.lines.empty(), c.repaired == c.content && !c.content.empty());
}

const std::string kWhole("#! rnews 3\nab\n#! rnews 5\n\0\0\0\0\n", 30);
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairTornBatch,
    ::testing::Values(TornBatch{"Whole", kWhole, kWhole},
                      TornBatch{"TornBody", kWhole + "#! rnews 9\nabc", kWhole},
                      TornBatch{"TornHead", kWhole + "#! rn", kWhole},
                      TornBatch{"HugeCount", "#! rnews 3\nab\n#! rnews 99999999999999999999999\nx",
                                "#! rnews 3\nab\n"},
                      TornBatch{"NothingWhole", "#! rnews 40\nonly part", ""},
                      TornBatch{"Garbage", "garbage", ""},
                      // Created by a run killed before its first append.
                      TornBatch{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewsBatch, ABatchHeldDuringAKilledPackIsPutBack) {
  // Killed after the compressor took NewsOut away: the held copy returns.
  WriteFile(Spool("bighub/NewsOut.held"), "#! rnews 2\nx\n");
  RepairNewsBatch(gateway, "bighub");
  EXPECT_EQ(ReadFile(Spool("bighub/NewsOut")), "#! rnews 2\nx\n");
  EXPECT_FALSE(Exists(Spool("bighub/NewsOut.held")));
  // Killed before the compressor ran: NewsOut is still there, the copy goes.
  WriteFile(Spool("bighub/NewsOut.held"), "#! rnews 2\nx\n");
  RepairNewsBatch(gateway, "bighub");
  EXPECT_EQ(ListFiles(Spool("bighub")), std::vector<std::string>{"NewsOut"});
  // Killed after the job was queued and the held copy removed: the
  // compressor's output is litter, and goes.
  ASSERT_EQ(std::remove(Spool("bighub/NewsOut").c_str()), 0);
  WriteFile(Spool("bighub/NewsOut.gz"), "\x1f\x8b");
  WriteFile(Spool("bighub/NewsOut.Z"), "\x1f\x9d");
  RepairNewsBatch(gateway, "bighub");
  EXPECT_TRUE(ListFiles(Spool("bighub")).empty());
}

}  // namespace
}  // namespace kelpie
