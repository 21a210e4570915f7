// The undo journal: how files were before an input's work changed them is
// recorded durably, put back when the work is given up or the run was
// killed, and kept once a commit holds the new state; the appends a commit
// holds are made once, and an input taken whole is known again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/undo_journal.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace std::string_literals;
using namespace test;

const std::string kFirst = "kelpie undo journal 1\n";

// The journal file on disk, read back; fails the test when it does not read.
JournalContents OnDisk(const std::string& journal) {
  std::optional<JournalContents> contents = ParseJournal(ReadFile(journal));
  EXPECT_TRUE(contents.has_value()) << ReadFile(journal);
  return contents.value_or(JournalContents());
}

// Writes `contents` as the journal a killed run left.
void LeaveJournal(const std::string& journal, const JournalContents& contents) {
  std::optional<std::string> text = FormatJournal(contents);
  ASSERT_TRUE(text.has_value());
  WriteFile(journal, *text);
}

// A file that holds `content`, or is missing for none.
void Place(const std::string& path, const std::optional<std::string>& content) {
  if (content)
    WriteFile(path, *content);
  else
    ::unlink(path.c_str());
}

std::optional<std::string> Content(const std::string& path) {
  if (!Exists(path)) return std::nullopt;
  return ReadFile(path);
}

TEST(UndoJournalText, RefusesWhatIsNoJournal) {
  const std::vector<std::string> texts = {
      "",
      "F 2 0d0a /a\n",                  // no first line
      "kelpie undo journal 2\nN /a\n",  // another version
      "kelpie undo journal 1",          // no line end
      kFirst + "F 2 0d0a /a",           // last line without its line end
      kFirst + "\n",                    // empty line
      kFirst + "Q /a\n",                // unknown letter
      kFirst + "n /a\n",
      kFirst + "F2 0d0a /a\n",
      kFirst + "F x2 0d0a /a\n",  // bad numbers
      kFirst + "F -2 0d0a /a\n",
      kFirst + "F 99999999999999999999 - /a\n",
      kFirst + "T -1 2 3 4 5 /a\n",
      kFirst + "T 1 2 3 4 /a\n",
      kFirst + "A x 61 62 /a\n",
      kFirst + "F 2 0d0 /a\n",  // odd or bad hex
      kFirst + "F 2 0g0a /a\n",
      kFirst + "A 0 610 62 /a\n",
      kFirst + "F 3 0d0a0d /a\n",  // more than two tail bytes
      kFirst + "F 1 0d0a /a\n",    // tail longer than the file
      kFirst + "F 2 0d0a \n",      // empty or missing paths
      kFirst + "F 2 0d0a\n",
      kFirst + "N \n",
      kFirst + "T 1 2 3 4 5 \n",
      kFirst + "A 0 61 62 \n",
      kFirst + "A 0 61 /a\n",
      kFirst + "A 0  62 /a\n",
      kFirst + "N /a\0b\n"s,  // a zero byte in a path
      kFirst + "T 1 2 3 4 5 /a\0\n"s,
      kFirst + "A 0 61 6100 /a\n",
      kFirst + "P 186 /a\n",  // a patch without bytes, offset or path
      kFirst + "P -1 0900 /a\n",
      kFirst + "P 186 0900 \n",
  };
  for (const std::string& text : texts) EXPECT_FALSE(ParseJournal(text).has_value()) << text;
}

TEST(UndoJournalText, ReadsEveryLineAndWritesItBackTheSame) {
  const std::string text = kFirst +
                           "F 1234 0000 /site/out/00000001.pkt\n"
                           "F 1 0a a b\n"  // the path is the rest of the line, blanks too
                           "F 0 - /site/empty\n"
                           "N /site/spool/D.hubN0001\n"
                           "T 2049 18446744073709551615 4096 -3 999999999 /site/innews/news 1\n"
                           "P 186 0900 /site/netmail/1.msg\n"
                           "A 42 5320610a 2f442e61 /site/C.hubC0001\n";
  std::optional<JournalContents> contents = ParseJournal(text);
  ASSERT_TRUE(contents.has_value());
  ASSERT_EQ(contents->files.size(), 4u);
  EXPECT_TRUE(contents->files[0].existed);
  EXPECT_EQ(contents->files[0].length, 1234);
  EXPECT_EQ(contents->files[0].tail, "\0\0"s);
  EXPECT_EQ(contents->files[1].path, "a b");
  EXPECT_EQ(contents->files[1].tail, "\n");
  EXPECT_EQ(contents->files[2].tail, "");
  EXPECT_FALSE(contents->files[3].existed);
  EXPECT_EQ(contents->files[3].path, "/site/spool/D.hubN0001");
  ASSERT_EQ(contents->taken.size(), 1u);
  EXPECT_EQ(contents->taken[0], (FileIdentity{"/site/innews/news 1", 2049, 18446744073709551615u,
                                              4096, -3, 999999999}));
  ASSERT_EQ(contents->appends.size(), 1u);
  EXPECT_EQ(contents->appends[0].offset, 42);
  EXPECT_EQ(contents->appends[0].bytes, "S a\n");
  EXPECT_EQ(contents->appends[0].checkPath, "/D.a");
  EXPECT_EQ(contents->appends[0].path, "/site/C.hubC0001");
  ASSERT_EQ(contents->patches.size(), 1u);
  EXPECT_EQ(contents->patches[0], (PendingPatch{"/site/netmail/1.msg", 186, "\x09\x00"s}));
  EXPECT_EQ(FormatJournal(*contents), text);

  EXPECT_EQ(FormatJournal(JournalContents()), kFirst);
  EXPECT_TRUE(ParseJournal(kFirst).has_value());
  // The record of a new file appended without a sync and cut short by a
  // power loss is left out; the journal before it stands.
  std::optional<JournalContents> cut = ParseJournal(text + "N /site/spool/D.hub0002\nN /site/sp");
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->files.size(), 5u);
  EXPECT_EQ(cut->files[4].path, "/site/spool/D.hub0002");
  EXPECT_EQ(cut->appends, contents->appends);
  // Cut right after its first byte, too.
  std::optional<JournalContents> cutAtOnce = ParseJournal(text + "N");
  ASSERT_TRUE(cutAtOnce.has_value());
  EXPECT_EQ(cutAtOnce->files.size(), contents->files.size());
  EXPECT_FALSE(ParseJournal(text + "X").has_value());
  JournalContents broken;
  broken.files.push_back({"two\nlines", false, 0, ""});
  EXPECT_FALSE(FormatJournal(broken).has_value());
}

// Each file is recorded, changed, and put back by Undo.
TEST(UndoJournal, UndoPutsEachRecordedFileBackAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> before, after, undone;
  };
  const std::vector<Case> cases = {
      // A packet whose terminator a new message was written over.
      {"packet", "HDR\0\0"s, "HDRmsg one\0\0"s, "HDR\0\0"s},
      {"lines", "a\nb\n", "a\nb\nc\nd\n", "a\nb\n"},
      {"same-length", "abcd", "abXY", "abcd"},
      {"one-byte", "a", "bcd", "a"},
      {"empty", "", "xyz", ""},
      {"made", std::nullopt, "new\n", std::nullopt},
      // Shorter than recorded: not this journal's change, left alone.
      {"shorter", "abcdef", "ab", "ab"},
      // Taken away since (a packet tossed): nothing to undo.
      {"gone", "abc", std::nullopt, std::nullopt},
  };
  TempDir dir;
  std::string journalPath = dir / "kelpie.jnl";
  UndoJournal journal;
  std::vector<std::string> report;
  ASSERT_TRUE(journal.Start(journalPath, report));
  EXPECT_TRUE(report.empty());
  for (const Case& c : cases) Place(dir / c.name, c.before);
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(dir / c.name);
  ASSERT_TRUE(journal.Record(paths));
  // The records wait in memory until they are made durable, once, before
  // any file changes.
  EXPECT_FALSE(Exists(journalPath));
  ASSERT_TRUE(journal.SaveRecords());
  EXPECT_EQ(OnDisk(journalPath).files.size(), cases.size());
  for (const Case& c : cases) Place(dir / c.name, c.after);

  EXPECT_TRUE(journal.Undo(report));
  for (const Case& c : cases) EXPECT_EQ(Content(dir / c.name), c.undone) << c.name;
  EXPECT_FALSE(report.empty());
  // Undone again: nothing more changes.
  report.clear();
  EXPECT_TRUE(journal.Undo(report));
  for (const Case& c : cases) EXPECT_EQ(Content(dir / c.name), c.undone) << c.name;
}

// A put back stopped in the middle (a failed write here, a kill in a run)
// never leaves a file cut with a wrong end: a packet whose old terminator
// a message type was written over keeps it whole, or gets it back first.
TEST(UndoJournal, APutBackStoppedInTheMiddleLeavesNoWrongEnd) {
  TempDir dir;
  const std::string journalPath = dir / "kelpie.jnl", packet = dir / "1000001.PKT";
  const std::string before = "HDRmsg\0\0"s, after = "HDRmsg\2\0next\0\0"s;
  UndoJournal journal;
  std::vector<std::string> report;
  ASSERT_TRUE(journal.Start(journalPath, report));
  WriteFile(packet, before);
  ASSERT_TRUE(journal.Record({packet}));
  WriteFile(packet, after);
  SetFaultPlan("write:1");
  EXPECT_FALSE(journal.Undo(report));
  SetFaultPlan("");
  const std::string stopped = ReadFile(packet);
  EXPECT_TRUE(stopped == after || stopped.substr(0, before.size()) == before) << stopped;
  EXPECT_TRUE(journal.Undo(report));
  EXPECT_EQ(ReadFile(packet), before);
}

TEST(UndoJournal, AFileRecordedTwiceKeepsItsFirstRecord) {
  TempDir dir;
  std::string path = dir / "batch";
  WriteFile(path, "first\n");
  UndoJournal journal;
  std::vector<std::string> report;
  ASSERT_TRUE(journal.Start(dir / "kelpie.jnl", report));
  ASSERT_TRUE(journal.Record({path, path}));
  WriteFile(path, "first\nsecond\n");
  ASSERT_TRUE(journal.Record({path}));
  EXPECT_TRUE(journal.IsRecorded(path));
  EXPECT_EQ(journal.contents().files.size(), 1u);
  WriteFile(path, "first\nsecond\nthird\n");
  EXPECT_TRUE(journal.Undo(report));
  EXPECT_EQ(ReadFile(path), "first\n");
}

// A file that can't be recorded, or a journal that can't be written: false,
// and none of the files is recorded.
TEST(UndoJournal, RecordsAllOrNothing) {
  TempDir dir;
  std::string file = dir / "file", link = dir / "link";
  WriteFile(file, "x");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  UndoJournal journal;
  std::vector<std::string> report;
  ASSERT_TRUE(journal.Start(dir / "kelpie.jnl", report));
  for (const std::string& bad : {dir.path(), link}) {
    EXPECT_FALSE(journal.Record({file, bad})) << bad;
    EXPECT_FALSE(journal.IsRecorded(file));
  }
  EXPECT_FALSE(Exists(dir / "kelpie.jnl"));

  // A journal that can't be written refuses to make the records durable.
  UndoJournal unwritable;
  ASSERT_TRUE(unwritable.Start(dir / "missing/kelpie.jnl", report));
  ASSERT_TRUE(unwritable.Record({file}));
  EXPECT_FALSE(unwritable.SaveRecords());
}

TEST(UndoJournal, ACommitKeepsTheChangesAndMarksTheInputTaken) {
  TempDir dir;
  std::string held = dir / "held", done = dir / "done", made = dir / "made", input = dir / "news1";
  WriteFile(held, "h\n");
  WriteFile(done, "d\n");
  WriteFile(input, "#! rnews 1\nx");
  UndoJournal journal;
  std::vector<std::string> report;
  ASSERT_TRUE(journal.Start(dir / "kelpie.jnl", report));
  ASSERT_TRUE(journal.Record({held, done, made}));
  WriteFile(held, "h\nh2\n");
  WriteFile(done, "d\nd2\n");
  WriteFile(made, "m\n");
  std::optional<FileIdentity> taken = IdentifyFile(input);
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(journal.Commit({.held = {held}, .taken = taken}));
  EXPECT_TRUE(journal.Undo(report));
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(ReadFile(held), "h\nh2\n");
  EXPECT_EQ(ReadFile(done), "d\nd2\n");
  EXPECT_EQ(ReadFile(made), "m\n");
  // A held file is recorded at its new state: what comes after the commit
  // is undone back to it.
  EXPECT_TRUE(journal.IsRecorded(held));
  EXPECT_FALSE(journal.IsRecorded(done));
  WriteFile(held, "h\nh2\nh3\n");
  EXPECT_TRUE(journal.Undo(report));
  EXPECT_EQ(ReadFile(held), "h\nh2\n");
  JournalContents disk = OnDisk(dir / "kelpie.jnl");
  ASSERT_EQ(disk.taken.size(), 1u);
  EXPECT_EQ(disk.taken[0], *taken);

  // An input taken and since removed, or changed, is no longer marked.
  std::string other = dir / "news2", third = dir / "news3";
  WriteFile(other, "#! rnews 2\ny");
  std::optional<FileIdentity> otherTaken = IdentifyFile(other);
  ::unlink(input.c_str());
  ASSERT_TRUE(journal.Commit({.taken = otherTaken}));
  EXPECT_EQ(journal.contents().taken, std::vector<FileIdentity>{*otherTaken});
  WriteFile(other, "#! rnews 2\nyz");
  WriteFile(third, "#! rnews 3\nz");
  ASSERT_TRUE(journal.Commit({.taken = IdentifyFile(third)}));
  EXPECT_EQ(journal.contents().taken, std::vector<FileIdentity>{*IdentifyFile(third)});
}

// A run killed after one input's commit and inside the next one's work.
TEST(UndoJournal, StartUndoesAKilledRunAndKnowsItsTakenInputOnce) {
  TempDir dir;
  std::string journalPath = dir / "kelpie.jnl";
  std::string batch = dir / "batch", packet = dir / "packet", madeEarlier = dir / "earlier",
              madeLater = dir / "later";
  std::string input = dir / "news1", changedInput = dir / "news2";
  WriteFile(batch, "b\n");
  WriteFile(packet, "HDR\0\0"s);
  WriteFile(input, "one");
  WriteFile(changedInput, "two");
  {
    UndoJournal killed;
    std::vector<std::string> report;
    ASSERT_TRUE(killed.Start(journalPath, report));
    ASSERT_TRUE(killed.Record({batch, madeEarlier}) && killed.SaveRecords());
    WriteFile(batch, "b\nfirst\n");
    WriteFile(madeEarlier, "e\n");
    ASSERT_TRUE(killed.Commit({.held = {batch}, .taken = IdentifyFile(input)}));
    ASSERT_TRUE(killed.Commit({.taken = IdentifyFile(changedInput)}));
    ASSERT_TRUE(killed.Record({batch, packet, madeLater}) && killed.SaveRecords());
    WriteFile(batch, "b\nfirst\nsecond\n");
    WriteFile(packet, "HDRmsg\0\0"s);
    WriteFile(madeLater, "l\n");
  }
  WriteFile(changedInput, "two, written again");

  UndoJournal next;
  std::vector<std::string> report;
  ASSERT_TRUE(next.Start(journalPath, report));
  EXPECT_EQ(ReadFile(batch), "b\nfirst\n");
  EXPECT_EQ(ReadFile(packet), "HDR\0\0"s);
  EXPECT_EQ(ReadFile(madeEarlier), "e\n");
  EXPECT_FALSE(Exists(madeLater));
  EXPECT_EQ(report.size(), 3u);
  EXPECT_TRUE(next.contents().files.empty());
  EXPECT_TRUE(OnDisk(journalPath).files.empty());

  EXPECT_TRUE(next.TakeTakenMark(*IdentifyFile(input)));
  EXPECT_FALSE(next.TakeTakenMark(*IdentifyFile(input)));
  EXPECT_FALSE(next.TakeTakenMark(*IdentifyFile(changedInput)));

  // A further start finds nothing left to undo.
  UndoJournal after;
  report.clear();
  ASSERT_TRUE(after.Start(journalPath, report));
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(ReadFile(batch), "b\nfirst\n");
}

TEST(UndoJournal, StartLeavesEverythingAloneForWhatIsNoJournal) {
  TempDir dir;
  std::string journalPath = dir / "kelpie.jnl", file = dir / "file";
  WriteFile(file, "keep");
  const std::string torn = kFirst + "F 1 65 " + file + "\nnonsense\n";
  WriteFile(journalPath, torn);
  UndoJournal journal;
  std::vector<std::string> report;
  EXPECT_FALSE(journal.Start(journalPath, report));
  EXPECT_EQ(ReadFile(file), "keep");
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find("is no undo journal"), std::string::npos);
  EXPECT_NE(report[1].find("moved aside to " + journalPath + ".bad"), std::string::npos);
  EXPECT_FALSE(Exists(journalPath));
  EXPECT_EQ(ReadFile(journalPath + ".bad"), torn);
}

// A name is given only to a file a commit wrote whole: a journal whose
// temporary file is a directory or a link, or whose name is a directory,
// is damaged. Nothing of it is done (the cut-back line neither) and it is
// moved aside.
TEST(UndoJournal, StartRefusesANameNoCommitCouldHaveWritten) {
  struct Case {
    const char* name;
    const char* temporary;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"a directory named", "neighbour", "D.taken"},
      {"a link named", "link.tmp", "D.taken"},
      {"a file named over a directory", "D.file.tmp", "neighbour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string journalPath = dir / "kelpie.jnl", cut = dir / "cut";
    ASSERT_EQ(::mkdir((dir / "neighbour").c_str(), 0700), 0);
    WriteFile(dir / "neighbour/C.neighbour", "S D.x D.x uucp - D.x 0666\n");
    WriteFile(dir / "D.file.tmp", "data\n");
    WriteFile(dir / "outside", "not the gateway's\n");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link.tmp").c_str()), 0);
    WriteFile(cut, "ab");
    JournalContents left;
    left.files = {{cut, true, 1, "a"}};
    left.names = {{dir / c.temporary, dir / c.path, true}};
    LeaveJournal(journalPath, left);
    const std::string text = ReadFile(journalPath);
    UndoJournal journal;
    std::vector<std::string> report;
    EXPECT_FALSE(journal.Start(journalPath, report, {dir.path()}));
    EXPECT_EQ(ReadFile(cut), "ab");
    EXPECT_EQ(ReadFile(dir / "neighbour/C.neighbour"), "S D.x D.x uucp - D.x 0666\n");
    EXPECT_EQ(ReadFile(dir / "D.file.tmp"), "data\n");
    EXPECT_EQ(ReadFile(dir / "outside"), "not the gateway's\n");
    EXPECT_FALSE(Exists(dir / "D.taken"));
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.front().find("refused: M"), std::string::npos) << report.front();
    EXPECT_EQ(ReadFile(journalPath + ".bad"), text);
  }
}

// A file that can't be put back: the start says so and keeps the journal
// for the next run to try again.
TEST(UndoJournal, StartKeepsAJournalItCouldNotCarryOut) {
  TempDir dir;
  std::string journalPath = dir / "kelpie.jnl", stuck = dir / "stuck", fine = dir / "fine";
  ASSERT_EQ(::mkdir(stuck.c_str(), 0700), 0);
  WriteFile(fine, "ab");
  JournalContents left;
  left.files = {{stuck, true, 1, "x"}, {fine, true, 1, "a"}};
  LeaveJournal(journalPath, left);
  std::string text = ReadFile(journalPath);
  UndoJournal journal;
  std::vector<std::string> report;
  EXPECT_FALSE(journal.Start(journalPath, report));
  EXPECT_EQ(ReadFile(fine), "a");
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.back().find(stuck), std::string::npos);
  EXPECT_EQ(ReadFile(journalPath), text);
}

TEST(UndoJournal, APendingAppendIsMadeOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool checkFileThere;
    std::optional<std::string> after;
  };
  const std::string lines = "S D.a D.a news\nS D.b D.b news\n";
  // Each command file contained "C\n" at the commit (offset 2).
  const std::vector<Case> cases = {
      {"missing", "C\n", true, "C\n" + lines},
      {"there", "C\n" + lines, true, "C\n" + lines},
      {"there-later", "C\nS other\n" + lines + "S more\n", true,
       "C\nS other\n" + lines + "S more\n"},
      // Killed inside the write: its own torn start is cut off first.
      {"torn", "C\nS D.a D.a news\nS D", true, "C\n" + lines},
      {"torn-in-line", "C\nS D.a", true, "C\n" + lines},
      // The transport took the job (its data file is gone).
      {"taken", "C\n", false, "C\n"},
      {"taken-whole", std::nullopt, false, std::nullopt},
      // The command file went but its data file waits: the lines are made.
      {"file-gone", std::nullopt, true, lines},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / (std::string("C.") + c.name),
                check = dir / (std::string("D.") + c.name);
    Place(path, c.before);
    Place(check, c.checkFileThere ? std::optional<std::string>("data") : std::nullopt);
    EXPECT_TRUE(ApplyPendingAppend({path, lines, check, 2})) << c.name;
    EXPECT_EQ(Content(path), c.after) << c.name;
    EXPECT_TRUE(ApplyPendingAppend({path, lines, check, 2})) << c.name;
    EXPECT_EQ(Content(path), c.after) << c.name << ", again";
  }
}

// Bytes written in place wait for the commit, and a start after a kill
// writes them (twice changes nothing); a file gone or too short since is
// left alone.
TEST(UndoJournal, APendingPatchIsWrittenAfterTheCommitOrAtTheNextStart) {
  TempDir dir;
  std::string journalPath = dir / "kelpie.jnl";
  std::string message = dir / "1.msg", gone = dir / "2.msg", shortFile = dir / "3.msg";
  WriteFile(message, "abcdef");
  WriteFile(shortFile, "ab");
  std::vector<std::string> report;
  {
    UndoJournal killed;
    ASSERT_TRUE(killed.Start(journalPath, report));
    ASSERT_EQ(killed.Prepare(
                  {.patches = {{message, 2, "XY"}, {gone, 0, "Z"}, {shortFile, 1, "QQ"}}}, true),
              JournalStep::kPrepared);
    bool unfinished = true;
    ASSERT_TRUE(killed.Finish(unfinished));
    EXPECT_FALSE(unfinished);
    EXPECT_EQ(ReadFile(message), "abXYef");
    // Killed before the patch reached the file: the journal holds it.
    WriteFile(message, "abcdef");
  }
  EXPECT_EQ(OnDisk(journalPath).patches.size(), 3u);
  UndoJournal next;
  ASSERT_TRUE(next.Start(journalPath, report));
  EXPECT_EQ(ReadFile(message), "abXYef");
  EXPECT_FALSE(test::Exists(gone));
  EXPECT_EQ(ReadFile(shortFile), "ab");
  // Nothing of it is left to do.
  EXPECT_FALSE(test::Exists(journalPath));
}

// Appends go after the commit, each where the one before it to the same
// file ends; the commit holds them, so a start after a kill makes them,
// once.
TEST(UndoJournal, ACommitMakesItsAppendsAtConsecutiveOffsets) {
  TempDir dir;
  std::string journalPath = dir / "kelpie.jnl";
  std::string hub = dir / "C.hub", peer = dir / "C.peer", data = dir / "D.data";
  WriteFile(hub, "C1\n");
  WriteFile(data, "x");
  UndoJournal journal;
  std::vector<std::string> report;
  ASSERT_TRUE(journal.Start(journalPath, report));
  bool appendFailed = true;
  ASSERT_TRUE(journal.Commit(
      {.appends = {{hub, "S a\n", data, 0}, {peer, "S p\n", data, 0}, {hub, "S bb\n", data, 0}}},
      &appendFailed));
  EXPECT_FALSE(appendFailed);
  EXPECT_EQ(ReadFile(hub), "C1\nS a\nS bb\n");
  EXPECT_EQ(ReadFile(peer), "S p\n");
  JournalContents disk = OnDisk(journalPath);
  ASSERT_EQ(disk.appends.size(), 3u);
  EXPECT_EQ(disk.appends[0].offset, 3);
  EXPECT_EQ(disk.appends[1].offset, 0);
  EXPECT_EQ(disk.appends[2].offset, 7);

  // Killed before the appends: the next start makes them.
  WriteFile(hub, "C1\n");
  ::unlink(peer.c_str());
  UndoJournal next;
  ASSERT_TRUE(next.Start(journalPath, report));
  EXPECT_EQ(ReadFile(hub), "C1\nS a\nS bb\n");
  EXPECT_EQ(ReadFile(peer), "S p\n");
  EXPECT_FALSE(Exists(journalPath));
  UndoJournal after;
  ASSERT_TRUE(after.Start(journalPath, report));
  EXPECT_EQ(ReadFile(hub), "C1\nS a\nS bb\n");
}

}  // namespace
}  // namespace kelpie
