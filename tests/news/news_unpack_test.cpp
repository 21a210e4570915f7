// Unpacking news files: single articles, plain batches, compressed batches
// decompressed by the real gzip and uncompress, hostile batches, and what
// becomes of the file and of Tempdir in every case.
#include "news/news_unpack.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/spawn.h"
#include "support/news_site.h"
#include "uucp_input/bag_files.h"

namespace kelpie {
namespace {

using namespace test;

// Puts news files through UnpackNews in a scratch site and judges each run by its exit code, by
// whether the file is still there, by the echomail gated, by the log and by an empty temp
// directory. A test builds its input with NewsFile, or with Compressed when the batch has to go
// through a real compressor, and hands the path to Unpack, which asks for removal when done.
// DecompressWith has to come before Unpack, because it sets both the program and the sender that
// Unpack passes on. Until then the sender is null, which means no decompressor. Echomail and
// statistics add up over several runs within one test.
class NewsUnpack : public NewsSite {
 protected:
  // The default name is fixed, so two calls in one test give the same path. The gzip loop can do
  // so because its first file is gone by then.
  std::string NewsFile(const std::string& content, const std::string& name = "D.uunetN001") {
    std::string path = site / ("spool/uunet/" + name);
    WriteFile(path, content);
    return path;
  }
  // A compressed batch of the plain batch, made by the real tool.
  std::string Compressed(const std::string& plain, const std::string& word) {
    // The tools get the batch without its "#! ..." head; the plain text head is put in front of
    // the compressed bytes afterwards.
    std::string path = site / "work/batch";
    WriteFile(path, plain);
    // Only "cunbatch" selects compress; both "gunbatch" and "zunbatch" are made with gzip.
    bool gzip = word != "cunbatch";
    // With -f, gzip overwrites the batch.gz left by an earlier call, and compress writes its .Z
    // even when a tiny batch does not shrink. Without it the ReadFile below could find an old file
    // or none.
    EXPECT_EQ(RunProgram(gzip ? "gzip -n -f " + path : "compress -f " + path), 0);
    return "#! " + word + "\n" + ReadFile(path + (gzip ? ".gz" : ".Z"));
  }
  // The news comes from bighub, whose NewsBatch program decompresses.
  void DecompressWith(const std::string& program, const std::string& arguments) {
    // A reference, not a copy: the sender set below points at this table entry, which must stay in
    // place until Unpack has run.
    SystemEntry& bighub = gateway.tables.systems[1];
    bighub.compressorProgram = program;
    bighub.compressorArguments = arguments;
    sender = &bighub;
  }
  // Unpacks the news file as one that came from `sender`, removed when done.
  ExitStatus Unpack(const std::string& path) {
    // Passes on the exit code alone; tests that need the outcome or another disposal call
    // UnpackNews themselves.
    return UnpackNews(gateway, path, sender, NewsFileDisposal::kRemove).exitCode;
  }
  const SystemEntry* sender = nullptr;
  // The total in the area so far, not what the last Unpack added.
  std::size_t Gated(std::int32_t area = 1) { return Echomail(area).size(); }

  // The two message ids differ so that neither article counts as a dupe of the other.
  const std::string first = Article("bighub!bob", "alt.test", "1@example.com", "First.\n");
  const std::string second = Article("bighub!bob", "alt.test", "2@example.com", "Second.\n");
};

TEST_F(NewsUnpack, FileWithoutHashIsOneArticle) {
  std::string path = NewsFile(first);
  EXPECT_EQ(Unpack(path), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Gated(), 1u);
  EXPECT_EQ(gateway.stats.articlesRouted, 1);
}

TEST_F(NewsUnpack, PlainBatchRoutesEveryEntry) {
  std::string path = NewsFile(Batch({first, second}));
  EXPECT_EQ(Unpack(path), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Gated(), 2u);
  EXPECT_TRUE(Logged("rnews: extracted 2 articles"));
  // The news host's copies are the articles with the own node in front.
  EXPECT_NE(Fed("uunet").find("Path: kelpie!bighub!bob\n"), std::string::npos);
}

// The second header also ends in a space and a carriage return, which must not end up in the
// article or spoil the count.
TEST_F(NewsUnpack, HeaderReadingFollowsFormattedInput) {
  // White space between "#!" and "rnews", a blank line before the article
  // (skipped, not counted) and a count written with a sign.
  std::string batch = "#!rnews " + std::to_string(first.size()) + "\n\n" + first + "#!  rnews +" +
                      std::to_string(second.size()) + " \r\n" + second;
  std::string path = NewsFile(batch);
  EXPECT_EQ(Unpack(path), 0);
  EXPECT_EQ(Gated(), 2u);
}

// The count leaves the last byte of the first article unread, so the reader does not find "#!"
// where the next header should start. It stops there with success: one article is gated, the
// second is not.
TEST_F(NewsUnpack, CountOneShortEndsTheBatchAfterTheFirstArticle) {
  std::string batch =
      "#! rnews " + std::to_string(first.size() - 1) + "\n" + first + Batch({second});
  EXPECT_EQ(Unpack(NewsFile(batch)), 0);
  EXPECT_EQ(Gated(), 1u);
  EXPECT_TRUE(Logged("rnews: extracted 1 articles"));
}

// One row of the table below. The content is a std::string because some rows hold NUL bytes.
struct HostileCase {
  const char* name;
  std::string content;
  ExitStatus exitCode;  // of UnpackNewsFile
  bool kept;            // the file stays
  int routed;           // articles handed to routing
  const char* logged;   // a level 0 line that tells why ("" for none)
};

// googletest finds this by argument lookup and prints the row's name; otherwise a failure would
// show the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// From a sender that is no neighbour: routed, then dropped, so the table
// shows what unpacking hands to routing.
const std::string kGood = Article("stranger!eve", "alt.test", "h1@example.com", "Good.\n");
// Has to stay below kGood: objects at namespace scope in one source file are initialised in the
// order of their definitions.
const std::string kGoodEntry = Batch({kGood});

// NewsUnpack is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class HostileBatch : public NewsUnpack, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileBatch, NeitherCrashesNorLosesWhatWasWhole) {
  const HostileCase& c = GetParam();
  // At level 0 only the most important lines are written, so a match also proves that the reason
  // is reported at that level.
  gateway.log.debugLevel = 0;
  std::string path = NewsFile(c.content);
  EXPECT_EQ(Unpack(path), c.exitCode);
  EXPECT_EQ(Exists(path), c.kept);
  EXPECT_EQ(gateway.stats.articlesRouted, c.routed);
  if (*c.logged != '\0') {
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
  }
  // Holds for kept and removed files alike.
  EXPECT_TRUE(ListFiles(site / "temp").empty());
}

// After a whole entry, damage ends the batch with exit code 0, one article routed and the file
// removed. A first head that is no usable batch head gives 1 and keeps the file. A file without a
// leading hash is one article, even when binary or empty. 4294967296 is 2^32, one more than 32
// bits hold. The lengths 17 and 7 are given because a plain literal would end at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBatch,
    ::testing::Values(
        HostileCase{"negative count", kGoodEntry + "#! rnews -20\n" + kGood, 0, false, 1,
                    "rnews: negative article length -20 in "},
        HostileCase{"count past the end", kGoodEntry + "#! rnews 100000\n" + kGood, 0, false, 1,
                    "rnews: article of 100000 bytes runs past the end of "},
        HostileCase{"count too large to hold",
                    kGoodEntry + "#! rnews 99999999999999999999999\n" + kGood, 0, false, 1,
                    "too large to hold"},
        HostileCase{"count beyond 32 bits", kGoodEntry + "#! rnews 4294967296\n" + kGood, 0, false,
                    1, "too large to hold"},
        HostileCase{"only count is past the end", "#! rnews 5000\nshort", 0, false, 0,
                    "runs past the end"},
        HostileCase{"truncated header", kGoodEntry + "#! rne", 0, false, 1, ""},
        HostileCase{"header without count", kGoodEntry + "#! rnews \n" + kGood, 0, false, 1, ""},
        HostileCase{"binary after an entry",
                    kGoodEntry + std::string("\0\xff\x01#! rnews 3\nabc", 17), 0, false, 1, ""},
        HostileCase{"binary single article", std::string("\x7f\0\xfe\n\n\xff\0", 7), 0, false, 1,
                    ""},
        HostileCase{"article without header", "just some text\nwithout any header\n", 0, false, 1,
                    ""},
        HostileCase{"empty file", "", 0, false, 1, ""},
        HostileCase{"unknown batch word", "#! bunbatch\n" + kGood, 1, true, 0, "is no news batch"},
        HostileCase{"hash without bang", "#x rnews 3\nabc", 1, true, 0, "is no news batch"},
        HostileCase{"overlong batch word", "#! gunbatchgunbatchgunbatch\n" + kGood, 1, true, 0,
                    "is no news batch"},
        HostileCase{"rnews with garbage count", "#! rnews lots\n" + kGood, 1, true, 0,
                    "is no news batch (a batch head \"#! rnews\" without a length), kept"}));

TEST_F(NewsUnpack, NulBytesInsideABatchedArticleAreKept) {
  // The length is explicit: 3 letters, the NUL, 3 letters and the newline make 8. Without it the
  // body would be just "one".
  std::string body("one\0two\n", 8);
  std::string article = Article("bighub!bob", "alt.test", "nul@example.com", body);
  EXPECT_EQ(Unpack(NewsFile(Batch({article, second}))), 0);
  EXPECT_NE(Fed("uunet").find(body), std::string::npos);
  EXPECT_EQ(Gated(), 2u);
}

TEST_F(NewsUnpack, GzipBatchIsDecompressedByTheNeighboursProgram) {
  DecompressWith("gzip", "-d");
  // Running total over both words: 2 after the first pass, 4 after the second.
  std::size_t gated = 0;
  for (std::string word : {"gunbatch", "zunbatch"}) {
    // The word is part of the id, so the second pass brings new articles and not dupes of the
    // first.
    std::string one = Article("bighub!bob", "alt.test", word + ".1@example.com");
    std::string two = Article("bighub!bob", "alt.test", word + ".2@example.com");
    std::string path = NewsFile(Compressed(Batch({one, two}), word));
    EXPECT_EQ(Unpack(path), 0) << word;
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(Gated(), gated += 2) << word;
    EXPECT_TRUE(ListFiles(site / "temp").empty());
  }
}

TEST_F(NewsUnpack, CompressBatchIsDecompressedByUncompress) {
  // Takes no arguments, since uncompress needs no option where gzip needs -d.
  DecompressWith("uncompress", "");
  std::string path = NewsFile(Compressed(Batch({first, second}), "cunbatch"));
  EXPECT_EQ(Unpack(path), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Gated(), 2u);
  EXPECT_TRUE(ListFiles(site / "temp").empty());
}

TEST_F(NewsUnpack, FailingDecompressorKeepsTheBatchAndLeavesNoTemporaryFiles) {
  DecompressWith("gzip", "-d");
  // Not gzip data: gzip fails after it has looked at the copy.
  std::string path = NewsFile("#! gunbatch\nthis is not compressed data at all\n");
  EXPECT_EQ(Unpack(path), 1);
  EXPECT_TRUE(Exists(path));
  // The path is matched only up to "/comp"; the rest of the temporary name is left open.
  EXPECT_TRUE(Logged("uftoss: failed to spawn gzip -d " + gateway.settings.Tempdir + "/comp"));
  EXPECT_TRUE(ListFiles(site / "temp").empty());

  DecompressWith("no-such-decompressor", "");
  // The batch kept by the first failure serves again. A program that cannot be started gives -1,
  // one that ran and failed gave 1.
  EXPECT_EQ(Unpack(path), -1);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(ListFiles(site / "temp").empty());
}

TEST_F(NewsUnpack, DecompressorLeavingNoOutputKeepsTheBatch) {
  // "true" exits with 0 and writes nothing, so a good exit status alone must not count as a
  // decompressed batch.
  DecompressWith("true", "");
  std::string path = NewsFile(Compressed(Batch({first}), "gunbatch"));
  EXPECT_EQ(Unpack(path), 1);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(Logged("rnews: failed to open " + gateway.settings.Tempdir + "/comp"));
  EXPECT_TRUE(ListFiles(site / "temp").empty());
  EXPECT_EQ(Gated(), 0u);
}

TEST_F(NewsUnpack, CompressedBatchWithoutDecompressorIsKept) {
  sender = nullptr;
  std::string path = NewsFile(Compressed(Batch({first}), "gunbatch"));
  // The same code as for a decompressor that cannot be started.
  EXPECT_EQ(Unpack(path), -1);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(Logged("rnews: no decompressor for a compressed batch"));
}

TEST_F(NewsUnpack, ShortWriteOfTheCompressedCopyIsAFailure) {
  DecompressWith("gzip", "-d");
  // The 8192 extra bytes make sure that the copy exceeds the 1024 byte limit, however well two
  // small articles compress.
  std::string path =
      NewsFile(Compressed(Batch({first, second}), "gunbatch") + std::string(8192, 'x'));
  // In a child whose files may not grow past 1024 bytes.
  auto unpackWithSmallFiles = [&] {
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // an error that the unpacker has to notice.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Hands the result to the parent as the child's exit status; 2 sets the short write apart from
    // the 1 of other failures.
    std::exit(Unpack(path));
  };
  EXPECT_EXIT(unpackWithSmallFiles(), ::testing::ExitedWithCode(2), "");
  EXPECT_TRUE(Exists(path));
  // std::exit does not destroy the fixture in the child, so Unpack itself must have cleared the
  // directory.
  EXPECT_TRUE(ListFiles(site / "temp").empty());
}

TEST_F(NewsUnpack, FileThatCannotBeOpenedIsAFailure) {
  std::string path = site / "spool/uunet/D.absent";
  EXPECT_EQ(Unpack(path), 1);
  EXPECT_TRUE(Logged("rnews: failed to open " + path));
}

TEST_F(NewsUnpack, ArticleNotTakenByEveryStageKeepsTheFileAndLeavesNothingOfIt) {
  // These files lie outside spool/uunet, which is removed below to make a stage fail.
  std::string earlier = site / "news/earlier";
  WriteFile(earlier, Batch({Article("bighub!bob", "alt.test", "0@example.com", "Earlier.\n")}));
  ASSERT_EQ(Unpack(earlier), 0);
  ASSERT_EQ(Gated(), 1u);
  // Closes the held files first; an append through a file still open would succeed even after its
  // directory is gone.
  ASSERT_TRUE(gateway.deferredSync.CloseAll());
  std::filesystem::remove_all(site / "spool/uunet");
  std::string path = site / "news/batch";
  WriteFile(path, Batch({first, second}));
  EXPECT_EQ(Unpack(path), 1);
  EXPECT_TRUE(Exists(path));
  // Both articles were tried and gated; the kept file leaves neither behind.
  EXPECT_EQ(Gated(), 1u);
  // The retry routes both, once.
  std::filesystem::create_directories(site / "spool/uunet");
  EXPECT_EQ(Unpack(path), 0);
  // One earlier message plus two. Leftovers of the failed try would make it 5, remembered message
  // ids would leave it at 1.
  EXPECT_EQ(Gated(), 3u);
  ASSERT_TRUE(gateway.deferredSync.CloseAll());
}

TEST_F(NewsUnpack, KeptDispositionLeavesTheFileAndTheNullDevice) {
  std::string path = NewsFile(first);
  EXPECT_EQ(UnpackNews(gateway, path, nullptr, NewsFileDisposal::kKeep).outcome(), Outcome::kDone);
  EXPECT_TRUE(Exists(path));
  // The null device reads as an empty file and counts as done, but must not be unlinked.
  EXPECT_EQ(UnpackNews(gateway, "/dev/null", nullptr, NewsFileDisposal::kKeep).outcome(),
            Outcome::kDone);
  EXPECT_TRUE(Exists("/dev/null"));
}

TEST_F(NewsUnpack, UnusableFileIsMarkedSo) {
  NewsUnpackResult result =
      UnpackNews(gateway, NewsFile("#! bunbatch\nxyz"), nullptr, NewsFileDisposal::kKeep);
  EXPECT_EQ(result.exitCode, 1);
  // Setting aside and trying later can share exit code 1, as an absent file gives it too; only the
  // outcome tells them apart.
  EXPECT_EQ(result.outcome(), Outcome::kSetAside);
  result = UnpackNews(gateway, site / "spool/uunet/D.absent", nullptr, NewsFileDisposal::kKeep);
  EXPECT_EQ(result.outcome(), Outcome::kTryAgainLater);
}

TEST_F(NewsUnpack, BagFilesMatchCaseBlindAndReportAnEarlierFailure) {
  std::string bag = site / "bag";
  WriteFile(bag + "/A.NEWS", "#! bunbatch\n");  // fails, kept
  WriteFile(bag + "/b.news", first);
  WriteFile(bag + "/.c.news", second);     // hidden
  WriteFile(bag + "/d.news.tmp", second);  // being written
  WriteFile(bag + "/e.txt", second);       // another pattern
  // The failure of A.NEWS is returned although b.news went well, and it does not stop b.news from
  // being processed.
  EXPECT_EQ(ProcessBagFiles(gateway, bag + "/*.news"), 1);
  EXPECT_EQ(ListFiles(bag), (std::vector<std::string>{".c.news", "A.NEWS", "d.news.tmp", "e.txt"}));
  EXPECT_TRUE(Logged("uuxqt: processing BAG file " + bag + "/A.NEWS"));
  EXPECT_TRUE(Logged("uuxqt: processing BAG file " + bag + "/b.news"));
  // Only b.news counts; had one of the other three been taken, the second article would be here
  // too.
  EXPECT_EQ(Gated(), 1u);
  EXPECT_EQ(ProcessBagFiles(gateway, bag + "/*.none"), 0);
}

TEST_F(NewsUnpack, BagFilesHaveNoDecompressor) {
  DecompressWith("gzip", "-d");
  std::string bag = site / "bag";
  WriteFile(bag + "/x.news", Compressed(Batch({first}), "gunbatch"));
  // The sender set above plays no part, as ProcessBagFiles is given none. The pattern without a
  // wildcard still matches in another case.
  EXPECT_EQ(ProcessBagFiles(gateway, bag + "/x.NEWS"), -1);
  EXPECT_TRUE(Exists(bag + "/x.news"));
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// The outputs of a news file are made durable together before it goes.
// When that fails the file is kept, what could not be made durable is back
// as before, and its articles are not taken as dupes when it is tried again.
TEST_F(NewsUnpack, AFailedFlushKeepsTheFileAndForgetsItsMessageIds) {
  // Paths here, hiding the fixture's articles of the same names.
  std::string first = site / "first", second = site / "second";
  WriteFile(first, Batch({Article("uunet!ann", "alt.test", "a1@x")}));
  ASSERT_EQ(Unpack(first), 0);
  EXPECT_FALSE(Exists(first));
  // Already holds the first article, so the comparison after the failure shows a return to this
  // state and not to an empty feed.
  std::string fedBefore = Fed("bighub");
  WriteFile(second, Batch({Article("uunet!ann", "alt.test", "b1@x"),
                           Article("uunet!ann", "alt.test", "b2@x")}));
  // Set only now, so that the syncs of the first file are not counted; the next fsync fails.
  SetFaultPlan("fsync:1");
  EXPECT_NE(Unpack(second), 0);
  // The plan is global and has to go before the retry. No ASSERT may stand between the two calls,
  // since its early return would leave the plan on for later tests.
  SetFaultPlan("");
  EXPECT_TRUE(Exists(second));
  EXPECT_TRUE(Logged("cannot make"));
  EXPECT_EQ(Fed("bighub"), fedBefore);

  ASSERT_EQ(Unpack(second), 0);
  EXPECT_FALSE(Exists(second));
  std::string fed = Fed("bighub");
  EXPECT_NE(fed.find("<b1@x>"), std::string::npos);
  EXPECT_NE(fed.find("<b2@x>"), std::string::npos);
  // At least a1, b1 and b2.
  EXPECT_GE(Echomail(1).size(), 3u);
  ASSERT_TRUE(gateway.deferredSync.CloseAll());
}

}  // namespace
}  // namespace kelpie
