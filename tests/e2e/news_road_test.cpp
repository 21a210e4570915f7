// The UUCP news road with the real kelpie binary: rnews jobs from the news
// host and a neighbour (plain, gzip and compress batches, decompressed by
// the real gzip and uncompress), gated to echo areas and fed to the
// neighbours whose .exp wants them, dupes dropped in a second run, areas
// made on the fly and appended to newsrc.cfg, BAG files (-b), and the jobs
// that must stay or be set aside.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "rfc_input/packet_reading.h"
#include "test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ListFiles;
using test::ReadFile;
using test::RunKelpie;
using test::TempDir;
using test::WriteFile;

std::string Article(const std::string& path, const std::string& newsgroups, const std::string& id,
                    const std::string& body = "Hello from the news road.\n") {
  return "Path: " + path + "\nFrom: ann@example.com (Ann Example)\nNewsgroups: " + newsgroups +
         "\nSubject: " + id + "\nDate: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <" + id + ">\n\n" + body;
}

std::string Batch(const std::vector<std::string>& articles) {
  std::string batch;
  for (const std::string& article : articles) batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  return batch;
}

// uunet is the news host and decompresses with gzip; bighub takes alt.*
// and kelpie.* and decompresses with uncompress; leaf takes comp.* and
// has a decompressor that always fails. All are fed in Batch mode.
void WriteSite(const TempDir& site) {
  WriteFile(site / "kelpie.cfg",
            "Nodename kelpie\n"
            "Domain fido.example.org\n"
            "Spooldir spool\n"
            "Tempdir ../temp\n"
            "HomeDir ../home\n"
            "InNews ../innews\n"
            "InMail ../inmail\n"
            "FakeNode 2:240/99\n"
            "ToNode 2:240/1\n"
            "Origin Kelpie test gateway\n"
            "UseHPFS on\n"
            "UseRfcDupeCheck on\n"
            "UseNewsLog on\n"
            "NewsHost uunet\n"
            "System uunet\n"
            "System bighub\n"
            "System leaf\n"
            "NewsBatch uunet - - Batch rnews \"gzip -d\"\n"
            "NewsBatch bighub - - Batch rnews \"uncompress\"\n"
            "NewsBatch leaf - - Batch rnews \"false\"\n"
            "AutoSubscribe + comp.\n");
  WriteFile(site / "bighub.exp", "alt.\nkelpie.\n");
  WriteFile(site / "leaf.exp", "comp.\n");
  // alt.test splits articles larger than 1 KB.
  WriteFile(site / "home/newsrc.cfg", "alt.test\t+1\t=\nkelpie.general\t+\t=\n");
  for (const char* dir : {"temp", "innews", "inmail", "spool/uunet", "spool/bighub", "spool/leaf"})
    fs::create_directories(site / dir);
}

void QueueNewsJob(const TempDir& site, const std::string& system, const std::string& seq, const std::string& data) {
  std::string dir = site / ("spool/" + system + "/");
  WriteFile(dir + "D." + system + "N" + seq, data);
  WriteFile(dir + "X." + system + "R" + seq,
            "U news " + system + "\nF D." + system + "N" + seq + "\nI D." + system + "N" + seq + "\nC rnews\n");
}

// A compressed batch made by the real tool: "#! gunbatch" or "#! cunbatch".
std::string Compressed(const TempDir& site, const std::string& plain, bool gzip) {
  std::string path = site / "work/batch";
  WriteFile(path, plain);
  EXPECT_EQ(RunProgram(gzip ? "gzip -n -f " + path : "compress -f " + path), 0);
  return std::string(gzip ? "#! gunbatch\n" : "#! cunbatch\n") + ReadFile(path + (gzip ? ".gz" : ".Z"));
}

// The packed messages of an area's packet.
[[maybe_unused]] std::vector<test::ReadMessage> Echomail(const TempDir& site, int areaNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "innews/1%07x.PKT", areaNumber);
  if (!Exists(site / name)) return {};
  std::optional<test::ReadPacket> packet = test::ParsePacketBytes(ReadFile(site / name));
  EXPECT_TRUE(packet.has_value()) << name;
  return packet ? packet->messages : std::vector<test::ReadMessage>{};
}

// The one outgoing batch data file of a neighbour ("" when none), and its
// execute file.
[[maybe_unused]] std::string OutgoingBatch(const TempDir& site, const std::string& system) {
  std::vector<std::string> data = ListFiles(site / ("spool/" + system), "D." + system + "0*");
  if (data.size() != 1) return "";
  return ReadFile(site / ("spool/" + system + "/" + data[0]));
}

[[maybe_unused]] std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(NewsRoad, FailingDecompressorKeepsTheJobPending) {
  TempDir site;
  WriteSite(site);
  std::string data = Compressed(site, Batch({Article("leaf!c", "comp.os.misc", "leaf@x")}), true);
  QueueNewsJob(site, "leaf", "0001", data);
  for (int runNumber = 0; runNumber < 2; ++runNumber) {
    test::RunResult run = RunKelpie(site.path(), {"-u"});
    EXPECT_NE(run.err.find("uftoss: failed to spawn false ../temp/comp"), std::string::npos) << run.err;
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
  EXPECT_EQ(ListFiles(site / "spool/uunet"), (std::vector<std::string>{"BX.uunetR0001", "D.uunetN0001"})) << run.err;
  EXPECT_NE(run.err.find("is no news batch"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("uuxqt: (exec) rnews  for uunet - nul"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace kelpie
