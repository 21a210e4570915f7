// The state files across real runs: kelpie.dat carried from one run to the
// next, newsrc.cfg loaded by job execution, and the example site's
// configuration read without complaint.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

std::string SequenceBytes(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return bytes;
}

// The example site's configuration files with empty spool and FidoNet
// directories (the site's demo work is left out).
void CopyExampleConfiguration(const TempDir& site) {
  std::string example = std::string(KELPIE_SOURCE_DIR) + "/examples/site/";
  for (const char* file : {"kelpie.cfg", "uunet.exp", "bighub.exp", "home/newsrc.cfg"})
    WriteFile(site / file, ReadFile(example + file));
  for (const char* directory : {"spool/uunet", "spool/bighub", "temp", "fido/inmail", "fido/innews",
                                "fido/netmail", "fido/attach"})
    std::filesystem::create_directories(site / directory);
}

TEST(StateFilesEndToEnd, SequenceCounterSurvivesRuns) {
  TempDir site;
  CopyExampleConfiguration(site);
  // A bad line is reported with its number and does not stop the run.
  std::string config = ReadFile(site / "kelpie.cfg");
  WriteFile(site / "kelpie.cfg", "; first line\nNoSuchKeyword here\n" + config);
  const std::string seed = SequenceBytes(0x00012345u % 65535u);
  WriteFile(site / "home/kelpie.dat", seed);

  for (int run = 1; run <= 2; ++run) {
    RunResult result = RunKelpie(site.path(), {"-u"});
    EXPECT_EQ(result.exitCode, 0) << "run " << run << ": " << result.err;
    // The example site keeps a Message-ID history; the first run finds none.
    EXPECT_EQ(result.out, std::string("reading newsrc ... done.\n") +
                              (run == 1 ? "" : "reading msgids ... done.\n") +
                              "writing msgids ... done.\n")
        << "run " << run;
    std::string bytes = ReadFile(site / "home/kelpie.dat");
    ASSERT_EQ(bytes.size(), 4u) << "run " << run;
    // No job drew a name, so the counter is carried over unchanged.
    EXPECT_EQ(bytes, seed) << "run " << run;
    EXPECT_FALSE(test::Exists(site / "home/kelpie.dat.tmp"));
  }
  std::string log = ReadFile(site / "kelpie.log");
  EXPECT_NE(log.find("config: error in line (2) 'NoSuchKeyword here'\n"), std::string::npos) << log;
  // Only that line and the one naming the file, the line and the nearest
  // keyword: the example configuration itself is clean.
  std::size_t begin = 0;
  while ((begin = log.find("config:", begin)) != std::string::npos) {
    std::size_t end = log.find('\n', begin);
    std::string line = log.substr(begin, end - begin);
    if (line.rfind("config: error in line", 0) == 0)
      EXPECT_EQ(line, "config: error in line (2) 'NoSuchKeyword here'");
    else
      EXPECT_EQ(line,
                "config: kelpie.cfg:2: unknown keyword 'NoSuchKeyword' (the nearest is Password): "
                "the line is skipped");
    begin = end;
  }
}

std::uint32_t SequenceValue(const std::string& bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// Mail forwarded to another UUCP site draws spool names from the counter;
// the next run goes on from where the last one stopped.
TEST(StateFilesEndToEnd, SpoolNamesContinueFromTheLastRun) {
  TempDir site;
  CopyExampleConfiguration(site);
  WriteFile(site / "home/kelpie.dat", SequenceBytes(0x100));
  std::uint32_t previous = 0x100;
  for (int run = 1; run <= 2; ++run) {
    std::string n = std::to_string(run);
    WriteFile(
        site / ("spool/uunet/X.uunetA000" + n),
        "U alice uunet\nF D.uunetB000" + n + "\nI D.uunetB000" + n + "\nC rmail bob@example.net\n");
    WriteFile(site / ("spool/uunet/D.uunetB000" + n),
              "From alice Mon Dec 21 09:13:00 2026 remote from uunet\n"
              "From: alice@uunet.example\nTo: bob@example.net\nSubject: run " +
                  n + "\n\nhello\n");
    RunResult result = RunKelpie(site.path(), {"-u"});
    EXPECT_NE(result.exitCode, 9) << "run " << run << ": " << result.err;
    std::string bytes = ReadFile(site / "home/kelpie.dat");
    ASSERT_EQ(bytes.size(), 4u) << "run " << run;
    std::uint32_t value = SequenceValue(bytes);
    EXPECT_GT(value, previous) << "run " << run << ": " << result.err;
    previous = value;
  }
}

TEST(StateFilesEndToEnd, ShortStateFileRestartsAtZero) {
  TempDir site;
  CopyExampleConfiguration(site);
  WriteFile(site / "home/kelpie.dat", std::string("\x07\x00", 2));
  RunResult result = RunKelpie(site.path(), {});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(site / "home/kelpie.dat"), std::string(4, '\0'));
}

}  // namespace
}  // namespace kelpie
