// Routing one article: who is fed a copy, with which Path:, which areas get
// echomail, which areas are made on the fly, and when the Message-ID is
// recorded in the history.
#include "uucp_input/article_routing.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/area_map.h"
#include "uucp_input/message_id_history.h"
#include "uucp_input/news_site.h"

namespace kelpie {
namespace {

using test::Article;
using test::NewsSite;

class ArticleRouting : public NewsSite {
 protected:
  // The result is 0 for an article that is finished with, even a dropped one, and 1 when it could
  // not be written as echomail.
  int Route(const std::string& text) {
    ArticleBuffer buffer = ArticleBuffer::FromArticle(text);
    return RouteArticle(gateway, buffer);
  }
};

// The sender is taken from the front of the Path:, here "stranger", which is no configured system.
// The article is logged, and neither fed nor turned into echomail.
TEST_F(ArticleRouting, UnknownSenderIsDropped) {
  EXPECT_EQ(Route(Article("stranger!eve", "alt.test", "6@example.com")), 0);
  EXPECT_TRUE(Logged("rnews: error resolving article Path: stranger"));
  EXPECT_EQ(Fed("uunet"), "");
  EXPECT_TRUE(Echomail(1).empty());
}

// "nodot" has no dot and does not count as a newsgroup. The article still adds to articlesRouted,
// but leaves no log line.
TEST_F(ArticleRouting, ArticleWithoutNewsgroupIsDroppedSilently) {
  EXPECT_EQ(Route("Path: uunet!a\nNewsgroups: nodot\n\nbody\n"), 0);
  EXPECT_EQ(gateway.stats.articlesRouted, 1);
  EXPECT_EQ(Fed("bighub"), "");
  EXPECT_TRUE(gateway.log.lines.empty());
}

TEST_F(ArticleRouting, FailedEchomailKeepsTheArticleUnrecorded) {
  std::string article = Article("uunet!alice", "alt.test", "11@example.com");
  // A directory that does not exist makes writing the echomail fail.
  gateway.settings.InNews = site / "no/such/dir";
  EXPECT_EQ(Route(article), 1);
  // The history is asked by date and Message-ID, so both are parsed from the same text. Had the ID
  // been recorded, a second attempt at the article would be dropped as a duplicate.
  NewsHeader header;
  (void)ParseNewsHeader(gateway.clock, article, header);
  EXPECT_FALSE(IsMessageIdSeen(gateway, header.date, header.messageId));
}

struct PathCase {
  const char* name;
  std::string article;
  std::string expected;  // the article passed on
};

// GoogleTest calls this to show a parameter in its messages; without it the bytes of the struct
// would be printed.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PrependPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PrependPath, PutsTheNodeInFrontOnce) {
  const PathCase& c = GetParam();
  ArticleBuffer buffer = ArticleBuffer::FromArticle(c.article);
  PrependPathNode(buffer, "kelpie");
  EXPECT_EQ(buffer.Article(), c.expected);
}

// Each expected text ends in one line feed more than its article: "body" comes back as "body\n".
// The node is compared case-blind and only over its own length, so both Kelpie!a and kelpiehub!a
// count as having it in front and stay unchanged. The texts with a NUL need their lengths, 13 and
// 21, because a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrependPath,
    ::testing::Values(
        PathCase{"prepended", "Path: a!b\nX: y\n\nbody\n", "Path: kelpie!a!b\nX: y\n\nbody\n\n"},
        PathCase{"blanks after the colon", "X: y\nPATH:    a\n\nbody", "X: y\nPath: kelpie!a\n\nbody\n"},
        PathCase{"already first", "Path: Kelpie!a\n\nbody\n", "Path: Kelpie!a\n\nbody\n\n"},
        PathCase{"longer name beginning with the node", "Path: kelpiehub!a\n\nb\n", "Path: kelpiehub!a\n\nb\n\n"},
        PathCase{"only the first Path line", "Path: a\nPath: b\n\n", "Path: kelpie!a\nPath: b\n\n\n"},
        PathCase{"body line when the header has none", "X: y\n\nPath: z\n", "X: y\n\nPath: kelpie!z\n\n"},
        PathCase{"no Path line at all", "X: y\n\nbody\n", "X: y\n\nbody\n\n"},
        PathCase{"empty value", "Path:\n\nb\n", "Path: kelpie!\n\nb\n\n"},
        PathCase{"NUL inside", std::string("Path: a\n\nx\0y\n", 13), std::string("Path: kelpie!a\n\nx\0y\n\n", 21)}));

TEST_F(ArticleRouting, SystemWantsArticleByPrefixCaseBlind) {
  NewsHeader header;
  (void)ParseNewsHeader(gateway.clock, "Newsgroups: misc.test,ALT.binaries\n\n", header);
  // The indexes rely on the order in which NewsSite adds its systems.
  const SystemEntry& uunet = gateway.tables.systems[0];
  const SystemEntry& bighub = gateway.tables.systems[1];
  const SystemEntry& leaf = gateway.tables.systems[2];
  EXPECT_TRUE(SystemWantsArticle(gateway, uunet, header));  // the news host, without exports
  EXPECT_TRUE(SystemWantsArticle(gateway, bighub, header));
  EXPECT_FALSE(SystemWantsArticle(gateway, leaf, header));
  // An empty prefix begins every newsgroup name, so this system wants everything; an empty list,
  // as below, matches nothing.
  SystemEntry everything = test::BatchNeighbour("all", {""});
  EXPECT_TRUE(SystemWantsArticle(gateway, everything, header));
  SystemEntry nothing = test::BatchNeighbour("none", {});
  EXPECT_FALSE(SystemWantsArticle(gateway, nothing, header));
}

TEST_F(ArticleRouting, AutoSubscribeTakesOnlyPlainLowerCaseNames) {
  // Added behind the comp. entry NewsSite has already put in, hence index 1 for alt.music.
  gateway.tables.autoSubscribe.push_back(AutoSubscribeEntry{"alt.", ">"});
  EXPECT_EQ(FindAutoSubscribe(gateway, "comp.os.misc"), &gateway.tables.autoSubscribe[0]);
  EXPECT_EQ(FindAutoSubscribe(gateway, "alt.music"), &gateway.tables.autoSubscribe[1]);
  // All but the last are refused for one character: a digit, a hyphen, a capital, a plus or an
  // underscore. misc.test is plain, but no entry covers it.
  for (const char* refused : {"alt.2600", "comp.os-misc", "Comp.os.misc", "comp.c++", "comp.a_b", "misc.test"})
    EXPECT_EQ(FindAutoSubscribe(gateway, refused), nullptr) << refused;
}

TEST_F(ArticleRouting, AddedAreaContinuesTheNumbersAndIsFound) {
  // 55 characters, longer than both limits: the newsgroup is cut to 47 and the area tag to 35.
  std::string longName = "comp." + std::string(50, 'x');
  const AreaMapEntry& entry = AddAreaMapEntry(gateway, "comp.os.misc", '+');
  // The site starts with areas up to number 3, so the new ones become 4 and 5.
  EXPECT_EQ(entry.areaNumber, 4);
  EXPECT_EQ(entry.areaTag, "COMP.OS.MISC");
  EXPECT_EQ(entry.flag, '+');
  EXPECT_EQ(entry.sizeLimit, gateway.settings.Split);
  const AreaMapEntry& cut = AddAreaMapEntry(gateway, longName, '>');
  EXPECT_EQ(cut.areaNumber, 5);
  EXPECT_EQ(cut.newsgroup.size(), 47u);
  EXPECT_EQ(cut.areaTag, ToUpperAscii(longName.substr(0, 35)));
  // Compares addresses, so adding the second area must not have moved the first entry. The lookup
  // ignores case.
  EXPECT_EQ(FindAreaByNewsgroup(gateway.areaMap, "COMP.OS.MISC"), &entry);
}

}  // namespace
}  // namespace kelpie
