/*
 * Checks the map that ties FidoNet MSGIDs to Internet Message-IDs, from single entries to the file
 * that carries them into the next run. Entries go in through Remember, are encoded with a given
 * present time, and are decoded into an empty map whose lookups are then compared. The last test
 * takes the same path through SaveThreadMap and LoadThreadMap, with the map held in the Gateway's
 * module state; HomeDir must be set before either call.
 */
#include "core/thread_map.h"

#include <gtest/gtest.h>

#include "core/gateway.h"
#include "core/thread_map_file.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

// A fixed present time, so that expiry does not depend on the day the tests run.
constexpr std::int64_t kNow = 1797759000;

TEST(ThreadMap, RecordsRoundTripExpireAndATornTailIsDropped) {
  ThreadMap map;
  map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1  FEEDBEEF", "feedbeef@f1.n240", "<a@b>"});
  map.Remember({kNow - kThreadExpirySeconds - 1, ThreadOrigin::kInternet, "2:240/99.0 00000001",
                "old@example.com", ""});
  map.Remember({kNow, ThreadOrigin::kInternet, "x", "bad\rid", ""});  // control bytes: not kept
  map.Remember({kNow, ThreadOrigin::kInternet, std::string(200, 'm'), "long@x", ""});
  // Of four entries two are refused, one for the control byte and one for its 200-character MSGID.
  // The expired one still counts in memory; it is left out when the map is encoded.
  ASSERT_EQ(map.entries().size(), 2u);
  EXPECT_NE(map.FindByMsgid("2:240/1 feedbeef"), nullptr);  // blanks and case do not count

  std::string bytes = EncodeThreadMap(map, kNow);
  EXPECT_EQ(bytes.substr(0, 6), std::string("KThr\x01\x00", 6));
  ThreadMap read;
  EXPECT_EQ(DecodeThreadMap(bytes, read), bytes.size());
  ASSERT_EQ(read.entries().size(), 1u);  // the old one expired
  EXPECT_EQ(read.FindByMessageId("feedbeef@f1.n240")->references, "<a@b>");

  ThreadMap torn;
  // The result is the number of bytes understood, so three stray bytes at the end are not counted
  // and a foreign file gives 0.
  EXPECT_EQ(DecodeThreadMap(bytes + std::string("\x01\x02\x03", 3), torn), bytes.size());
  EXPECT_EQ(torn.entries().size(), 1u);
  ThreadMap foreign;
  EXPECT_EQ(DecodeThreadMap("not a thread map", foreign), 0u);
}

// The Message-ID index is made when first looked in; it answers as if
// every entry had been indexed when remembered: a renewed MSGID moves its
// entry to the new Message-ID, and the old Message-ID still leads to it.
TEST(ThreadMap, MessageIdsAreFoundAsEachEntryWasRemembered) {
  for (bool lookBetween : {false, true}) {
    SCOPED_TRACE(lookBetween ? "looked in between" : "looked at the end");
    ThreadMap map;
    map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1 00000001", "x@a", ""});
    map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1 00000002", "y@a", ""});
    if (lookBetween) {
      ASSERT_EQ(map.FindByMessageId("x@a")->msgid, "2:240/1 00000001");
    }
    // The second blank does not make a new MSGID, so this renews the first entry. With the refused
    // one below, five calls leave three entries.
    map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1  00000001", "z@a", "<y@a>"});
    map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1 00000003", "y@a", ""});
    map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1 00000004", "bad\rid", ""});
    ASSERT_EQ(map.entries().size(), 3u);
    EXPECT_EQ(map.FindByMessageId("z@a"), &map.entries()[0]);
    EXPECT_EQ(map.FindByMessageId("x@a"), &map.entries()[0]);
    // Two entries were remembered with y@a; the later one wins.
    EXPECT_EQ(map.FindByMessageId("y@a"), &map.entries()[2]);
    EXPECT_EQ(map.FindByMessageId("bad\rid"), nullptr);
    EXPECT_EQ(map.FindByMessageId("w@a"), nullptr);
    // This Message-ID was looked for in vain just before, so the index must take in entries that
    // arrive after it was made.
    map.Remember({kNow, ThreadOrigin::kFidonet, "2:240/1 00000005", "w@a", ""});
    EXPECT_EQ(map.FindByMessageId("w@a"), &map.entries()[3]);
    EXPECT_EQ(map.FindByMsgid("2:240/1 00000001")->references, "<y@a>");
  }
}

TEST(ThreadMap, TheNewestEntriesAreKeptWithinTheBound) {
  ThreadMap map;
  // Times rise with i, so the first ten entries are the oldest and must be the ones to go.
  for (std::size_t i = 0; i < kThreadEntryLimit + 10; ++i)
    map.Remember({kNow - 1000000 + static_cast<std::int64_t>(i), ThreadOrigin::kInternet,
                  "2:240/99 " + std::to_string(i), std::to_string(i) + "@x", ""});
  ThreadMap read;
  std::string bytes = EncodeThreadMap(map, kNow);
  ASSERT_EQ(DecodeThreadMap(bytes, read), bytes.size());
  EXPECT_EQ(read.entries().size(), kThreadEntryLimit);
  EXPECT_EQ(read.FindByMessageId("0@x"), nullptr);
  EXPECT_NE(read.FindByMessageId(std::to_string(kThreadEntryLimit + 9) + "@x"), nullptr);
}

TEST(ThreadMap, ChainsKeepTheRootAndTheNewestWithinTheirBound) {
  EXPECT_EQ(ChainReferences("<a@x> <b@x>", "c@x"), "<a@x> <b@x> <c@x>");
  EXPECT_EQ(ChainReferences("", "c@x"), "<c@x>");
  std::string many;
  // The 200 ids come to 3890 characters with their blanks. Any shortening must take whole ids from
  // the middle: the first names the root of the thread, and the last ones the nearest parents.
  for (int i = 0; i < 200; ++i) many += "<id" + std::to_string(i) + "@example.com> ";
  std::string chain = ChainReferences(many, "parent@x");
  EXPECT_LE(chain.size(), kThreadReferencesCapacity);
  EXPECT_EQ(chain.rfind("<id0@example.com> ", 0), 0u);
  EXPECT_TRUE(chain.ends_with("<id199@example.com> <parent@x>"));
  // Text outside the angle brackets is skipped, and so is an id with a blank in it.
  EXPECT_EQ(ReadMessageIds("<a@b> junk <c d> <e@f>"), (std::vector<std::string>{"a@b", "e@f"}));
}

TEST(ThreadMap, SavedInHomeDirAndReadByTheNextRun) {
  test::TempDir home;
  Gateway first;
  test::QuietGateway(first);
  first.clock.Set(kNow);
  first.settings.HomeDir = home.path();
  LoadThreadMap(first);
  first.moduleState.Get<ThreadMap>().Remember(
      {kNow, ThreadOrigin::kFidonet, "2:240/1 1", "one@x", ""});
  SaveThreadMap(first);
  Gateway second;
  test::QuietGateway(second);
  second.clock.Set(kNow);
  second.settings.HomeDir = home.path();
  LoadThreadMap(second);
  EXPECT_NE(second.moduleState.Get<ThreadMap>().FindByMessageId("one@x"), nullptr);
  // A file cut inside a record is read up to it.
  std::string bytes = test::ReadFile(home / "threads.dat");
  // The two extra bytes stand for a record whose writing was interrupted; the entry before them
  // must survive.
  test::WriteFile(home / "threads.dat", bytes + "\x10\x27");
  Gateway third;
  test::QuietGateway(third);
  third.settings.HomeDir = home.path();
  LoadThreadMap(third);
  EXPECT_NE(third.moduleState.Get<ThreadMap>().FindByMessageId("one@x"), nullptr);
}

}  // namespace
}  // namespace kelpie
