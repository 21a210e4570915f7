// The Message-ID history: dupes across runs and within a run, the record
// format of msgids.dat, expiry at the save, and the safe forms (empty
// Message-ID, dates before 1970, an atomic save).
#include "news/message_id_history.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/dates.h"
#include "core/gateway.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

class History : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(gateway); }
  void Fresh(Gateway& g) {
    test::QuietGateway(g);
    g.settings.HomeDir = home.path();
    g.settings.UseRfcDupeCheck = 1;
  }
  std::string File() { return home / "msgids.dat"; }
  // Saves this run and starts the next one, which loads the file.
  void NextRun() {
    ASSERT_TRUE(SaveMessageIdHistory(gateway));
    gateway = Gateway();
    Fresh(gateway);
    ASSERT_TRUE(LoadMessageIdHistory(gateway));
  }

  TempDir home;
  Gateway gateway;
  std::int64_t now = gateway.clock.Now();
};

TEST_F(History, RecordBytesAreLittleEndianDateThenKey) {
  HistoryRecord record = MakeHistoryRecord(gateway.clock, 0x01020304, "abc");
  EXPECT_EQ(record.key, 0x352441c2u);
  std::string bytes = EncodeHistoryRecord(record);
  EXPECT_EQ(bytes, std::string("\x04\x03\x02\x01\xc2\x41\x24\x35", 8));
  EXPECT_EQ(DecodeHistoryRecord(reinterpret_cast<const unsigned char*>(bytes.data())), record);
}

TEST_F(History, DupesWithinARunAndAcrossRuns) {
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"), MessageIdCheck::kNew);
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"),
            MessageIdCheck::kSeen);  // the second copy in one run
  EXPECT_EQ(CheckMessageId(gateway, now - 5, "a@b"),
            MessageIdCheck::kNew);  // another Date: is another record
  EXPECT_EQ(CheckMessageId(gateway, now, "c@d"), MessageIdCheck::kNew);
  NextRun();
  EXPECT_EQ(std::filesystem::file_size(File()), 3u * 8);
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"), MessageIdCheck::kSeen);  // from the loaded file
  EXPECT_EQ(CheckMessageId(gateway, now - 5, "a@b"), MessageIdCheck::kSeen);
  EXPECT_EQ(CheckMessageId(gateway, now, "c@d"), MessageIdCheck::kSeen);
  EXPECT_EQ(CheckMessageId(gateway, now, "e@f"), MessageIdCheck::kNew);
  NextRun();
  EXPECT_EQ(std::filesystem::file_size(File()), 4u * 8);
}

TEST_F(History, CheckWithoutRecordingThenRecord) {
  EXPECT_FALSE(IsMessageIdSeen(gateway, now, "a@b"));
  EXPECT_FALSE(IsMessageIdSeen(gateway, now, "a@b"));  // nothing recorded by looking
  RecordMessageId(gateway, now, "a@b");
  RecordMessageId(gateway, now, "a@b");  // recorded once
  EXPECT_TRUE(IsMessageIdSeen(gateway, now, "a@b"));
  NextRun();
  EXPECT_EQ(std::filesystem::file_size(File()), 8u);
  EXPECT_TRUE(IsMessageIdSeen(gateway, now, "a@b"));
}

TEST_F(History, EmptyMessageIdIsNeitherCheckedNorRecorded) {
  EXPECT_EQ(CheckMessageId(gateway, now, ""), MessageIdCheck::kNew);
  EXPECT_EQ(CheckMessageId(gateway, now, ""), MessageIdCheck::kNew);
  EXPECT_FALSE(IsMessageIdSeen(gateway, now, ""));
  NextRun();
  EXPECT_EQ(std::filesystem::file_size(File()), 0u);
}

TEST_F(History, DateBefore1970CountsAsMissing) {
  HistoryRecord record = MakeHistoryRecord(gateway.clock, -2208988800, "old@x");  // 1900
  EXPECT_GE(static_cast<std::int64_t>(record.date), now);
  EXPECT_LE(static_cast<std::int64_t>(record.date), gateway.clock.Now());
  EXPECT_EQ(CheckMessageId(gateway, -2208988800, "old@x"), MessageIdCheck::kNew);
  NextRun();  // kept: dated now, not expired as a date near 0 would be
  EXPECT_EQ(std::filesystem::file_size(File()), 8u);
}

TEST_F(History, ExpiryAtTheSave) {
  std::int64_t cutOff = gateway.clock.Now() - kHistoryExpirySeconds;
  // A future date stays; one exactly at the cut-off goes, one a second
  // newer stays (allow a second for the clock moving on during the test).
  EXPECT_EQ(CheckMessageId(gateway, cutOff - 1, "gone@x"), MessageIdCheck::kNew);
  EXPECT_EQ(CheckMessageId(gateway, cutOff + 5, "kept@x"), MessageIdCheck::kNew);
  EXPECT_EQ(CheckMessageId(gateway, now + 86400 * 30, "future@x"), MessageIdCheck::kNew);
  NextRun();
  EXPECT_EQ(std::filesystem::file_size(File()), 2u * 8);
  EXPECT_FALSE(IsMessageIdSeen(gateway, cutOff - 1, "gone@x"));
  EXPECT_TRUE(IsMessageIdSeen(gateway, cutOff + 5, "kept@x"));
  EXPECT_TRUE(IsMessageIdSeen(gateway, now + 86400 * 30, "future@x"));
}

TEST_F(History, ExactCutOffIsDropped) {
  // The save takes its cut-off at or after `now`: a record dated exactly
  // three days before `now` is at or behind it, one a minute newer ahead.
  std::string bytes =
      EncodeHistoryRecord({static_cast<std::uint32_t>(now - kHistoryExpirySeconds), 1}) +
      EncodeHistoryRecord({static_cast<std::uint32_t>(now - kHistoryExpirySeconds + 60), 2});
  WriteFile(File(), bytes);
  ASSERT_TRUE(LoadMessageIdHistory(gateway));
  ASSERT_TRUE(SaveMessageIdHistory(gateway));
  EXPECT_EQ(ReadFile(File()), bytes.substr(8));
}

TEST_F(History, UnsortedFileWithTrailingPiece) {
  // Records from another writer in any order; a last piece of 5 bytes is lost.
  std::string bytes = EncodeHistoryRecord(MakeHistoryRecord(gateway.clock, now, "z@z")) +
                      EncodeHistoryRecord(MakeHistoryRecord(gateway.clock, now, "a@a")) +
                      EncodeHistoryRecord(MakeHistoryRecord(gateway.clock, now, "m@m")) +
                      std::string(5, '\x7f');
  WriteFile(File(), bytes);
  ASSERT_TRUE(LoadMessageIdHistory(gateway));
  for (const char* id : {"z@z", "a@a", "m@m"}) EXPECT_TRUE(IsMessageIdSeen(gateway, now, id)) << id;
  EXPECT_EQ(MessageIdHistoryOf(gateway).loaded.size(), 3u);
  ASSERT_TRUE(SaveMessageIdHistory(gateway));
  EXPECT_EQ(std::filesystem::file_size(File()), 3u * 8);
}

TEST_F(History, MissingFileIsAnEmptyHistory) {
  EXPECT_EQ(LoadMessageIdHistory(gateway), 0);
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"), MessageIdCheck::kNew);
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"), MessageIdCheck::kSeen);
}

TEST_F(History, OffNeitherReadsNorWrites) {
  WriteFile(File(), EncodeHistoryRecord(MakeHistoryRecord(gateway.clock, now, "a@b")));
  gateway.settings.UseRfcDupeCheck = 0;
  EXPECT_TRUE(LoadMessageIdHistory(gateway));
  EXPECT_TRUE(MessageIdHistoryOf(gateway).loaded.empty());
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"), MessageIdCheck::kNew);
  EXPECT_EQ(CheckMessageId(gateway, now, "a@b"), MessageIdCheck::kNew);
  EXPECT_TRUE(SaveMessageIdHistory(gateway));
  EXPECT_EQ(std::filesystem::file_size(File()), 8u);
}

TEST_F(History, FailedSaveKeepsTheOldFile) {
  WriteFile(File(), EncodeHistoryRecord(MakeHistoryRecord(gateway.clock, now, "a@b")));
  ASSERT_TRUE(LoadMessageIdHistory(gateway));
  EXPECT_EQ(CheckMessageId(gateway, now, "c@d"), MessageIdCheck::kNew);
  // The temporary file can't be made: a directory stands in its place.
  std::filesystem::create_directory(File() + ".tmp");
  EXPECT_EQ(SaveMessageIdHistory(gateway), 0);
  EXPECT_EQ(std::filesystem::file_size(File()), 8u);
  std::filesystem::remove(File() + ".tmp");
  EXPECT_TRUE(SaveMessageIdHistory(gateway));
  EXPECT_EQ(std::filesystem::file_size(File()), 16u);
}

TEST_F(History, KeysInRisingOrderStayFastAndExact) {
  // Rising keys made the old tree a chain; here they are one more set.
  for (std::uint32_t i = 0; i < 200000; ++i)
    EXPECT_EQ(CheckMessageId(gateway, now + i, "same@id"), MessageIdCheck::kNew);
  for (std::uint32_t i = 0; i < 200000; i += 997)
    EXPECT_EQ(CheckMessageId(gateway, now + i, "same@id"), MessageIdCheck::kSeen);
  NextRun();
  EXPECT_EQ(std::filesystem::file_size(File()), 200000u * 8);
  EXPECT_EQ(CheckMessageId(gateway, now + 199999, "same@id"), MessageIdCheck::kSeen);
}

}  // namespace
}  // namespace kelpie
