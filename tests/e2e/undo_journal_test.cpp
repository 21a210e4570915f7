// Runs of the real kelpie binary stopped at chosen points, one way back
// each: the undo journal a run killed in the work of a news file leaves
// (written here as that run leaves it), a news file taken whole before the
// kill, send lines a commit holds that were never appended, and runs killed
// while a neighbour's batch is compressed or an inbound bundle unpacked.
// After the run that follows, every article and mail is there exactly once,
// and no journal, unpack mark or temporary file is left.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/spawn.h"
#include "support/kill_support.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr int kPerJob = 5;
// The echo area's packet and the journal, from the site.
const std::string kPacket = "innews/10000001.PKT";
const std::string kJournal = "home/kelpie.jnl";
// The same files as the run names them from the spool, where it works.
const std::string kRunPacket = "../innews/10000001.PKT";
const std::string kRunBatch = "bighub/NewsOut";
const std::string kBatchMode = "Batch rnews \"gzip -d\"";
const std::string kCompressMode = "Compress gunbatch \"../bin/compress\"";

void WriteProgram(const std::string& path, const std::string& script) {
  WriteFile(path, "#!/bin/sh\n" + script);
  fs::permissions(path, fs::perms::owner_all);
}

// uunet is the news host and the mail host; alt.test goes to the echo area
// ALT.TEST and to the `neighbours`, fed in `mode`. The neighbours'
// compressor (gzip) and the bundles' unpacker (unzip) hang once done when a
// file hang.<their name> is in the site: they remove it, write their
// process id to the file ready, and sleep.
void WriteSite(const TempDir& site, const std::string& mode,
               const std::vector<std::string>& neighbours = {"bighub"}) {
  std::string config = kSiteBase +
                       "InMail ../inmail\nInNews ../innews\nNetmailDir ../netmail\n"
                       "Outbound ../bundles.lst\nUnArc ../bin/unarc\nUseHPFS on\n"
                       "MailHost uunet\nNewsHost uunet\nSystem uunet\nFidoAccess 2:240/*.* +A\n";
  std::vector<std::string> directories = {"temp",    "innews", "inmail",
                                          "netmail", "in",     "spool/uunet"};
  for (const std::string& name : neighbours) {
    config += "System " + name + "\nNewsBatch " + name + " - - " + mode + "\n";
    WriteFile(site / (name + ".exp"), "alt.\n");
    directories.push_back("spool/" + name);
  }
  BuildSite(site, config, "alt.test\t+\t=\n", directories);
  // The unpacker runs in a directory of its own: the site is named whole.
  const std::string hang = "if [ -e '" + site.path() + "'/hang.$name ]; then rm '" + site.path() +
                           "'/hang.$name; echo $$ >'" + site.path() +
                           "'/ready; exec sleep 60; fi\n";
  WriteProgram(site / "bin/compress", "gzip -9 \"$1\" || exit 1\nname=${1%%/*}\n" + hang);
  WriteProgram(site / "bin/unarc",
               "for archive in \"$@\"; do :; done\nunzip -o -j -qq \"$archive\" || exit 1\n"
               "name=unarc\n" +
                   hang);
}

void QueueNewsJob(const TempDir& site, int job) {
  test::QueueNumberedNewsJob(site / "spool", job, kPerJob);
}

std::map<int, int> Once(int articles) {
  std::map<int, int> counts;
  for (int number = 0; number < articles; ++number) counts[number] = 1;
  return counts;
}

// The contents of the files queued for `system`: each file a send line of
// its command file names. Every line is whole and names a file that is
// there, no file twice, and no data file is left that no line names.
std::vector<std::string> QueuedFiles(const TempDir& site, const std::string& system) {
  const std::string directory = site / ("spool/" + system + "/");
  std::string commands = ReadFile(directory + "C." + system);
  EXPECT_TRUE(commands.empty() || commands.back() == '\n') << system << ": " << commands;
  static const std::regex send("S (D\\.[A-Za-z0-9]+) [DX]\\.[A-Za-z0-9]+ uucp - \\1 0666");
  std::vector<std::string> named, files;
  for (std::size_t start = 0; start < commands.size();) {
    std::size_t end = std::min(commands.find('\n', start), commands.size());
    std::string line = commands.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_match(line, m, send)) {
      ADD_FAILURE() << system << ": not a send line: " << line;
      continue;
    }
    EXPECT_EQ(std::count(named.begin(), named.end(), m[1].str()), 0)
        << system << ": sent twice: " << m[1];
    named.push_back(m[1].str());
    EXPECT_TRUE(Exists(directory + m[1].str())) << system << ": " << line;
    files.push_back(ReadFile(directory + m[1].str()));
  }
  for (const std::string& name : ListFiles(directory, "D.*"))
    EXPECT_EQ(std::count(named.begin(), named.end(), name), 1)
        << system << ": no job sends " << name;
  return files;
}

// The articles of the batches queued for `system`, plain or gzip.
std::map<int, int> ArticlesQueuedFor(const TempDir& site, const std::string& system) {
  std::map<int, int> counts;
  for (std::string file : QueuedFiles(site, system)) {
    if (file.starts_with("U ")) continue;  // an execute file
    if (file.starts_with("#! gunbatch\n")) file = Gunzip(file.substr(12));
    EXPECT_TRUE(CountBatch(file, counts)) << system << ": not a batch of whole entries";
  }
  return counts;
}

// The articles in the echo area's packet, which must be whole.
std::map<int, int> ArticlesInPacket(const TempDir& site) {
  std::map<int, int> counts;
  std::optional<test::ReadPacket> packet = test::ParsePacketBytes(ReadFile(site / kPacket));
  EXPECT_TRUE(packet) << kPacket << " is no whole packet";
  if (packet)
    for (const test::ReadMessage& message : packet->messages)
      ++counts[std::stoi(message.subject.substr(8))];
  return counts;
}

// No journal, unpack mark, temporary, batch or compressor's output is left,
// and no job of uunet's.
void ExpectNothingLeft(const TempDir& site) {
  for (const auto& entry : fs::recursive_directory_iterator(site.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << entry.path();
    EXPECT_NE(name, "kelpie.jnl");
    EXPECT_NE(name, "unarc.mark");
    EXPECT_FALSE(name.starts_with("NewsOut")) << entry.path();
  }
  EXPECT_EQ(ListFiles(site / "spool/uunet", "X.*"), std::vector<std::string>{});
  EXPECT_EQ(ListFiles(site / "spool/uunet", "D.uunetN*"), std::vector<std::string>{});
}

void ExpectLogged(const std::string& log, const std::string& line) {
  EXPECT_NE(log.find(line + "\n"), std::string::npos) << "no \"" << line << "\" in\n" << log;
}

// Runs kelpie in the background until the program that hangs (see
// WriteSite) is ready, then kills kelpie and that program.
void KillWhenHanging(const TempDir& site, const std::vector<std::string>& arguments) {
  pid_t kelpie = test::StartKelpie(site.path(), arguments);
  ASSERT_GT(kelpie, 0);
  std::string ready;
  int status = 0;
  bool ended = false;
  for (int poll = 0; poll < 3000; ++poll) {
    ready = ReadFile(site / "ready");
    if (!ready.empty() && ready.back() == '\n') break;
    if (::waitpid(kelpie, &status, WNOHANG) == kelpie) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) status = test::KillRun(kelpie);
  ASSERT_TRUE(!ready.empty() && ready.back() == '\n')
      << "nothing hung; kelpie ended with " << status;
  // The kill took the hanging program with kelpie's process group; one
  // that outlived a run that ended by itself goes now.
  if (ended) ::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL);
  fs::remove(site / "ready");
  EXPECT_TRUE(WIFSIGNALED(status));
}

// What runs of fresh sites made: bighub's batch and the echo area's packet
// after uunet's first news job alone (A), and after its first two (B).
struct Outputs {
  std::string batchA, packetA, batchB, packetB;
};

// The plain batch queued for bighub.
std::string QueuedBatch(const TempDir& site) {
  std::string batch;
  for (const std::string& file : QueuedFiles(site, "bighub"))
    if (file.starts_with("#! rnews ")) batch += file;
  return batch;
}

Outputs LearnOutputs() {
  Outputs outputs;
  for (int jobs : {1, 2}) {
    TempDir site;
    WriteSite(site, kBatchMode);
    for (int job = 0; job < jobs; ++job) QueueNewsJob(site, job);
    test::RunResult run = RunKelpie(site.path(), {"-u"});
    EXPECT_EQ(run.exitCode, 1) << run.err;  // jobs were run
    (jobs == 1 ? outputs.batchA : outputs.batchB) = QueuedBatch(site);
    (jobs == 1 ? outputs.packetA : outputs.packetB) = ReadFile(site / kPacket);
  }
  // The second job's work goes behind the first's.
  EXPECT_TRUE(outputs.batchB.starts_with(outputs.batchA));
  EXPECT_GT(outputs.packetA.size(), 60u);
  EXPECT_EQ(outputs.packetB.substr(58, outputs.packetA.size() - 60),
            outputs.packetA.substr(58, outputs.packetA.size() - 60));
  return outputs;
}

// The offset after each whole entry of a plain batch.
std::vector<std::size_t> EntryEnds(const std::string& batch) {
  std::vector<std::size_t> ends;
  for (std::size_t pos = 0; pos < batch.size();) {
    std::size_t lf = batch.find('\n', pos);
    pos = lf + 1 + std::stoul(batch.substr(pos + 9, lf - pos - 9));
    ends.push_back(pos);
  }
  return ends;
}

std::string RecordedLine(const std::string& path, const std::string& contents) {
  return Format("F %zu %s %s\n", contents.size(), Hex(contents.substr(contents.size() - 2)).c_str(),
                path.c_str());
}

std::string TakenLine(const TempDir& site, const std::string& sitePath,
                      const std::string& runPath) {
  struct stat st {};
  EXPECT_EQ(::stat((site / sitePath).c_str(), &st), 0) << sitePath;
  return Format("T %llu %llu %lld %lld %ld %s\n", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                runPath.c_str());
}

// A run killed in the work of one of uunet's two news jobs left bighub's
// batch and the area's packet as `batch` and `packet`, and its journal
// records them as they were when the work began: after the first job
// (committed) or before any (the first job's work).
struct KilledNewsWork {
  const char* name;
  bool firstCommitted;  // the first job's work was committed before the kill
  bool firstTaken;      // ... and its files were still there (the journal names it taken)
  std::function<std::string(const Outputs&)> batch, packet;
};

TEST(UndoJournal, TheWorkOfANewsFileAKilledRunLeftIsPutBackAndDoneOnce) {
  const Outputs o = LearnOutputs();
  const std::size_t firstOfSecond = EntryEnds(o.batchA).size();
  const KilledNewsWork cases[] = {
      // Two of the second job's articles whole in the batch, half of the
      // third; some of its messages behind the packet's old terminator.
      {"in the middle of the second job", true, false,
       [&](const Outputs& out) {
         std::size_t whole = EntryEnds(out.batchB)[firstOfSecond + 1];
         return out.batchB.substr(0, whole) + out.batchB.substr(whole, 40);
       },
       [](const Outputs& out) {
         return out.packetA + out.packetB.substr(out.packetA.size(),
                                                 (out.packetB.size() - out.packetA.size()) / 2);
       }},
      // The outputs made durable, the commit not yet written: the packet
      // is whole with the second job's messages.
      {"after the second job's outputs were durable", true, false,
       [](const Outputs& out) { return out.batchB; },
       [](const Outputs& out) { return out.packetB; }},
      // Both files made by the killed run.
      {"in the middle of the first job", false, false,
       [](const Outputs& out) {
         return out.batchA.substr(0, EntryEnds(out.batchA)[1]) + "#! rnews 900\nPath: uu";
       },
       [](const Outputs& out) { return out.packetA; }},
      // Committed, the job's files not yet removed.
      {"after the first job was committed", true, true,
       [](const Outputs& out) { return out.batchA; },
       [](const Outputs& out) { return out.packetA; }},
  };
  for (const KilledNewsWork& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site, kBatchMode);
    if (!c.firstCommitted || c.firstTaken) QueueNewsJob(site, 0);
    QueueNewsJob(site, 1);
    const std::string batch = c.batch(o), packet = c.packet(o);
    WriteFile(site / "spool/bighub/NewsOut", batch);
    WriteFile(site / kPacket, packet);
    std::string journal = "kelpie undo journal 1\n";
    if (c.firstCommitted)
      journal += RecordedLine(kRunBatch, o.batchA) + RecordedLine(kRunPacket, o.packetA);
    else
      journal += "N " + kRunBatch + "\nN " + kRunPacket + "\n";
    if (c.firstTaken) journal += TakenLine(site, "spool/uunet/D.uunetN0000", "uunet/D.uunetN0000");
    WriteFile(site / kJournal, journal);

    test::RunResult run = RunKelpie(site.path(), {"-u"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ArticlesQueuedFor(site, "bighub"), Once(2 * kPerJob));
    EXPECT_EQ(ArticlesInPacket(site), Once(2 * kPerJob));
    ExpectNothingLeft(site);
    std::string log = ReadFile(site / "kelpie.log");
    if (!c.firstCommitted) {
      ExpectLogged(log, "kelpie: undo: removed " + kRunBatch + ", made after the last commit");
      ExpectLogged(log, "kelpie: undo: removed " + kRunPacket + ", made after the last commit");
    }
    for (auto [path, now, before] :
         {std::tuple{kRunBatch, batch, o.batchA}, std::tuple{kRunPacket, packet, o.packetA}})
      if (c.firstCommitted && now != before)
        ExpectLogged(log, Format("kelpie: undo: put %s back to its %zu bytes of the last commit",
                                 path.c_str(), before.size()));
    if (c.firstTaken)
      ExpectLogged(log,
                   "rnews: uunet/D.uunetN0000 was taken whole by a run stopped before removing it");
    EXPECT_EQ(log.find("kelpie: undo:") != std::string::npos, !c.firstTaken) << log;
    // What was put back is summed up in one line.
    EXPECT_EQ(log.find("kelpie: a stopped run's unfinished work was put back as it was before it "
                       "began (") != std::string::npos,
              !c.firstTaken)
        << log;
  }
}

// A run killed after the commit of a packing, before it appended the send
// lines the commit holds (or while it did, or before it removed the
// batch): the next run appends them once, and a later run not again.
TEST(UndoJournal, TheSendLinesACommitHoldsAreAppendedOnce) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> commandFile;  // from the lines
  } cases[] = {
      {"never appended", [](const std::string&) { return std::string(); }},
      {"cut short", [](const std::string& lines) { return lines.substr(0, lines.size() / 2 + 5); }},
      {"appended whole", [](const std::string& lines) { return lines; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site, kBatchMode);
    QueueNewsJob(site, 0);
    ASSERT_EQ(RunKelpie(site.path(), {"-u"}).exitCode, 1);
    // The killed run's state: the job queued, its batch still there.
    const std::string lines = ReadFile(site / "spool/bighub/C.bighub");
    std::smatch data;
    ASSERT_TRUE(std::regex_search(lines, data, std::regex("^S (D\\.bighub[0-9a-f]{4}) "))) << lines;
    WriteFile(site / "spool/bighub/NewsOut", QueuedBatch(site));
    fs::remove(site / "spool/bighub/C.bighub");
    if (std::string before = c.commandFile(lines); !before.empty())
      WriteFile(site / "spool/bighub/C.bighub", before);
    WriteFile(site / kJournal, "kelpie undo journal 1\n" +
                                   TakenLine(site, "spool/bighub/NewsOut", kRunBatch) + "A 0 " +
                                   Hex(lines) + " " + Hex("bighub/" + data[1].str()) +
                                   " bighub/C.bighub\n");

    for (int run = 0; run < 2; ++run) {
      test::RunResult result = RunKelpie(site.path(), {"-u"});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(ReadFile(site / "spool/bighub/C.bighub"), lines) << "run " << run;
      EXPECT_EQ(ArticlesQueuedFor(site, "bighub"), Once(kPerJob));
      ExpectNothingLeft(site);
    }
    ExpectLogged(
        ReadFile(site / "kelpie.log"),
        "snews: removed " + kRunBatch + ": it was queued by a run stopped before removing it");
  }
}

// Runs killed while the neighbours' batches are packed in Compress mode:
// while bighub's compressor runs, while leaf's runs (bighub's job queued),
// after bighub's packing was committed and before its files took their
// names, its send lines were appended and the copy of its batch held for
// the compressor was removed, and after an older version queued the job and
// named the held copy taken.
TEST(UndoJournal, AKilledPackingOfACompressedBatchQueuesItsArticlesOnce) {
  enum class After { kNothing, kCommit, kTakenMark };
  struct Case {
    const char* name;
    const char* hanging;
    After after;  // what bighub's packing did after the kill, written by hand
    std::string logLine;
  } cases[] = {
      {"while bighub's compressor runs", "bighub", After::kNothing,
       "snews: bighub/NewsOut put back from bighub/NewsOut.held, to be packed again"},
      {"while leaf's compressor runs", "leaf", After::kNothing,
       "snews: leaf/NewsOut put back from leaf/NewsOut.held, to be packed again"},
      {"after bighub's packing was committed", "bighub", After::kCommit,
       "kelpie: undo: removed bighub/NewsOut.held, taken whole by the last commit"},
      {"after an older version queued bighub's job", "bighub", After::kTakenMark,
       "snews: removed bighub/NewsOut.held: its batch was queued by a run stopped before removing "
       "it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site, kCompressMode, {"bighub", "leaf"});
    QueueNewsJob(site, 0);
    WriteFile(site / (std::string("hang.") + c.hanging), "");
    KillWhenHanging(site, {"-u"});
    const std::string held = site / (std::string("spool/") + c.hanging + "/NewsOut.held");
    ASSERT_TRUE(Exists(held));
    ASSERT_TRUE(Exists(site / (std::string("spool/") + c.hanging + "/NewsOut.gz")));
    if (c.after != After::kNothing) {
      // What the run did next: the compressor's output as the data file,
      // its job, the send lines, and the commit.
      const std::string spool = site / "spool/bighub/";
      const std::string suffix = c.after == After::kCommit ? ".tmp" : "";
      const std::string lines =
          "S D.bighub0f00 D.bighub0f00 uucp - D.bighub0f00 0666\nS D.kelpie0f01 X.kelpie0f01 "
          "uucp - D.kelpie0f01 0666\n";
      WriteFile(spool + "D.bighub0f00" + suffix, "#! gunbatch\n" + ReadFile(spool + "NewsOut.gz"));
      WriteFile(spool + "D.kelpie0f01" + suffix,
                "U news kelpie\nZ\nR news\nF D.bighub0f00\nI D.bighub0f00\nC rnews\n");
      if (c.after == After::kTakenMark) {
        WriteFile(spool + "C.bighub", lines);
        WriteFile(site / kJournal,
                  "kelpie undo journal 1\n" +
                      TakenLine(site, "spool/bighub/NewsOut.held", "bighub/NewsOut.held"));
      } else {
        auto removal = [&](const std::string& name) {
          std::string line = TakenLine(site, "spool/bighub/" + name, "bighub/" + name);
          line[0] = 'R';
          return line;
        };
        WriteFile(site / kJournal,
                  "kelpie undo journal 1\n" + removal("NewsOut.held") + removal("NewsOut.gz") +
                      "M n " + Hex("bighub/D.bighub0f00.tmp") + " bighub/D.bighub0f00\n" + "M n " +
                      Hex("bighub/D.kelpie0f01.tmp") + " bighub/D.kelpie0f01\n" + "A 0 " +
                      Hex(lines) + " " + Hex("bighub/D.bighub0f00") + " bighub/C.bighub\n");
      }
    }

    test::RunResult run = RunKelpie(site.path(), {"-u"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ArticlesQueuedFor(site, "bighub"), Once(kPerJob));
    EXPECT_EQ(ArticlesQueuedFor(site, "leaf"), Once(kPerJob));
    EXPECT_EQ(ArticlesInPacket(site), Once(kPerJob));
    ExpectNothingLeft(site);
    std::string log = ReadFile(site / "kelpie.log");
    ExpectLogged(log, c.logLine);
    if (c.after == After::kNothing)
      ExpectLogged(log, std::string("snews: removed ") + c.hanging +
                            "/NewsOut.gz, left by a run stopped while packing");
  }
}

// A run killed while the unpacker runs, its packets out of the archive:
// the next run removes them and unpacks the archive again, so its netmails
// are gated once.
TEST(UndoJournal, PacketsOfAKilledUnpackAreNotGatedTwice) {
  TempDir site;
  WriteSite(site, kBatchMode);
  TempDir work;
  WriteFile(work / "0c3a0001.pkt",
            ReadFile(std::string(KELPIE_FIXTURES) + "/crashmail/netmail.pkt"));
  ASSERT_EQ(RunProgram("zip -q -j " + site / "in/00f00063.mo0" + " " + work / "0c3a0001.pkt"), 0);
  WriteFile(site / "bundles.lst", "#../in/00f00063.mo0\n");
  WriteFile(site / "hang.unarc", "");
  KillWhenHanging(site, {"-f"});
  ASSERT_TRUE(Exists(site / "temp/unarc/0c3a0001.pkt"));
  ASSERT_TRUE(Exists(site / "temp/unarc.mark"));

  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  std::vector<std::string> rmail;
  for (const std::string& file : QueuedFiles(site, "uunet")) {
    std::smatch m;
    if (std::regex_search(file, m, std::regex("\nC (rmail [^\n]*)\n"))) rmail.push_back(m[1].str());
  }
  std::sort(rmail.begin(), rmail.end());
  EXPECT_EQ(rmail, (std::vector<std::string>{"rmail ann@example.org",
                                             "rmail john@example.com ann@example.com"}));
  EXPECT_FALSE(Exists(site / "in/00f00063.mo0"));
  EXPECT_FALSE(Exists(site / "bundles.lst"));
  EXPECT_EQ(ListFiles(site / "spool", "*.pkt"), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(site / kJournal), "") << run.err;
  ExpectNothingLeft(site);
  ExpectLogged(ReadFile(site / "kelpie.log"),
               "kelpie: emptied ../temp/unarc, left by a run stopped while unpacking");
}

}  // namespace
}  // namespace kelpie
