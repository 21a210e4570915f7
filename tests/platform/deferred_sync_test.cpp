// Deferred durability: appends held open across writes, synced together by
// a flush, and put back as they were at the last flush when it fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/deferred_sync.h"
#include "platform/fault_injection.h"
#include "test_support.h"

namespace kelpie {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class FaultPlanGuard {
 public:
  explicit FaultPlanGuard(std::string_view plan) { SetFaultPlan(plan); }
  ~FaultPlanGuard() { SetFaultPlan(""); }
};

DeferredAppendFile& AddAppend(DeferredSyncSet& set, const std::string& path) {
  auto file = std::make_unique<DeferredAppendFile>();
  EXPECT_TRUE(file->Open(path)) << path;
  return static_cast<DeferredAppendFile&>(set.Add(std::move(file)));
}

TEST(DeferredSync, AFailedWriteOrFsyncPutsTheFileBackAtItsLastFlush) {
  TempDir dir;
  std::string old = dir / "old", made = dir / "made";
  WriteFile(old, "kept\n");
  DeferredSyncSet set;
  DeferredAppendFile& oldFile = AddAppend(set, old);
  DeferredAppendFile& madeFile = AddAppend(set, made);
  EXPECT_EQ(set.Find(old), &oldFile);
  ASSERT_TRUE(oldFile.Append("one\n"));
  ASSERT_TRUE(oldFile.Append("two\n"));
  ASSERT_TRUE(madeFile.Append("first\n"));
  EXPECT_EQ(oldFile.length(), 13);
  ASSERT_TRUE(set.Flush());
  EXPECT_EQ(ReadFile(old), "kept\none\ntwo\n");
  EXPECT_EQ(ReadFile(made), "first\n");

  for (const char* fault : {"write:1", "fsync:1"}) {
    SCOPED_TRACE(fault);
    DeferredAppendFile& file = set.Find(old) ? oldFile : AddAppend(set, old);
    ASSERT_TRUE(file.Append("three\n"));
    {
      FaultPlanGuard plan(fault);
      EXPECT_FALSE(set.Flush());
    }
    ASSERT_EQ(set.failures().size(), 1u);
    EXPECT_NE(set.failures()[0].find(old), std::string::npos);
    // The file that failed is back at its last flush and left the set; the
    // other one stays.
    EXPECT_EQ(ReadFile(old), "kept\none\ntwo\n");
    EXPECT_EQ(set.Find(old), nullptr);
    EXPECT_NE(set.Find(made), nullptr);
  }
  EXPECT_TRUE(set.CloseAll());
  EXPECT_EQ(set.size(), 0u);
}

TEST(DeferredSync, AFailedBlockWriteGivesUpEveryAppendSinceTheLastFlush) {
  TempDir dir;
  std::string path = dir / "batch";
  WriteFile(path, "kept\n");
  DeferredSyncSet set;
  DeferredAppendFile& file = AddAppend(set, path);
  ASSERT_TRUE(file.Append("small\n"));
  {
    FaultPlanGuard plan("write:1");
    EXPECT_FALSE(file.Append(std::string(DeferredAppendFile::kWriteBlock, 'x')));
  }
  EXPECT_FALSE(file.Append("later\n"));
  EXPECT_EQ(ReadFile(path), "kept\n");
  EXPECT_FALSE(set.Flush());
  EXPECT_EQ(ReadFile(path), "kept\n");
}

TEST(DeferredSync, AFileMadeAndNeverFlushedGoesWhenItsFlushFails) {
  TempDir dir;
  std::string made = dir / "made";
  DeferredSyncSet set;
  ASSERT_TRUE(AddAppend(set, made).Append("entry\n"));
  FaultPlanGuard plan("fsync:1");
  EXPECT_FALSE(set.Close(made));
  EXPECT_FALSE(Exists(made));
}

TEST(DeferredSync, AFullSetFlushesItsOldestFileAndReportsItsFailureAtTheNextFlush) {
  TempDir dir;
  DeferredSyncSet set;
  std::string first = dir / "f0";
  ASSERT_TRUE(AddAppend(set, first).Append("a\n"));
  for (std::size_t i = 1; i < DeferredSyncSet::kMaxHeldFiles; ++i)
    (void)AddAppend(set, dir / ("f" + std::to_string(i)));
  {
    FaultPlanGuard plan("fsync:1");
    (void)AddAppend(set, dir / "one-more");
  }
  EXPECT_EQ(set.size(), DeferredSyncSet::kMaxHeldFiles);
  EXPECT_EQ(set.Find(first), nullptr);
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(set.Flush());
  EXPECT_TRUE(set.Flush());
}

// Written out or only gathered, what came since the last flush goes; a file
// made since then goes whole.
TEST(DeferredSync, RollbackPutsEveryFileBackAtItsLastFlush) {
  TempDir dir;
  std::string old = dir / "old", made = dir / "made";
  WriteFile(old, "kept\n");
  DeferredSyncSet set;
  DeferredAppendFile& held = AddAppend(set, old);
  ASSERT_TRUE(held.Append("flushed\n"));
  ASSERT_TRUE(set.Flush());
  ASSERT_TRUE(held.Append(std::string(DeferredAppendFile::kWriteBlock, 'x')));
  ASSERT_TRUE(held.Append("gathered\n"));
  ASSERT_TRUE(AddAppend(set, made).Append("entry\n"));
  set.Rollback();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(ReadFile(old), "kept\nflushed\n");
  EXPECT_FALSE(Exists(made));
  EXPECT_TRUE(set.Flush());
  ASSERT_TRUE(AddAppend(set, old).Append("next\n"));
  EXPECT_TRUE(set.CloseAll());
  EXPECT_EQ(ReadFile(old), "kept\nflushed\nnext\n");
}

TEST(DeferredSync, ScopesNest) {
  DeferredSyncSet set;
  EXPECT_FALSE(set.Deferring());
  {
    DeferredSyncScope outer(set);
    {
      DeferredSyncScope inner(set);
      EXPECT_TRUE(set.Deferring());
    }
    EXPECT_TRUE(set.Deferring());
  }
  EXPECT_FALSE(set.Deferring());
}

}  // namespace
}  // namespace kelpie
