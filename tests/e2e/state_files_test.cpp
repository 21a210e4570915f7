// The state files across real runs: kelpie.dat carried from one run to the
// next, newsrc.cfg loaded by job execution, and the example site's
// configuration read without complaint.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace kelpie {
namespace {

using test::ReadFile;
using test::RunKelpie;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

std::string SequenceBytes(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return bytes;
}

// The example site's configuration files with empty spool and FidoNet
// directories (the site's demo work is left out).
void CopyExampleSite(const TempDir& site) {
  std::string example = std::string(KELPIE_SOURCE_DIR) + "/examples/site/";
  for (const char* file : {"kelpie.cfg", "uunet.exp", "bighub.exp", "home/newsrc.cfg"})
    WriteFile(site / file, ReadFile(example + file));
  for (const char* directory :
       {"spool/uunet", "spool/bighub", "temp", "fido/inmail", "fido/innews", "fido/netmail", "fido/attach"})
    std::filesystem::create_directories(site / directory);
}

TEST(StateFilesEndToEnd, SequenceCounterSurvivesRuns) {
  TempDir site;
  CopyExampleSite(site);
  // A bad line is reported with its number and does not stop the run.
  std::string config = ReadFile(site / "kelpie.cfg");
  WriteFile(site / "kelpie.cfg", "; first line\nNoSuchKeyword here\n" + config);
  const std::string seed = SequenceBytes(0x00012345u % 65535u);
  WriteFile(site / "home/kelpie.dat", seed);

  for (int run = 1; run <= 2; ++run) {
    RunResult result = RunKelpie(site.path(), {"-u"});
    EXPECT_EQ(result.exitCode, 0) << "run " << run << ": " << result.err;
    EXPECT_EQ(result.out, "reading newsrc ... done.\n") << "run " << run;
    std::string bytes = ReadFile(site / "home/kelpie.dat");
    ASSERT_EQ(bytes.size(), 4u) << "run " << run;
    // No job drew a name, so the counter is carried over unchanged.
    EXPECT_EQ(bytes, seed) << "run " << run;
    EXPECT_FALSE(test::Exists(site / "home/kelpie.dat.tmp"));
  }
  std::string log = ReadFile(site / "kelpie.log");
  EXPECT_NE(log.find("config: error in line (2) 'NoSuchKeyword here'\n"), std::string::npos) << log;
  // Only that line: the example configuration itself is clean.
  std::size_t begin = 0;
  while ((begin = log.find("config:", begin)) != std::string::npos) {
    std::size_t end = log.find('\n', begin);
    EXPECT_EQ(log.substr(begin, end - begin), "config: error in line (2) 'NoSuchKeyword here'");
    begin = end;
  }
}

TEST(StateFilesEndToEnd, ShortStateFileRestartsAtZero) {
  TempDir site;
  CopyExampleSite(site);
  WriteFile(site / "home/kelpie.dat", std::string("\x07\x00", 2));
  RunResult result = RunKelpie(site.path(), {});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(site / "home/kelpie.dat"), std::string(4, '\0'));
}

}  // namespace
}  // namespace kelpie
