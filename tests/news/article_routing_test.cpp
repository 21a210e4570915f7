// Routing one article: who is fed a copy, with which Path:, which areas get
// echomail, which areas are made on the fly, and when the Message-ID is
// recorded in the history.
#include "news/article_routing.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/area_map.h"
#include "news/message_id_history.h"
#include "support/news_site.h"

namespace kelpie {
namespace {

using namespace test;

// GoogleTest builds a new fixture for each test, so stats, records and history start over. The
// tests below count on a site where uunet is the news host and bighub and leaf are neighbours,
// with alt.test as area 1, kelpie.general as area 2 and kelpie.quiet as area 3.
class ArticleRouting : public NewsSite {
 protected:
  Outcome Route(const std::string& text) {
    // A new buffer per call matters for dupes and retries: the Path: is rewritten inside the
    // buffer, so routing the same text again must start from the original bytes.
    ArticleBuffer buffer = ArticleBuffer::FromArticle(text);
    return RouteArticle(gateway, buffer);
  }
};

TEST_F(ArticleRouting, ArticleFromTheNewsHostIsFedToWhoWantsItAndGated) {
  std::string article = Article("uunet!alice", "alt.test", "1@example.com");
  EXPECT_EQ(Route(article), Outcome::kDone);

  // The copy is the article's own bytes with the own node in front of its
  // Path:, without the line feed the unpacker puts after an article.
  std::string copy = "Path: kelpie!uunet!alice\n" + article.substr(article.find('\n') + 1);
  // The count in the batch line is that of the copy, with the node already in its Path:, not that
  // of the article as it came in.
  EXPECT_EQ(Fed("bighub"), "#! rnews " + std::to_string(copy.size()) + "\n" + copy);
  EXPECT_EQ(Fed("uunet"), "");  // not fed back to where it came from
  EXPECT_EQ(Fed("leaf"), "");   // its feed does not take alt.*

  std::vector<test::ReadMessage> messages = Echomail(1);
  ASSERT_EQ(messages.size(), 1u);
  // A search that may start only at position 0 is a test for the beginning: the area line has to
  // come before everything else in the message.
  EXPECT_EQ(messages[0].text.rfind("AREA:ALT.TEST\r", 0), 0u);
  EXPECT_NE(messages[0].text.find("\rHello.\r"), std::string::npos);
  EXPECT_EQ(gateway.stats.articlesRouted, 1);
  EXPECT_EQ(gateway.stats.articlesQueued, 1);
  EXPECT_EQ(gateway.stats.newsGated, 1);
  ASSERT_EQ(gateway.records.groups.size(), 1u);
  EXPECT_EQ(gateway.records.groups[0].newsgroup, "alt.test");
  // The copy queued for bighub does not count here, since the article came in from the news host.
  // Its traffic goes to the Fido side, measured with the longer Path:.
  EXPECT_EQ(gateway.records.groups[0].bytesToUucp, 0);
  EXPECT_EQ(gateway.records.groups[0].bytesToFido, static_cast<std::int32_t>(copy.size()));
}

TEST_F(ArticleRouting, TheNewsHostGetsEveryArticleNotFromIt) {
  EXPECT_EQ(Route(Article("bighub!bob", "alt.test", "2@example.com")), Outcome::kDone);
  EXPECT_NE(Fed("uunet").find("Path: kelpie!bighub!bob\n"), std::string::npos);
  EXPECT_EQ(Fed("bighub"), "");
}

TEST_F(ArticleRouting, NewsHostAliasStandsForTheNewsHost) {
  gateway.settings.NewsHostAlias = "news.uunet.net";
  EXPECT_EQ(Route(Article("news.uunet.net!alice", "alt.test", "3@example.com")), Outcome::kDone);
  // The alias in the Path: is matched to uunet, so uunet gets no copy back. The copy for bighub
  // still shows the alias as it was written.
  EXPECT_EQ(Fed("uunet"), "");
  EXPECT_NE(Fed("bighub").find("Path: kelpie!news.uunet.net!alice\n"), std::string::npos);
  EXPECT_EQ(Echomail(1).size(), 1u);
}

TEST_F(ArticleRouting, WithoutAliasAnArticleWithoutPathComesFromTheNewsHost) {
  std::string article = "From: a@b.c\nNewsgroups: alt.test\nMessage-ID: <4@x>\n\nbody\n";
  EXPECT_EQ(Route(article), Outcome::kDone);
  EXPECT_EQ(Fed("uunet"), "");
  EXPECT_EQ(Echomail(1).size(), 1u);
}

TEST_F(ArticleRouting, OwnArticlesAreFedButNotGatedBack) {
  std::string article = Article("kelpie!joe", "alt.test", "5@kelpie");
  EXPECT_EQ(Route(article), Outcome::kDone);
  // Its Path: already begins with the own node: left as it is.
  const std::string& copy = article;
  EXPECT_EQ(Fed("uunet"), "#! rnews " + std::to_string(copy.size()) + "\n" + copy);
  EXPECT_EQ(Fed("bighub"), "#! rnews " + std::to_string(copy.size()) + "\n" + copy);
  EXPECT_TRUE(Echomail(1).empty());
  EXPECT_EQ(gateway.stats.newsGated, 0);
  ASSERT_EQ(gateway.records.groups.size(), 1u);
  // Two neighbours were fed, yet the article's size is counted once, not once per copy.
  EXPECT_EQ(gateway.records.groups[0].bytesToUucp, static_cast<std::int32_t>(article.size()));
  EXPECT_EQ(gateway.records.groups[0].bytesToFido, 0);
}

TEST_F(ArticleRouting, UnknownSenderIsDropped) {
  // A dropped article is also kDone: the drop is final, and trying again later would not change
  // it.
  EXPECT_EQ(Route(Article("stranger!eve", "alt.test", "6@example.com")), Outcome::kDone);
  EXPECT_TRUE(Logged("rnews: error resolving article Path: stranger"));
  EXPECT_EQ(Fed("uunet"), "");
  EXPECT_TRUE(Echomail(1).empty());
}

TEST_F(ArticleRouting, ArticleWithoutNewsgroupIsDroppedSilently) {
  // A name without a dot does not count as a newsgroup, so this article has none although the
  // header line is there.
  EXPECT_EQ(Route("Path: uunet!a\nNewsgroups: nodot\n\nbody\n"), Outcome::kDone);
  // The article is counted as routed even though it is dropped, so this number is not the number
  // of articles passed on.
  EXPECT_EQ(gateway.stats.articlesRouted, 1);
  EXPECT_EQ(Fed("bighub"), "");
  EXPECT_TRUE(gateway.log.lines.empty());
}

TEST_F(ArticleRouting, CrosspostBecomesEchomailInEveryAreaInOrder) {
  EXPECT_EQ(Route(Article("uunet!alice", "kelpie.general,alt.test,comp.os.misc", "7@example.com")),
            Outcome::kDone);
  EXPECT_EQ(Echomail(2).size(), 1u);
  EXPECT_EQ(Echomail(1).size(), 1u);
  // comp.os.misc got an area on the fly, number 4.
  ASSERT_EQ(gateway.areaMap.added.size(), 1u);
  EXPECT_EQ(Echomail(4).size(), 1u);
  // Counted per area, not per article: one article gated to three areas gives 3.
  EXPECT_EQ(gateway.stats.newsGated, 3);
  ASSERT_EQ(gateway.records.groups.size(), 3u);
  // The records follow the order of the Newsgroups: line, not the area numbers, which would put
  // alt.test (1) before kelpie.general (2).
  EXPECT_EQ(gateway.records.groups[0].newsgroup, "kelpie.general");
  EXPECT_EQ(gateway.records.groups[1].newsgroup, "alt.test");
  EXPECT_EQ(gateway.records.groups[2].newsgroup, "comp.os.misc");
  // bighub and leaf each want one of the groups: one copy each.
  EXPECT_NE(Fed("bighub"), "");
  EXPECT_NE(Fed("leaf"), "");
}

TEST_F(ArticleRouting, AreaFlaggedMinusGetsNoEchomailButCountsTraffic) {
  EXPECT_EQ(Route(Article("uunet!alice", "kelpie.quiet", "8@example.com")), Outcome::kDone);
  EXPECT_TRUE(Echomail(3).empty());
  ASSERT_EQ(gateway.records.groups.size(), 1u);
  EXPECT_EQ(gateway.records.groups[0].newsgroup, "kelpie.quiet");
}

TEST_F(ArticleRouting, DupesAreDroppedByMessageIdAndDate) {
  std::string article = Article("uunet!alice", "alt.test", "9@example.com");
  EXPECT_EQ(Route(article), Outcome::kDone);
  // The dupe is kDone as well. Only the log line and the unchanged number of messages in area 1
  // tell it from the first pass.
  EXPECT_EQ(Route(article), Outcome::kDone);
  EXPECT_TRUE(Logged("rnews: dupe Message-Id: 9@example.com"));
  EXPECT_EQ(Echomail(1).size(), 1u);
  // Another date is another article.
  std::string redated = article;
  redated.replace(redated.find("10:00:00"), 8, "11:00:00");
  EXPECT_EQ(Route(redated), Outcome::kDone);
  EXPECT_EQ(Echomail(1).size(), 2u);
}

TEST_F(ArticleRouting, HistoryRecordsAnArticleOnlyWhenEveryStageHoldsIt) {
  std::string article = Article("uunet!alice", "alt.test", "10@example.com");
  // The date and Message-ID are parsed from the same text that is routed, because the history is
  // looked up by both together.
  NewsHeader header;
  (void)ParseNewsHeader(gateway.clock, article, header);
  // bighub's directory is gone: its copy cannot be queued.
  std::filesystem::remove_all(site / "spool/bighub");
  EXPECT_EQ(Route(article), Outcome::kTryAgainLater);
  // Looking does not record anything, so this check cannot turn the retry below into a dupe.
  EXPECT_FALSE(IsMessageIdSeen(gateway, header.date, header.messageId));

  // The retry, with the directory back, routes it again and records it.
  std::filesystem::create_directories(site / "spool/bighub");
  EXPECT_EQ(Route(article), Outcome::kDone);
  EXPECT_TRUE(IsMessageIdSeen(gateway, header.date, header.messageId));
  EXPECT_NE(Fed("bighub"), "");
}

TEST_F(ArticleRouting, FailedEchomailKeepsTheArticleUnrecorded) {
  std::string article = Article("uunet!alice", "alt.test", "11@example.com");
  // With this directory missing the echomail can't be written, and that alone must keep the
  // article out of the history.
  gateway.settings.InNews = site / "no/such/dir";
  EXPECT_EQ(Route(article), Outcome::kTryAgainLater);
  NewsHeader header;
  (void)ParseNewsHeader(gateway.clock, article, header);
  EXPECT_FALSE(IsMessageIdSeen(gateway, header.date, header.messageId));
}

TEST_F(ArticleRouting, NulBytesTravelWithTheArticle) {
  // The length of 14 is needed: without it the string would end at the NUL and the body would be
  // just "be".
  std::string article =
      Article("uunet!alice", "alt.test", "12@example.com", std::string("be\0fore\nafter\n", 14));
  EXPECT_EQ(Route(article), Outcome::kDone);
  std::string fed = Fed("bighub");
  EXPECT_NE(fed.find(std::string("be\0fore\nafter\n", 14)), std::string::npos);
  std::string copy = "Path: kelpie!uunet!alice\n" + article.substr(article.find('\n') + 1);
  EXPECT_EQ(fed, "#! rnews " + std::to_string(copy.size()) + "\n" + copy);
}

struct PathCase {
  const char* name;
  std::string article;
  std::string expected;  // the article passed on
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// No news site is needed here, as PrependPathNode works on the buffer and the node name alone.
class PrependPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PrependPath, PutsTheNodeInFrontOnce) {
  const PathCase& c = GetParam();
  ArticleBuffer buffer = ArticleBuffer::FromArticle(c.article);
  PrependPathNode(buffer, "kelpie");
  EXPECT_EQ(buffer.Article(), c.expected);
}

// The node is compared case-blind and as a prefix, so both Kelpie!a and kelpiehub!a stay as they
// are. A line that is changed is written anew as "Path: " plus the node, which turns "PATH:    a"
// into "Path: kelpie!a". The search does not stop at the end of the header. In the NUL case the
// lengths are given by hand: 13 bytes in, plus the 7 of "kelpie!", makes 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrependPath,
    ::testing::Values(
        PathCase{"prepended", "Path: a!b\nX: y\n\nbody\n", "Path: kelpie!a!b\nX: y\n\nbody\n"},
        PathCase{"blanks after the colon", "X: y\nPATH:    a\n\nbody",
                 "X: y\nPath: kelpie!a\n\nbody"},
        PathCase{"already first", "Path: Kelpie!a\n\nbody\n", "Path: Kelpie!a\n\nbody\n"},
        PathCase{"longer name beginning with the node", "Path: kelpiehub!a\n\nb\n",
                 "Path: kelpiehub!a\n\nb\n"},
        PathCase{"only the first Path line", "Path: a\nPath: b\n\n", "Path: kelpie!a\nPath: b\n\n"},
        PathCase{"body line when the header has none", "X: y\n\nPath: z\n",
                 "X: y\n\nPath: kelpie!z\n"},
        PathCase{"no Path line at all", "X: y\n\nbody\n", "X: y\n\nbody\n"},
        PathCase{"empty value", "Path:\n\nb\n", "Path: kelpie!\n\nb\n"},
        PathCase{"NUL inside", std::string("Path: a\n\nx\0y\n", 13),
                 std::string("Path: kelpie!a\n\nx\0y\n", 20)}));

TEST_F(ArticleRouting, SystemWantsArticleByPrefixCaseBlind) {
  NewsHeader header;
  (void)ParseNewsHeader(gateway.clock, "Newsgroups: misc.test,ALT.binaries\n\n", header);
  const SystemEntry& uunet = gateway.tables.systems[0];
  const SystemEntry& bighub = gateway.tables.systems[1];
  const SystemEntry& leaf = gateway.tables.systems[2];
  EXPECT_TRUE(SystemWantsArticle(gateway, uunet, header));  // the news host, without exports
  // One wanted group is enough: bighub matches on ALT.binaries, second in the list and in
  // capitals.
  EXPECT_TRUE(SystemWantsArticle(gateway, bighub, header));
  EXPECT_FALSE(SystemWantsArticle(gateway, leaf, header));
  SystemEntry everything = test::BatchNeighbour("all", {""});
  EXPECT_TRUE(SystemWantsArticle(gateway, everything, header));
  // A neighbour with an empty list gets nothing. The news host has no exports either but gets the
  // article all the same, so the two must not be treated alike.
  SystemEntry nothing = test::BatchNeighbour("none", {});
  EXPECT_FALSE(SystemWantsArticle(gateway, nothing, header));
}

TEST_F(ArticleRouting, AutoSubscribeTakesOnlyPlainLowerCaseNames) {
  // This goes behind the site's own entry, which covers comp. groups. The addresses compared below
  // are taken after the push, since growing the vector may move its entries.
  gateway.tables.autoSubscribe.push_back(AutoSubscribeEntry{"alt.", ">"});
  EXPECT_EQ(FindAutoSubscribe(gateway, "comp.os.misc"), &gateway.tables.autoSubscribe[0]);
  EXPECT_EQ(FindAutoSubscribe(gateway, "alt.music"), &gateway.tables.autoSubscribe[1]);
  // The first five fail on a character: digits, a hyphen, a capital, a plus and an underscore.
  // misc.test is a plain name but no entry covers it.
  for (const char* refused :
       {"alt.2600", "comp.os-misc", "Comp.os.misc", "comp.c++", "comp.a_b", "misc.test"})
    EXPECT_EQ(FindAutoSubscribe(gateway, refused), nullptr) << refused;
}

TEST_F(ArticleRouting, AddedAreaContinuesTheNumbersAndIsFound) {
  std::string longName = "comp." + std::string(50, 'x');
  // This reference is used again at the end, after a second area has been added, so adding an area
  // must not move the entries already there.
  const AreaMapEntry& entry = AddAreaMapEntry(gateway, "comp.os.misc", '+');
  EXPECT_EQ(entry.areaNumber, 4);
  EXPECT_EQ(entry.areaTag, "COMP.OS.MISC");
  EXPECT_EQ(entry.flag, '+');
  EXPECT_EQ(entry.sizeLimit, gateway.settings.Split);
  // The name is 5 + 50 = 55 characters long. The newsgroup is cut to 47 and the tag to 35, which
  // leaves "COMP." and 30 times X.
  const AreaMapEntry& cut = AddAreaMapEntry(gateway, longName, '>');
  EXPECT_EQ(cut.areaNumber, 5);
  EXPECT_EQ(cut.newsgroup.size(), 47u);
  EXPECT_EQ(cut.areaTag, ToUpperAscii(longName.substr(0, 35)));
  // The lookup ignores case and must return the very entry that was added, not an equal copy.
  EXPECT_EQ(FindAreaByNewsgroup(gateway.areaMap, "COMP.OS.MISC"), &entry);
}

}  // namespace
}  // namespace kelpie
