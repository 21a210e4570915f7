// Commits: new files created exclusively and renamed only when whole and
// only over what they may replace; appends that are whole or cut back; the
// failure seam that stands in for a full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "support/fault_plan_guard.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// More than one stdio buffer, so a file goes out in several writes.
const std::string kLarge(200000, 'm');

TEST(AtomicFile, NeverOpensOverAStaleTemporary) {
  TempDir dir;
  std::string path = dir / "D.hub0001";
  WriteFile(path + ".tmp", "left by a killed run");
  // The temporary is created exclusively, so a leftover makes the open fail with EEXIST and is
  // neither truncated nor reused.
  AtomicFile file(path);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.error(), EEXIST);
  EXPECT_EQ(ReadFile(path + ".tmp"), "left by a killed run");
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(IsTemporaryName("D.hub0001.tmp"));
  // A bare suffix has no name in front of it and does not count as a temporary.
  EXPECT_FALSE(IsTemporaryName(".tmp"));
  EXPECT_FALSE(IsTemporaryName("mail0001.rfc"));
}

TEST(AtomicFile, ANewNameIsNeverReplacedAReplacingOneIs) {
  TempDir dir;
  std::string path = dir / "D.hub0001";
  WriteFile(path, "a neighbour's file not yet sent");
  {
    // The inner scope destroys the file before the directory is listed, so the listing also shows
    // that no temporary remains.
    AtomicFile file(path);
    ASSERT_TRUE(file.Write("new"));
    // Writing succeeds because it goes to the temporary; the clash with the existing name shows
    // only at the commit.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.error(), EEXIST);
  }
  EXPECT_EQ(ReadFile(path), "a neighbour's file not yet sent");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"D.hub0001"});

  // Replacing has to be asked for; without a mode, as above, an existing name wins.
  AtomicFile replacing(dir / "D.hub0001", CommitMode::kReplace);
  ASSERT_TRUE(replacing.Write("counter"));
  ASSERT_TRUE(replacing.Commit());
  EXPECT_EQ(ReadFile(path), "counter");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"D.hub0001"});
}

TEST(AtomicFile, AFailedWriteFsyncOrRenameLeavesNothing) {
  for (const char* plan : {"write:1", "write:2", "fsync:1", "rename:1"}) {
    for (CommitMode mode : {CommitMode::kNewName, CommitMode::kReplace}) {
      TempDir dir;
      std::string path = dir / "00000001.PKT";
      if (mode == CommitMode::kReplace) WriteFile(path, "old");
      // Comes after the old file is written and before the AtomicFile is made, so the plan counts
      // only the calls under test.
      FaultPlanGuard guard(plan);
      AtomicFile file(path, mode);
      ASSERT_TRUE(file.IsOpen()) << plan;
      (void)file.Write(kLarge);
      // The result of the write is ignored because the fault may strike there or only now; in both
      // cases the commit must fail and keep ENOSPC as its error.
      EXPECT_FALSE(file.Commit()) << plan;
      EXPECT_EQ(file.error(), ENOSPC) << plan;
      if (mode == CommitMode::kReplace)
        EXPECT_EQ(ReadFile(path), "old") << plan;
      else
        EXPECT_FALSE(Exists(path)) << plan;
      // The object is still alive here, so the failed commit itself has removed the temporary and
      // not the destructor.
      EXPECT_FALSE(Exists(path + ".tmp")) << plan;
    }
  }
}

TEST(AtomicFile, TheSeamCountsCallsOfItsKind) {
  TempDir dir;
  // Only the second rename fails. Writes in between do not advance the count, and the third rename
  // works again.
  FaultPlanGuard guard("rename:2");
  AtomicFile first(dir / "a");
  ASSERT_TRUE(first.Write("a"));
  EXPECT_TRUE(first.Commit());
  AtomicFile second(dir / "b");
  ASSERT_TRUE(second.Write("b"));
  EXPECT_FALSE(second.Commit());
  AtomicFile third(dir / "c");
  ASSERT_TRUE(third.Write("c"));
  EXPECT_TRUE(third.Commit());
  // Neither "b" nor "b.tmp" is left.
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"a", "c"}));
}

TEST(MoveFile, ANewNameIsNotReplaced) {
  TempDir dir;
  WriteFile(dir / "from", "from");
  WriteFile(dir / "to", "to");
  // The refused move must leave the source in place, as the next move needs it.
  EXPECT_FALSE(MoveFile(dir / "from", dir / "to", CommitMode::kNewName));
  EXPECT_EQ(ReadFile(dir / "to"), "to");
  // Without a mode MoveFile replaces, the opposite of AtomicFile's default.
  EXPECT_TRUE(MoveFile(dir / "from", dir / "to"));
  EXPECT_EQ(ReadFile(dir / "to"), "from");
  EXPECT_FALSE(Exists(dir / "from"));
}

const std::string kBlock(AppendFile::kWriteBlock, 'x');

TEST(AppendFile, AppendsAndCreates) {
  TempDir dir;
  std::string path = dir / "C.hub";
  // Each pass uses a new AppendFile: the first creates the file, the second has to find its end.
  for (const char* line : {"S one\n", "S two\n"}) {
    AppendFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Append(line));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadFile(path), "S one\nS two\n");
}

TEST(AppendFile, AFailureCutsTheFileBack) {
  for (const char* plan : {"write:1", "write:2", "fsync:1"}) {
    TempDir dir;
    std::string path = dir / "C.hub";
    WriteFile(path, "S old\n");
    {
      FaultPlanGuard guard(plan);
      AppendFile file;
      ASSERT_TRUE(file.Open(path));
      // "S old\n" is 6 bytes, the length to which a failure must cut the file back.
      EXPECT_EQ(file.committedLength(), 6);
      // Two blocks: two writes.
      (void)file.Append(kBlock);
      (void)file.Append(kBlock);
      // The results of the appends are ignored; an earlier write failure has to surface here.
      EXPECT_FALSE(file.Commit()) << plan;
      EXPECT_EQ(file.error(), ENOSPC) << plan;
    }
    EXPECT_EQ(ReadFile(path), "S old\n") << plan;

    // A file the failed append created goes again.
    FaultPlanGuard guard(plan);
    // The new guard starts the count afresh, so the same call fails again for this file.
    AppendFile fresh;
    ASSERT_TRUE(fresh.Open(dir / "C.new"));
    (void)fresh.Append(kBlock);
    (void)fresh.Append(kBlock);
    EXPECT_FALSE(fresh.Commit()) << plan;
    // Cutting back to length 0 would not do, since an empty file would remain where there was
    // none.
    EXPECT_FALSE(Exists(dir / "C.new")) << plan;
  }
}

TEST(AppendFile, AnAppendNotCommittedIsCutBack) {
  TempDir dir;
  std::string path = dir / "C.hub";
  WriteFile(path, "S old\n");
  {
    // The scope ends without a commit, so it is the destructor that has to undo the append.
    AppendFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Append(kLarge));
  }
  EXPECT_EQ(ReadFile(path), "S old\n");
}

TEST(AppendFile, LinesCutAHalfLastLineFirst) {
  // Content before opening and after one committed line. "S one\nS tw" is cut from 10 bytes to 6,
  // just behind its last newline; "S on" has no newline and is cut to nothing.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"S one\nS tw", "S one\nS new\n"},
      {"S on", "S new\n"},
      {"S one\n", "S one\nS new\n"},
      {"", "S new\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "C.hub";
    WriteFile(path, c.before);
    AppendFile file;
    // Open would keep the half line and give "S twS new\n", one broken line instead of a good one.
    ASSERT_TRUE(file.OpenLines(path));
    ASSERT_TRUE(file.Append("S new\n"));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(path), c.after) << c.before;
  }
}

}  // namespace
}  // namespace kelpie
