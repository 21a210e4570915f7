// kill -9 in the middle of the news road: rnews batches from the news host,
// gated to an echo area and fed to two neighbours in Batch mode, are run by
// a gateway that is killed again and again, then run to the end. The
// outputs of a news file are made durable once, just before the file goes;
// a kill at any moment loses no article and tears no packet or batch.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/kill_support.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The packet as a FidoNet processor reads it: up to its first terminator.
// A killed run may leave the start of an append behind it, which the next
// run cuts off.
std::optional<test::ReadPacket> PacketToTerminator(const std::string& bytes) {
  std::size_t pos = 58;
  while (pos + 2 <= bytes.size() && test::WordAt(bytes, pos) != 0) {
    pos += 34;
    for (int field = 0; field < 4 && pos <= bytes.size(); ++field) {
      std::size_t nul = bytes.find('\0', pos);
      if (nul == std::string::npos) return std::nullopt;
      pos = nul + 1;
    }
  }
  if (pos + 2 > bytes.size()) return std::nullopt;
  return test::ParsePacketBytes(bytes.substr(0, pos + 2));
}

TEST(NewsRoadKilled, KilledRunsLoseNoArticleAndTearNothing) {
  TempDir site;
  BuildSite(site,
            kSiteBase +
                "InNews ../innews\nInMail ../inmail\nUseHPFS on\nUseRfcDupeCheck on\n"
                "NewsHost uunet\nSystem uunet\nSystem bighub\nSystem leaf\n"
                "NewsBatch bighub - - Batch rnews \"gzip -d\"\n"
                "NewsBatch leaf - - Batch rnews \"gzip -d\"\n",
            "alt.test\t+\t=\n",
            {"temp", "innews", "inmail", "spool/uunet", "spool/bighub", "spool/leaf"});
  WriteFile(site / "bighub.exp", "alt.\n");
  WriteFile(site / "leaf.exp", "alt.\n");
  const int jobs = 12, perJob = 150;
  for (int job = 0; job < jobs; ++job) test::QueueNumberedNewsJob(site / "spool", job, perJob);

  // Between runs the UUCP transport takes the packed batches away, and the
  // FidoNet processor the packets.
  std::map<int, int> echomail, bighub, leaf;
  auto collect = [&] {
    for (const std::string& name : ListFiles(site / "innews")) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") continue;
      std::string path = site / ("innews/" + name);
      std::optional<test::ReadPacket> packet = PacketToTerminator(ReadFile(path));
      ASSERT_TRUE(packet) << name;
      for (const test::ReadMessage& message : packet->messages)
        ++echomail[std::stoi(message.subject.substr(8))];
      fs::remove(path);
    }
    for (auto [system, counts] : {std::pair{"bighub", &bighub}, std::pair{"leaf", &leaf}}) {
      std::string dir = site / (std::string("spool/") + system + "/");
      for (const std::string& name : ListFiles(dir, "D.*")) {
        // A file still being written under its temporary name is no job's
        // yet; the transport sends only whole files.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") continue;
        if (ReadFile(dir + name).rfind("#! rnews", 0) != 0) continue;  // an execute file
        ASSERT_TRUE(CountBatch(ReadFile(dir + name), *counts)) << name;
        fs::remove(dir + name);
      }
    }
  };

  std::mt19937 random(20261222);
  int kills = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (KillAfter(
            site.path(), {"-u"},
            std::chrono::microseconds(std::uniform_int_distribution<int>(300, 25000)(random))))
      ++kills;
    collect();
  }
  test::RunResult last = RunKelpie(site.path(), {"-u"});
  ASSERT_NE(last.exitCode, 9) << last.err;
  collect();
  EXPECT_GT(kills, 0);

  EXPECT_EQ(ListFiles(site / "spool/uunet", "X.*"), std::vector<std::string>{});
  for (const char* d : {"temp", "innews", "spool/bighub", "spool/leaf"})
    EXPECT_EQ(ListFiles(site / d, "*.tmp"), std::vector<std::string>{}) << d;
  EXPECT_EQ(ListFiles(site / "spool/bighub", "NewsOut*"), std::vector<std::string>{});
  // Every article reached the area and both neighbours; a second copy comes
  // only from a kill after its news file's outputs were durable.
  for (auto [where, counts] :
       {std::pair{"echomail", &echomail}, std::pair{"bighub", &bighub}, std::pair{"leaf", &leaf}}) {
    int extra = 0;
    for (int number = 0; number < jobs * perJob; ++number) {
      int count = (*counts)[number];
      EXPECT_GE(count, 1) << where << " article " << number;
      if (count > 1) extra += count - 1;
    }
    EXPECT_LE(extra, kills * perJob) << where;
  }
}

}  // namespace
}  // namespace kelpie
