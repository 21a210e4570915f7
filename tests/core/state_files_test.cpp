/*
 * Checks the gateway's small files in its home directory: the four-byte sequence counter, the
 * newsrc area map and the two statistics files. The tests point a Gateway at a temporary
 * directory, call the read and write functions, and compare file bytes, log lines or the tables in
 * memory. Where a value must survive a run, a second Gateway reads the same directory as the next
 * run would. HomeDir has to be set before a file is read or written. The last test makes the
 * appends fail and expects the files to stay as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/area_map.h"
#include "core/gateway.h"
#include "core/sequence_file.h"
#include "core/state_files.h"
#include "platform/fault_injection.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// HomeDir is set after QuietGateway, so that the temporary directory is the value that counts.
void HomeGateway(Gateway& gateway, const TempDir& home) {
  test::QuietGateway(gateway);
  gateway.settings.HomeDir = home.path();
}

// Reads newsrc.cfg with `content`; the stdout texts are checked too.
void LoadAreaMap(Gateway& gateway, const TempDir& home, const std::string& content) {
  // Settings made before this call stay in force: the sorting test sets Split first and finds
  // 11500 in its entries.
  HomeGateway(gateway, home);
  WriteFile(home / "newsrc.cfg", content);
  testing::internal::CaptureStdout();
  bool read = ReadAreaMap(gateway);
  std::string out = testing::internal::GetCapturedStdout();
  // The capture has already ended here, so a failure cannot leave stdout redirected. ASSERT_TRUE
  // returns from this helper only; the calling test goes on.
  ASSERT_TRUE(read);
  EXPECT_EQ(out, "reading newsrc ... done.\n");
}

// As the news road adds an area during a run.
void AddArea(Gateway& gateway, const std::string& newsgroup, char flag) {
  AreaMapEntry entry;
  entry.newsgroup = newsgroup;
  entry.flag = flag;
  // The counter is raised first, so after four lines read from the file the added area gets number
  // 5. The entry goes to `added`, not to the sorted table, and its tag is left unset.
  entry.areaNumber = ++gateway.areaMap.highestNumber;
  gateway.areaMap.added.push_back(entry);
}

TEST(StateFile, FourBytesLittleEndianRoundTrip) {
  // 65534 is the last value before the counter wraps, 0x12345678 has four different bytes so that
  // a wrong order shows, and -2 sets the top bit.
  for (std::int32_t value : {0, 1, 65534, 0x12345678, -2}) {
    TempDir home;
    Gateway writer;
    HomeGateway(writer, home);
    writer.sequence.Set(value);
    WriteStateFile(writer, "kelpie.dat");
    std::string bytes = ReadFile(home / "kelpie.dat");
    ASSERT_EQ(bytes.size(), 4u);
    // Shifting the unsigned pattern keeps the sign out of the comparison: -2 becomes 0xFFFFFFFE,
    // so the file must hold FE FF FF FF.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(static_cast<unsigned char>(bytes[i]), (bits >> (8 * i)) & 0xff) << value;
    // A temporary file beside the target must not outlast a successful write.
    EXPECT_FALSE(test::Exists(home / "kelpie.dat.tmp"));

    Gateway reader;
    HomeGateway(reader, home);
    // 99 is none of the values written, so a read that did nothing would be noticed.
    reader.sequence.Set(99);
    ReadStateFile(reader, "kelpie.dat");
    EXPECT_EQ(reader.sequence.value(), value);
  }
  TempDir home;
  Gateway gateway;
  HomeGateway(gateway, home);
  gateway.sequence.Set(65534);
  WriteStateFile(gateway, "kelpie.dat");
  ReadStateFile(gateway, "kelpie.dat");
  // 65534 + 1 is 65535, which modulo 65535 is 0.
  EXPECT_EQ(NextSequenceNumber(gateway), 0);
}

// What the next run reads from kelpie.dat.
std::int32_t SavedSequence(TempDir& home) {
  // A Gateway of its own leaves the counter under test alone, and since no number is drawn from
  // it, looking does not reserve another block.
  Gateway next;
  HomeGateway(next, home);
  ReadStateFile(next, "kelpie.dat");
  return next.sequence.value();
}

TEST(StateFile, TheCounterIsSavedAheadOfUse) {
  TempDir home;
  // The length is given because the text holds NUL bytes, at which a plain literal would end. The
  // bytes are 10 in little-endian order.
  WriteFile(home / "kelpie.dat", std::string("\x0a\x00\x00\x00", 4));
  Gateway gateway;
  HomeGateway(gateway, home);
  ReadStateFile(gateway, "kelpie.dat");
  // Before the first value is used, kelpie.dat holds the last of its block:
  // a run killed now is followed by one that uses none of these values.
  EXPECT_EQ(NextSequenceNumber(gateway), 11);
  // The block covers 11 up to 10 + kSequenceBlock, and its last number is in the file as soon as
  // the first is drawn.
  EXPECT_EQ(SavedSequence(home), 10 + kSequenceBlock);
  // Draws the rest of the block. One number is already gone, so the loop starts at 1 and ends
  // exactly on the saved value, without a new save.
  for (int i = 1; i < kSequenceBlock; ++i) (void)NextSequenceNumber(gateway);
  EXPECT_EQ(gateway.sequence.value(), 10 + kSequenceBlock);
  EXPECT_EQ(SavedSequence(home), 10 + kSequenceBlock);
  // The first number past the block reserves the next one, which moves the saved value on by a
  // whole kSequenceBlock.
  EXPECT_EQ(NextSequenceNumber(gateway), 11 + kSequenceBlock);
  EXPECT_EQ(SavedSequence(home), 10 + 2 * kSequenceBlock);
  // The end of a clean run saves the value actually reached.
  WriteStateFile(gateway, "kelpie.dat");
  // The file goes back from 10 + 2 * kSequenceBlock to the number last drawn, so a clean end skips
  // no numbers.
  EXPECT_EQ(SavedSequence(home), 11 + kSequenceBlock);
  EXPECT_TRUE(test::ListFiles(home.path(), "*.tmp").empty());

  // A block that runs over the end of the cycle ends after the wrap.
  WriteFile(home / "kelpie.dat", EncodeSequenceFile(65500));
  Gateway wrapping;
  HomeGateway(wrapping, home);
  ReadStateFile(wrapping, "kelpie.dat");
  EXPECT_EQ(NextSequenceNumber(wrapping), 65501);
  // The block starts at 65501, so its last number is 65501 + kSequenceBlock - 1, less 65535 once
  // it passes the end: 34 numbers after 65501 the counter stands at 0.
  EXPECT_EQ(SavedSequence(home), (65501 + kSequenceBlock - 1) % 65535);
}

TEST(StateFile, ACounterThatCannotBeSavedIsLoggedOnce) {
  TempDir home;
  Gateway gateway;
  HomeGateway(gateway, home);
  // The directory of this path does not exist, so saving ahead fails. Numbers must still be handed
  // out, and the failure must not fill the log with a line for each.
  gateway.sequence.SaveAheadIn(home / "no-such-dir/kelpie.dat");
  EXPECT_EQ(NextSequenceNumber(gateway), 1);
  EXPECT_EQ(NextSequenceNumber(gateway), 2);
  const auto& lines = gateway.log.lines;
  EXPECT_EQ(std::count(
                lines.begin(), lines.end(),
                "kelpie: cannot save the sequence counter in " + (home / "no-such-dir/kelpie.dat")),
            1);
}

// The counter starts at 77, which tells a file that is absent (77 stays) from one that is too
// short (0). Three bytes are not decoded in part, and of a longer file only the first four count.
TEST(StateFile, MissingKeepsShortGivesZero) {
  struct Case {
    const char* label;
    bool exists;
    std::string content;
    std::int32_t expected;  // starting from 77
  } cases[] = {
      {"missing", false, "", 77},
      {"empty", true, "", 0},
      {"three bytes", true, "\x01\x02\x03", 0},
      {"longer", true, std::string("\x05\x00\x00\x00junk", 8), 5},
  };
  for (const Case& c : cases) {
    TempDir home;
    if (c.exists) WriteFile(home / "kelpie.dat", c.content);
    Gateway gateway;
    HomeGateway(gateway, home);
    gateway.sequence.Set(77);
    ReadStateFile(gateway, "kelpie.dat");
    EXPECT_EQ(gateway.sequence.value(), c.expected) << c.label;
  }
  // A home directory that cannot be written to: nothing happens.
  Gateway gateway;
  // There is nothing to compare: the test passes when the write returns without a crash or an
  // exception.
  test::QuietGateway(gateway);
  gateway.settings.HomeDir = "/nonexistent-kelpie-home";
  WriteStateFile(gateway, "kelpie.dat");
}

// Words are taken in threes across line ends, and each group of three gets its number in file
// order before sorting. "=" as the start of the tag stands for the newsgroup in upper case. A bare
// flag gives the Split limit, "+16" gives 16 * 1024, and "+abc" gives 0. The unfinished last group
// is dropped, so the highest number is 5.
TEST(AreaMap, WordsThreeAtATimeSortedCaseBlind) {
  TempDir home;
  Gateway gateway;
  gateway.settings.Split = 11500;
  LoadAreaMap(gateway, home,
              "zeta.group\t+16\t=\n"
              "alt.test -\n"  // two words: the next word is the tag
              "ALT_TEST\n"
              "  comp.os.os2  >  =tag\r\n"
              "Alt.Test x Second\n"
              "last.line +abc Last\n"
              "orphan +");  // a group and flag word without an area word
  struct Expected {
    const char* newsgroup;
    const char* tag;
    int number;
    char flag;
    int sizeLimit;
  } expected[] = {
      {"alt.test", "ALT_TEST", 2, '-', 11500},
      {"Alt.Test", "Second", 4, 'x', 11500},  // equal names keep file order
      {"comp.os.os2", "COMP.OS.OS2", 3, '>', 11500},
      {"last.line", "Last", 5, '+', 0},
      {"zeta.group", "ZETA.GROUP", 1, '+', 16 * 1024},
  };
  const auto& table = gateway.areaMap.table;
  // The loop below indexes `expected` by table position, so a table of another size must end the
  // test here.
  ASSERT_EQ(table.size(), std::size(expected));
  EXPECT_EQ(gateway.areaMap.highestNumber, 5);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].newsgroup, expected[i].newsgroup) << i;
    EXPECT_EQ(table[i].areaTag, expected[i].tag) << i;
    EXPECT_EQ(table[i].areaNumber, expected[i].number) << i;
    EXPECT_EQ(table[i].flag, expected[i].flag) << i;
    EXPECT_EQ(table[i].sizeLimit, expected[i].sizeLimit) << i;
  }
}

TEST(AreaMap, MissingFileAndHostileWords) {
  TempDir home;
  Gateway missing;
  HomeGateway(missing, home);
  testing::internal::CaptureStdout();
  // A missing file is reported by the result alone; not even the "reading newsrc" text is printed.
  EXPECT_FALSE(ReadAreaMap(missing));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::string huge(100 * 1024, 'g');
  struct Case {
    const char* label;
    std::string content;
    std::size_t entries;
  } cases[] = {
      {"empty", "", 0},
      {"100 KB words", huge + " +" + huge + " =\n" + huge + " - " + huge, 2},
      {"control and 8-bit bytes", "a\x01\xff\x7f \x80\x02 \x1b[0m\n", 1},
      {"NUL bytes", std::string("a\0b +\0 =\0\n", 11), 1},
      {"huge size limit", "big +99999999999999999999 =\nneg -99999999999 =\n", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Gateway gateway;
    LoadAreaMap(gateway, dir, c.content);
    EXPECT_EQ(gateway.areaMap.table.size(), c.entries) << c.label;
    for (const AreaMapEntry& e : gateway.areaMap.table) {
      // Overlong words are cut, not refused: a newsgroup keeps at most 47 characters and a tag at
      // most 35.
      EXPECT_LE(e.newsgroup.size(), 47u) << c.label;
      EXPECT_LE(e.areaTag.size(), 35u) << c.label;
    }
  }
  Gateway gateway;
  TempDir dir;
  LoadAreaMap(gateway, dir, "big +99999999999999999999 =\nneg +-99999999999 =\n");
  // Numbers outside the 32-bit range stop at its ends instead of wrapping. The minus sign follows
  // the flag character here, because a leading "-" would itself be the flag. Sorting keeps "big"
  // at index 0.
  EXPECT_EQ(gateway.areaMap.table[0].sizeLimit, INT32_MAX);
  EXPECT_EQ(gateway.areaMap.table[1].sizeLimit, INT32_MIN);
}

// The file gives numbers 1 to 4, so the added area is 5. A lookup by newsgroup covers the table
// and the added areas, while a lookup by area tag covers the table alone and answers only for
// entries gated to news. Both ignore case.
TEST(AreaMap, Lookups) {
  TempDir home;
  Gateway gateway;
  LoadAreaMap(gateway, home,
              "alt.test + =\n"
              "comp.os.os2 > OS2\n"
              "ALT.TEST - SECOND\n"
              "local.news - LOCAL\n");
  AddArea(gateway, "kelpie.new", '+');
  const AreaMap& map = gateway.areaMap;
  const AreaMapEntry* alt = FindAreaByNewsgroup(map, "Alt.Test");
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->areaNumber, 1);  // the first of equal names in file order
  ASSERT_NE(FindAreaByNewsgroup(map, "KELPIE.NEW"), nullptr);
  EXPECT_EQ(FindAreaByNewsgroup(map, "KELPIE.NEW")->areaNumber, 5);
  // A name must match as a whole, so the prefix "alt" finds nothing; "zzz" sorts behind all the
  // names.
  EXPECT_EQ(FindAreaByNewsgroup(map, "alt"), nullptr);
  EXPECT_EQ(FindAreaByNewsgroup(map, "zzz"), nullptr);

  EXPECT_EQ(FindNewsgroupByArea(map, "local"), "local.news");
  // The line spells the group ALT.TEST, but the answer is in lower case.
  EXPECT_EQ(FindNewsgroupByArea(map, "second"), "alt.test");
  EXPECT_EQ(FindNewsgroupByArea(map, "OS2"), std::nullopt);         // not gated to news
  EXPECT_EQ(FindNewsgroupByArea(map, "KELPIE.NEW"), std::nullopt);  // added areas are not searched
}

TEST(AreaMap, AppendedAreasLineUpAtColumnForty) {
  // With tab stops every 8 columns, a name needs 5 - length / 8 tabs to reach column 40: 23
  // characters take 3 tabs, to columns 24, 32 and 40. From 40 characters on a single blank
  // separates the words.
  struct Case {
    std::size_t length;
    const char* separator;
  } cases[] = {{1, "\t\t\t\t\t"}, {7, "\t\t\t\t\t"}, {8, "\t\t\t\t"}, {15, "\t\t\t\t"},
               {16, "\t\t\t"},    {23, "\t\t\t"},    {24, "\t\t"},    {31, "\t\t"},
               {32, "\t"},        {39, "\t"},        {40, " "},       {47, " "}};
  TempDir home;
  Gateway gateway;
  HomeGateway(gateway, home);
  EXPECT_EQ(AppendNewAreas(gateway, "newsrc.cfg"),
            AreaAppend::kNothingToAdd);  // nothing added: file not touched
  EXPECT_FALSE(test::Exists(home / "newsrc.cfg"));
  std::string expected;
  for (const Case& c : cases) {
    std::string group(c.length, 'g');
    AddArea(gateway, group, '>');
    expected += group + c.separator + ">\t=\n";
  }
  // The append must first end this line, or the first new group would become part of its last
  // word.
  WriteFile(home / "newsrc.cfg", "old.group + =");  // no final newline
  EXPECT_EQ(AppendNewAreas(gateway, "newsrc.cfg"), AreaAppend::kAppended);
  EXPECT_EQ(ReadFile(home / "newsrc.cfg"), "old.group + =\n" + expected);
  // One log line for each area also shows that the earlier call with nothing to add logged
  // nothing.
  ASSERT_EQ(gateway.log.lines.size(), std::size(cases));
  EXPECT_EQ(gateway.log.lines[0], "uuconfig: appending - g");

  gateway.settings.HomeDir = "/nonexistent-kelpie-home";
  // The areas are still in the `added` list after a successful append, so this call has something
  // to write and reports the failure.
  EXPECT_EQ(AppendNewAreas(gateway, "newsrc.cfg"), AreaAppend::kFailed);
}

// An area number is the position in newsrc.cfg, so areas must be appended in the order they were
// added. One line is there already, which gives the new areas 2, 3 and 4 in both runs.
TEST(AreaMap, AppendedAreaKeepsItsNumberNextRun) {
  TempDir home;
  Gateway first;
  LoadAreaMap(first, home, "alt.test\t\t\t\t+16\t=\n");
  AddArea(first, "kelpie.general", '-');
  // An empty AutoSubscribe flag text gives the flag character 0; its line
  // still ends, so the next area is a line of its own.
  AddArea(first, "kelpie.nul", '\0');
  AddArea(first, "kelpie.last", '+');
  EXPECT_EQ(first.areaMap.added.front().areaNumber, 2);
  ASSERT_EQ(AppendNewAreas(first, "newsrc.cfg"), AreaAppend::kAppended);

  Gateway next;
  // LoadAreaMap writes the file itself, so it is handed the bytes just appended.
  LoadAreaMap(next, home, ReadFile(home / "newsrc.cfg"));
  struct Case {
    const char* newsgroup;
    std::int32_t areaNumber;
    char flag;
    const char* areaTag;
  } cases[] = {{"kelpie.general", 2, '-', "KELPIE.GENERAL"},
               {"kelpie.nul", 3, '\0', "KELPIE.NUL"},
               {"kelpie.last", 4, '+', "KELPIE.LAST"}};
  for (const Case& c : cases) {
    const AreaMapEntry* entry = FindAreaByNewsgroup(next.areaMap, c.newsgroup);
    ASSERT_NE(entry, nullptr) << c.newsgroup;
    EXPECT_EQ(entry->areaNumber, c.areaNumber) << c.newsgroup;
    EXPECT_EQ(entry->flag, c.flag) << c.newsgroup;
    EXPECT_EQ(entry->areaTag, c.areaTag) << c.newsgroup;
    // No size is written behind the flag, so the next run falls back to its own Split setting.
    EXPECT_EQ(entry->sizeLimit, next.settings.Split) << c.newsgroup;
  }
}

TEST(Statistics, RecordedOnlyWhenSwitchedOnAndAppended) {
  TempDir home;
  Gateway gateway;
  HomeGateway(gateway, home);
  // With both switches off, nothing is collected in memory and the write calls create no file.
  RecordMailStat(gateway, "host", "user", 0, 10);
  RecordGroupTraffic(gateway, "alt.test", 1, 2);
  EXPECT_TRUE(gateway.records.mail.empty());
  EXPECT_TRUE(gateway.records.groups.empty());
  WriteMailStatistics(gateway);
  WriteNewsStatistics(gateway);
  EXPECT_FALSE(test::Exists(home / "mailstat.stt"));
  EXPECT_FALSE(test::Exists(home / "newsstat.stt"));

  gateway.settings.UseMailLog = 1;
  gateway.settings.UseNewsLog = 1;
  // Each text has its own limit in the file: 15 characters for the host, 31 for the user and 47
  // for a newsgroup. Numbers are written as they are, including -1.
  RecordMailStat(gateway, std::string(20, 'h'), std::string(40, 'u'), 0, 1234);
  RecordMailStat(gateway, "f6.n240.z2", "joe.smith", 512, 0);
  RecordGroupTraffic(gateway, std::string(60, 'n'), 100, 0);
  RecordGroupTraffic(gateway, "alt.test", -1, 2147483647);
  WriteFile(home / "mailstat.stt", "earlier line\n");
  WriteMailStatistics(gateway);
  WriteNewsStatistics(gateway);
  EXPECT_EQ(ReadFile(home / "mailstat.stt"), "earlier line\n" + std::string(15, 'h') + " " +
                                                 std::string(31, 'u') +
                                                 " 0 1234\nf6.n240.z2 joe.smith 512 0\n");
  EXPECT_EQ(ReadFile(home / "newsstat.stt"),
            std::string(47, 'n') + " 100 0\nalt.test -1 2147483647\n");
}

// A full disk while newsrc.cfg or a statistics file is appended to: the
// file stays as it was, never with half a line, and the failure is logged.
TEST(StateFiles, AFailedAppendLeavesTheFileAsItWas) {
  // When fsync fails, the new bytes may already have been written, yet the file must still read as
  // before.
  for (const char* plan : {"write:1", "fsync:1"}) {
    TempDir home;
    Gateway gateway;
    HomeGateway(gateway, home);
    gateway.settings.UseMailLog = 1;
    gateway.settings.UseNewsLog = 1;
    const std::string newsrc = "alt.test +16 =\ncomp.misc - COMP";  // no final line end
    WriteFile(home / "newsrc.cfg", newsrc);
    WriteFile(home / "mailstat.stt", "earlier line\n");
    AddArea(gateway, "alt.new", '+');
    RecordMailStat(gateway, "host", "user", 0, 10);
    RecordGroupTraffic(gateway, "alt.new", 1, 2);
    // The plan is set anew before each of the three calls, so that each one meets a failure of its
    // own.
    SetFaultPlan(plan);
    EXPECT_EQ(AppendNewAreas(gateway, "newsrc.cfg"), AreaAppend::kFailed) << plan;
    SetFaultPlan(plan);
    WriteMailStatistics(gateway);
    SetFaultPlan(plan);
    WriteNewsStatistics(gateway);
    SetFaultPlan("");
    EXPECT_EQ(ReadFile(home / "newsrc.cfg"), newsrc) << plan;
    EXPECT_EQ(ReadFile(home / "mailstat.stt"), "earlier line\n") << plan;
    // This file did not exist before the failed append, so it must not be left behind empty.
    EXPECT_FALSE(test::Exists(home / "newsstat.stt")) << plan;
    const auto& lines = gateway.log.lines;
    // Each failed append is logged exactly once, with the full path of its file.
    for (const char* name : {"newsrc.cfg", "mailstat.stt", "newsstat.stt"}) {
      std::string path = home / name;
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) {
                                return l.find("failed appending to " + path) != l.npos;
                              }),
                1)
          << plan << " " << name;
    }
    // With space, the next append is whole.
    EXPECT_EQ(AppendNewAreas(gateway, "newsrc.cfg"), AreaAppend::kAppended);
    // The failed area was still waiting and is written now. The line end comes first because the
    // old file lacks one, and "alt.new" with 7 characters takes five tabs.
    EXPECT_EQ(ReadFile(home / "newsrc.cfg"), newsrc + "\nalt.new\t\t\t\t\t+\t=\n");
  }
}

}  // namespace
}  // namespace kelpie
