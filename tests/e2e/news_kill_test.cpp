// kill -9 in the middle of the news road: rnews batches from the news host,
// gated to an echo area and fed to two neighbours in Batch mode, are run by
// a gateway that is killed again and again, then run to the end. The
// outputs of a news file are made durable once, just before the file goes;
// a kill at any moment loses no article and tears no packet or batch.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "rfc_input/packet_reading.h"
#include "test_support.h"

extern char** environ;

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::ListFiles;
using test::ReadFile;
using test::RunKelpie;
using test::TempDir;
using test::WriteFile;

std::string Article(int number) {
  std::string article = Format(
      "Path: uunet!ann\nFrom: ann@example.com (Ann Example)\nNewsgroups: alt.test\nSubject: Article %d\n"
      "Date: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <%d.kill@example.com>\n\n",
      number, number);
  for (int line = 0; line < 12; ++line) article += Format("Line %d of article %d, some words to fill it.\n", line, number);
  return article;
}

// Counts the articles of a plain batch by number; false when it is not
// made of whole entries.
bool CountBatch(const std::string& bytes, std::map<int, int>& counts) {
  std::size_t pos = 0;
  static const std::regex head("#! rnews (\\d+)\n");
  static const std::regex subject("\nSubject: Article (\\d+)\n");
  while (pos < bytes.size()) {
    std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) return false;
    std::smatch m;
    std::string line = bytes.substr(pos, lf + 1 - pos);
    if (!std::regex_match(line, m, head)) return false;
    std::size_t length = std::stoul(m[1].str());
    if (lf + 1 + length > bytes.size()) return false;
    std::string article = bytes.substr(lf + 1, length);
    if (!std::regex_search(article, m, subject)) return false;
    ++counts[std::stoi(m[1].str())];
    pos = lf + 1 + length;
  }
  return true;
}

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
  WriteFile(site / "kelpie.cfg",
            "Nodename kelpie\nDomain fido.example.org\nSpooldir spool\nTempdir ../temp\nHomeDir ../home\n"
            "InNews ../innews\nInMail ../inmail\nFakeNode 2:240/99\nToNode 2:240/1\nUseHPFS on\n"
            "UseRfcDupeCheck on\nNewsHost uunet\nSystem uunet\nSystem bighub\nSystem leaf\n"
            "NewsBatch bighub - - Batch rnews \"gzip -d\"\nNewsBatch leaf - - Batch rnews \"gzip -d\"\n");
  WriteFile(site / "bighub.exp", "alt.\n");
  WriteFile(site / "leaf.exp", "alt.\n");
  WriteFile(site / "home/newsrc.cfg", "alt.test\t+\t=\n");
  for (const char* d : {"temp", "innews", "inmail", "spool/uunet", "spool/bighub", "spool/leaf"})
    fs::create_directories(site / d);
  const int jobs = 12, perJob = 150;
  for (int job = 0; job < jobs; ++job) {
    std::string batch;
    for (int i = 0; i < perJob; ++i) {
      std::string article = Article(job * perJob + i);
      batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
    }
    std::string data = Format("D.uunetN%04d", job);
    WriteFile(site / ("spool/uunet/" + data), batch);
    WriteFile(site / ("spool/uunet/" + Format("X.uunetR%04d", job)),
              "U news uunet\nF " + data + "\nI " + data + "\nC rnews\n");
  }

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TZ=UTC0");
  env.push_back("KELPIE_LOCKFILE=" + site / ".lock");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = KELPIE_BINARY;
  std::string option = "-u";
  char* argv[] = {binary.data(), option.data(), nullptr};

  // Between runs the UUCP transport takes the packed batches away, and the
  // FidoNet processor the packets.
  std::map<int, int> echomail, bighub, leaf;
  auto collect = [&] {
    for (const std::string& name : ListFiles(site / "innews")) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") continue;
      std::string path = site / ("innews/" + name);
      std::optional<test::ReadPacket> packet = PacketToTerminator(ReadFile(path));
      ASSERT_TRUE(packet) << name;
      for (const test::ReadMessage& message : packet->messages) ++echomail[std::stoi(message.subject.substr(8))];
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, site.path().c_str());
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(300, 25000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) ++kills;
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
  for (auto [where, counts] : {std::pair{"echomail", &echomail}, std::pair{"bighub", &bighub}, std::pair{"leaf", &leaf}}) {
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
