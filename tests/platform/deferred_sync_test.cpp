// Deferred durability: appends held open across writes, synced together by
// a flush, and put back as they were at the last flush when it fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/deferred_sync.h"
#include "platform/fault_injection.h"
#include "support/fault_plan_guard.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

AppendFile& AddAppend(DeferredSyncSet& set, const std::string& path) {
  auto file = std::make_unique<AppendFile>();
  EXPECT_TRUE(file->OpenHeld(path)) << path;
  return static_cast<AppendFile&>(set.Add(std::move(file)));
}

TEST(DeferredSync, AFailedWriteOrFsyncPutsTheFileBackAtItsLastFlush) {
  TempDir dir;
  std::string old = dir / "old", made = dir / "made";
  WriteFile(old, "kept\n");
  DeferredSyncSet set;
  AppendFile& oldFile = AddAppend(set, old);
  AppendFile& madeFile = AddAppend(set, made);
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
    AppendFile& file = set.Find(old) ? oldFile : AddAppend(set, old);
    ASSERT_TRUE(file.Append("three\n"));
    {
      FaultPlanGuard plan(fault);
      EXPECT_FALSE(set.Flush());
    }
    ASSERT_EQ(set.failures().size(), 1u);
    // (A sync made by one syncfs names the file system, by its directory.)
    EXPECT_NE(set.failures()[0].find(std::string(fault) == "write:1" ? old : dir.path()),
              std::string::npos)
        << set.failures()[0];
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
  AppendFile& file = AddAppend(set, path);
  ASSERT_TRUE(file.Append("small\n"));
  {
    FaultPlanGuard plan("write:1");
    EXPECT_FALSE(file.Append(std::string(AppendFile::kWriteBlock, 'x')));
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
  AppendFile& held = AddAppend(set, old);
  ASSERT_TRUE(held.Append("flushed\n"));
  ASSERT_TRUE(set.Flush());
  ASSERT_TRUE(held.Append(std::string(AppendFile::kWriteBlock, 'x')));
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

// With a journal, giving up the work puts back what no held file knows of
// any more: a file the full set flushed early, a file another writer made.
TEST(DeferredSync, RollbackWithAJournalPutsBackEveryFileChangedSinceTheLastFlush) {
  TempDir dir;
  DeferredSyncSet set;
  std::vector<std::string> report;
  ASSERT_TRUE(set.StartJournal(dir / "kelpie.jnl", report));
  std::string oldest = dir / "f0", outside = dir / "D.outside", command = dir / "C.hub",
              data = dir / "D.data";
  WriteFile(oldest, "kept\n");
  WriteFile(command, "C\n");
  WriteFile(data, "x");
  {
    DeferredSyncScope scope(set);
    for (std::size_t i = 0; i <= DeferredSyncSet::kMaxHeldFiles; ++i) {
      std::string path = dir / ("f" + std::to_string(i));
      ASSERT_TRUE(set.WillChange(path));
      ASSERT_TRUE(AddAppend(set, path).Append("entry\n"));
    }
    ASSERT_EQ(set.Find(oldest), nullptr);
    ASSERT_EQ(ReadFile(oldest), "kept\nentry\n");
    ASSERT_TRUE(set.WillChange(outside));
    WriteFile(outside, "made whole at once");
    ASSERT_TRUE(set.HoldAppend(command, "S D.data D.data news\n", data));
    EXPECT_EQ(ReadFile(command), "C\n");
    report = set.Rollback();
  }
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(ReadFile(oldest), "kept\n");
  EXPECT_FALSE(Exists(outside));
  for (std::size_t i = 1; i <= DeferredSyncSet::kMaxHeldFiles; ++i)
    EXPECT_FALSE(Exists(dir / ("f" + std::to_string(i))));
  EXPECT_EQ(ReadFile(command), "C\n");
  EXPECT_FALSE(report.empty());
  // The next input's work starts from there and commits.
  {
    DeferredSyncScope scope(set);
    ASSERT_TRUE(set.WillChange(oldest));
    ASSERT_TRUE(AddAppend(set, oldest).Append("next\n"));
    EXPECT_TRUE(set.Flush());
  }
  EXPECT_TRUE(set.CloseAll());
  EXPECT_EQ(ReadFile(oldest), "kept\nnext\n");
  EXPECT_EQ(ReadFile(command), "C\n");
}

// The records wait in memory until the unit's first write to a recorded
// file, which makes all of them durable at once; a run killed after that
// write has every recorded file put back by the next start.
TEST(DeferredSync, TheRecordsOfAUnitAreMadeDurableOnceBeforeItsFirstWrite) {
  TempDir dir;
  std::string journal = dir / "kelpie.jnl", batch = dir / "batch", packet = dir / "packet";
  WriteFile(batch, "kept\n");
  WriteFile(packet, "old");
  {
    DeferredSyncSet killed;
    std::vector<std::string> report;
    ASSERT_TRUE(killed.StartJournal(journal, report));
    DeferredSyncScope scope(killed);
    ASSERT_TRUE(killed.WillChange(batch));
    AppendFile& first = AddAppend(killed, batch);
    ASSERT_TRUE(killed.WillChange(packet));
    AppendFile& second = AddAppend(killed, packet);
    ASSERT_TRUE(first.Append("gathered\n"));
    EXPECT_FALSE(Exists(journal));
    ASSERT_TRUE(second.Append(std::string(AppendFile::kWriteBlock, 'x')));
    ASSERT_TRUE(Exists(journal));
    EXPECT_NE(ReadFile(journal).find(batch), std::string::npos);
    EXPECT_NE(ReadFile(journal).find(packet), std::string::npos);
  }
  DeferredSyncSet next;
  std::vector<std::string> report;
  ASSERT_TRUE(next.StartJournal(journal, report));
  EXPECT_EQ(ReadFile(batch), "kept\n");
  EXPECT_EQ(ReadFile(packet), "old");
}

// A file a unit makes is written under its temporary name, which no reader
// takes and the next start removes, and named by the commit: the journal
// needs no record of it. After the commit it is appended to as any file.
TEST(DeferredSync, AFileMadeInAUnitTakesItsNameAtTheCommit) {
  TempDir dir;
  std::string journal = dir / "kelpie.jnl", made = dir / "NewsOut";
  DeferredSyncSet set;
  std::vector<std::string> report;
  ASSERT_TRUE(set.StartJournal(journal, report));
  {
    DeferredSyncScope scope(set);
    AppendFile& file = AddAppend(set, made);
    ASSERT_TRUE(file.Append(std::string(AppendFile::kWriteBlock, 'x')));
    EXPECT_FALSE(Exists(made));
    EXPECT_TRUE(Exists(made + ".tmp"));
    EXPECT_FALSE(Exists(journal));
    ASSERT_TRUE(set.Flush());
  }
  EXPECT_EQ(ReadFile(made).size(), AppendFile::kWriteBlock);
  EXPECT_FALSE(Exists(made + ".tmp"));
  {
    DeferredSyncScope scope(set);
    HeldFile* held = set.Find(made);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(static_cast<AppendFile*>(held)->Append(std::string(5, 'y')));
    ASSERT_TRUE(set.Flush());
    ASSERT_TRUE(static_cast<AppendFile*>(held)->Append("given up"));
    set.Rollback();
  }
  EXPECT_EQ(ReadFile(made), std::string(AppendFile::kWriteBlock, 'x') + "yyyyy");
  // Given up before its commit, a file made in the unit goes whole.
  std::string other = dir / "other";
  {
    DeferredSyncScope scope(set);
    ASSERT_TRUE(AddAppend(set, other).Append(std::string(AppendFile::kWriteBlock, 'z')));
    set.Rollback();
  }
  EXPECT_FALSE(Exists(other));
  EXPECT_FALSE(Exists(other + ".tmp"));
  EXPECT_TRUE(set.CloseAll());
}

// A run killed after a flush: the next run's start changes nothing, knows
// the input as taken (once), and makes the held appends only once.
TEST(DeferredSync, AFlushedInputIsKnownAsTakenAtTheNextStart) {
  TempDir dir;
  std::string journal = dir / "kelpie.jnl", batch = dir / "batch", input = dir / "news1";
  std::string command = dir / "C.hub", data = dir / "D.data";
  WriteFile(batch, "kept\n");
  WriteFile(input, "#! rnews 3\nabc");
  WriteFile(command, "C\n");
  WriteFile(data, "x");
  std::optional<FileIdentity> taken = IdentifyFile(input);
  ASSERT_TRUE(taken.has_value());
  {
    DeferredSyncSet killed;
    std::vector<std::string> report;
    ASSERT_TRUE(killed.StartJournal(journal, report));
    DeferredSyncScope scope(killed);
    ASSERT_TRUE(killed.WillChange(batch));
    ASSERT_TRUE(AddAppend(killed, batch).Append("entry\n"));
    ASSERT_TRUE(killed.HoldAppend(command, "S D.data D.data news\n", data));
    EXPECT_EQ(ReadFile(command), "C\n");
    ASSERT_TRUE(killed.Flush(taken));
    EXPECT_EQ(ReadFile(command), "C\nS D.data D.data news\n");
  }
  DeferredSyncSet next;
  std::vector<std::string> report;
  ASSERT_TRUE(next.StartJournal(journal, report));
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(ReadFile(batch), "kept\nentry\n");
  EXPECT_EQ(ReadFile(command), "C\nS D.data D.data news\n");
  EXPECT_TRUE(next.WasTaken(*taken));
  EXPECT_FALSE(next.WasTaken(*taken));
}

// A job's spool files are written straight under their names: they stay
// only when the commit holds them (and their send line), never after the
// unit is given up or the run killed before the commit.
TEST(DeferredSync, FilesWrittenUnderTheirNamesStayOnlyWhenTheCommitHoldsThem) {
  enum class End { kRollback, kKill, kCommit, kKillAfterCommit };
  for (End end : {End::kRollback, End::kKill, End::kCommit, End::kKillAfterCommit}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir dir;
    std::string journal = dir / "kelpie.jnl", data = dir / "D.hub0001", job = dir / "D.node0002",
                command = dir / "C.hub";
    WriteFile(command, "C\n");
    auto set = std::make_unique<DeferredSyncSet>();
    std::vector<std::string> report;
    ASSERT_TRUE(set->StartJournal(journal, report));
    {
      DeferredSyncScope scope(*set);
      ASSERT_EQ(set->WriteUnannounced({{data, "mail"}, {job, "C rmail joe\n"}}), std::nullopt);
      EXPECT_TRUE(set->WillName(data));
      ASSERT_TRUE(set->HoldAppend(command, "S D.hub0001\n", data));
      // Named before they were made: a kill now has them removed.
      std::optional<JournalContents> named = ParseJournal(ReadFile(journal));
      ASSERT_TRUE(named.has_value());
      ASSERT_EQ(named->files.size(), 2u);
      EXPECT_EQ(named->files[0].path, data);
      EXPECT_FALSE(named->files[0].existed);
      if (end == End::kRollback) (void)set->Rollback();
      if (end == End::kCommit || end == End::kKillAfterCommit) {
        ASSERT_TRUE(set->Flush());
      }
    }
    if (end == End::kCommit) {
      EXPECT_TRUE(set->CloseAll());
    } else {
      set = std::make_unique<DeferredSyncSet>();  // the next run
      ASSERT_TRUE(set->StartJournal(journal, report));
    }
    bool held = end == End::kCommit || end == End::kKillAfterCommit;
    EXPECT_EQ(Exists(data), held);
    EXPECT_EQ(Exists(job), held);
    EXPECT_EQ(ReadFile(command), held ? "C\nS D.hub0001\n" : "C\n");
    if (held) {
      EXPECT_EQ(ReadFile(data), "mail");
    }
  }
}

// A name another file took meanwhile is never written over, nor removed by
// the next start; a failed write (a full disk), also of the journal, leaves
// none of the files.
TEST(DeferredSync, AFileWrittenUnderItsNameNeverReplacesOneAndAFailureLeavesNone) {
  struct Case {
    const char* plan;
    bool taken;          // the second name is taken
    std::size_t failed;  // the index WriteUnannounced gives
  };
  for (const Case& c : {Case{"", true, 1}, Case{"write:1", false, 0}, Case{"write:2", false, 0},
                        Case{"write:3", false, 1}}) {
    SCOPED_TRACE(c.plan);
    TempDir dir;
    std::string journal = dir / "kelpie.jnl", data = dir / "D.hub0001", job = dir / "D.node0002";
    if (c.taken) WriteFile(job, "a file of another writer");
    auto set = std::make_unique<DeferredSyncSet>();
    std::vector<std::string> report;
    ASSERT_TRUE(set->StartJournal(journal, report));
    {
      DeferredSyncScope scope(*set);
      FaultPlanGuard plan(c.plan);
      EXPECT_EQ(set->WriteUnannounced({{data, "mail"}, {job, "C rmail joe\n"}}), c.failed);
      EXPECT_FALSE(Exists(data));
      EXPECT_EQ(Exists(job), c.taken);
    }
    set = std::make_unique<DeferredSyncSet>();  // killed; the next run
    ASSERT_TRUE(set->StartJournal(journal, report));
    EXPECT_EQ(Exists(job), c.taken);
    if (c.taken) {
      EXPECT_EQ(ReadFile(job), "a file of another writer");
    }
  }
}

// In groups, a job's files wait in memory until their group is written:
// one journal append names the group's files, then they are made. A kill
// before that leaves neither files nor names; one after it has the next
// start remove them; only the commit keeps them.
TEST(DeferredSync, FilesWrittenInGroupsAreNamedByTheJournalBeforeTheyAreMade) {
  enum class End { kKill, kRollback, kCommit };
  for (End end : {End::kKill, End::kRollback, End::kCommit}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir dir;
    std::string journal = dir / "kelpie.jnl";
    std::vector<std::string> paths;
    for (const char* name : {"D.hub0001", "D.node0002", "D.hub0003", "D.node0004", "D.hub0005"})
      paths.push_back(dir / name);
    auto set = std::make_unique<DeferredSyncSet>();
    std::vector<std::string> report;
    ASSERT_TRUE(set->StartJournal(journal, report));
    {
      DeferredSyncScope scope(*set);
      GroupedNewFiles grouped(*set, 4);
      // Two jobs fill the group of four: it is written.
      for (std::size_t i = 0; i + 1 < 4; i += 2)
        ASSERT_EQ(set->WriteUnannounced({{paths[i], "mail"}, {paths[i + 1], "job"}}), std::nullopt);
      ASSERT_EQ(set->WriteUnannounced({{paths[4], "waits"}}), std::nullopt);
      std::optional<JournalContents> named = ParseJournal(ReadFile(journal));
      ASSERT_TRUE(named.has_value());
      ASSERT_EQ(named->files.size(), 4u);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(named->files[i].path, paths[i]);
        EXPECT_TRUE(Exists(paths[i]));
      }
      EXPECT_FALSE(Exists(paths[4]));
      EXPECT_TRUE(set->WillName(paths[4]));
      EXPECT_EQ(set->pendingCount(), 5u);
      // (A kill now would leave the last file neither made nor named.)
      if (end == End::kKill) {
        ASSERT_TRUE(set->WriteWaitingFiles());
      } else if (end == End::kRollback) {
        (void)set->Rollback();
      } else {
        ASSERT_TRUE(set->Flush());
      }
    }
    if (end == End::kCommit) {
      EXPECT_TRUE(set->CloseAll());
    }
    set = std::make_unique<DeferredSyncSet>();  // killed, or ended; the next run
    ASSERT_TRUE(set->StartJournal(journal, report));
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(Exists(paths[i]), end == End::kCommit) << paths[i];
    if (end == End::kCommit) {
      EXPECT_EQ(ReadFile(paths[4]), "waits");
    }
  }
}

// A group with a name another file took meanwhile fails the commit; that
// file is never written over nor removed, and none of the unit's is left.
TEST(DeferredSync, AGroupThatCannotBeWrittenFailsTheCommitAndLeavesNone) {
  for (const char* plan : {"", "write:3"}) {
    SCOPED_TRACE(plan);
    TempDir dir;
    std::string journal = dir / "kelpie.jnl", first = dir / "D.hub0001", taken = dir / "D.node0002",
                third = dir / "D.hub0003";
    bool stranger = std::string(plan).empty();
    if (stranger) WriteFile(taken, "a file of another writer");
    auto set = std::make_unique<DeferredSyncSet>();
    std::vector<std::string> report;
    ASSERT_TRUE(set->StartJournal(journal, report));
    {
      DeferredSyncScope scope(*set);
      GroupedNewFiles grouped(*set);
      FaultPlanGuard faults(plan);
      ASSERT_EQ(set->WriteUnannounced({{first, "mail"}, {taken, "job"}}), std::nullopt);
      ASSERT_EQ(set->WriteUnannounced({{third, "mail"}}), std::nullopt);
      EXPECT_FALSE(set->WriteWaitingFiles());
      EXPECT_FALSE(set->Flush());
      EXPECT_FALSE(set->failures().empty());
      (void)set->Rollback();
    }
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(third));
    EXPECT_EQ(Exists(taken), stranger);
    set = std::make_unique<DeferredSyncSet>();  // killed after; the next run
    ASSERT_TRUE(set->StartJournal(journal, report));
    EXPECT_EQ(Exists(taken), stranger);
    if (stranger) {
      EXPECT_EQ(ReadFile(taken), "a file of another writer");
    }
  }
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
