// The names of a directory kept current between refreshes.
#include "platform/kept_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// Names made, moved and removed after the listing are told at the next
// refresh, and only then; so is a name made and gone again in between.
TEST(KeptListing, ARefreshTellsWhatChangedSinceTheLast) {
  TempDir dir;
  WriteFile(dir / "listed", "");
  WriteFile(dir / "moved", "");
  KeptListing names(dir.path());
  EXPECT_TRUE(names.Contains("listed"));
  EXPECT_FALSE(names.Contains("made"));

  WriteFile(dir / "made", "");
  WriteFile(dir / "brief", "");
  std::filesystem::remove(dir / "brief");
  std::filesystem::rename(dir / "moved", dir / "renamed");
  std::filesystem::remove(dir / "listed");
  EXPECT_FALSE(names.Contains("made"));  // not before the refresh
  names.Refresh();
  EXPECT_TRUE(names.Contains("made"));
  EXPECT_TRUE(names.Contains("renamed"));
  EXPECT_FALSE(names.Contains("moved"));
  EXPECT_FALSE(names.Contains("listed"));
  EXPECT_FALSE(names.Contains("brief"));
  // A name that comes back after it went.
  WriteFile(dir / "listed", "");
  names.Refresh();
  EXPECT_TRUE(names.Contains("listed"));
}

// When the kernel's queue of notices overflows, the names are listed again
// and are as right as ever.
TEST(KeptListing, MoreChangesThanTheQueueHoldsAreListedAgain) {
  TempDir dir;
  KeptListing names(dir.path());
  if (!names.Watched()) GTEST_SKIP() << "no inotify instance to be had";
  // One notice more than the queue holds (each file made is one, each
  // removed another).
  int limit = std::stoi(ReadFile("/proc/sys/fs/inotify/max_queued_events"));
  if (limit > 100000) GTEST_SKIP() << "the queue holds " << limit << " notices";
  const int files = limit * 2 / 3 + 2;
  for (int i = 0; i < files; ++i) {
    std::string path = dir / ("f" + std::to_string(i));
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    if (i % 2 == 1) std::remove(path.c_str());
  }
  names.Refresh();
  EXPECT_TRUE(names.Contains("f0"));
  EXPECT_FALSE(names.Contains("f1"));
  EXPECT_TRUE(names.Contains("f" + std::to_string((files - 1) / 2 * 2)));
  EXPECT_FALSE(names.Contains("f" + std::to_string((files - 1) / 2 * 2 + 1)));
  EXPECT_FALSE(names.Watched());
  // From now on each refresh lists the directory.
  WriteFile(dir / "later", "");
  names.Refresh();
  EXPECT_TRUE(names.Contains("later"));
}

}  // namespace
}  // namespace kelpie
