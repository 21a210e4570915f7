#include "news/article_routing.h"

#include "core/area_map.h"
#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/state_files.h"
#include "core/text.h"
#include "fidonet_output/news_to_echomail.h"
#include "news/message_id_history.h"
#include "uucp_output/news_batch.h"

namespace kelpie {

namespace {

constexpr std::size_t kSenderCapacity = 79;
constexpr std::size_t kAreaNewsgroupCapacity = 47;
constexpr std::size_t kAreaTagCapacity = 35;
constexpr std::string_view kPathKeyword = "Path:";

// Byte counts of the traffic records are 32-bit.
std::int32_t TrafficCount(std::size_t length) {
  return length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(length);
}

// Lower-case letters and dots, with no empty component ("kelpie.",
// ".kelpie", "kelpie..x" are no names).
bool IsAutoSubscribeName(std::string_view newsgroup) {
  if (newsgroup.empty() || newsgroup.front() == '.' || newsgroup.back() == '.') return false;
  if (newsgroup.find("..") != std::string_view::npos) return false;
  for (char c : newsgroup)
    if (!((c >= 'a' && c <= 'z') || c == '.')) return false;
  return true;
}

// Whether a neighbour's name, or for the news host its alias, is an
// element of the Path: an article is never fed to a site it has been at.
bool HasBeenAt(const Gateway& gateway, const SystemEntry& system, std::string_view path) {
  const Settings& settings = gateway.settings;
  bool newsHost = EqualsNoCase(system.name, settings.NewsHost);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t bang = path.find('!', start);
    if (bang == std::string_view::npos) bang = path.size();
    std::string_view element = path.substr(start, bang - start);
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
      element.remove_suffix(1);
    if (!element.empty() &&
        (EqualsNoCase(element, system.name) || (newsHost && !settings.NewsHostAlias.empty() &&
                                                EqualsNoCase(element, settings.NewsHostAlias))))
      return true;
    start = bang + 1;
  }
  return false;
}

// Why no area is made for an AutoSubscribe newsgroup (empty: one may be).
std::string NewAreaRefusal(Gateway& gateway, std::string_view newsgroup) {
  AreaMap& map = gateway.areaMap;
  std::int32_t limit = gateway.settings.AutoSubscribeLimit;
  if (static_cast<std::int64_t>(map.added.size()) >= (limit < 0 ? 0 : limit))
    return Format("AutoSubscribeLimit %d reached", static_cast<int>(limit));
  std::string tag = ToUpperAscii(CutToCapacity(newsgroup, kAreaTagCapacity));
  std::string owner = AreaTagOwner(map, tag);
  if (!owner.empty() && !EqualsNoCase(owner, newsgroup))
    return Format("its area tag %s is taken by %s", tag.c_str(), LogText(owner).c_str());
  return std::string();
}

// Hands a copy to every neighbour that wants the article, except the one it
// came from; the own node name goes in front of its Path: before the first
// copy. False when a copy could not be queued.
bool FeedNeighbours(Gateway& gateway, ArticleBuffer& article, const NewsHeader& header,
                    std::string_view sender) {
  bool allQueued = true;
  bool pathDone = false;
  for (const SystemEntry* system = NextSystem(gateway.tables, nullptr); system != nullptr;
       system = NextSystem(gateway.tables, system)) {
    if (EqualsNoCase(system->name, sender)) continue;
    if (HasBeenAt(gateway, *system, header.path)) continue;
    if (!SystemWantsArticle(gateway, *system, header)) continue;
    if (!pathDone) {
      PrependPathNode(article, gateway.settings.Nodename);
      pathDone = true;
    }
    if (QueueArticle(gateway, article.Article(), system->name) != Outcome::kDone) allQueued = false;
  }
  return allQueued;
}

}  // namespace

ArticleBuffer ArticleBuffer::FromArticle(std::string_view article) {
  ArticleBuffer buffer;
  buffer.text.reserve(article.size() + 1);
  buffer.text.assign(article);
  buffer.text.push_back('\n');
  buffer.length = article.size();
  return buffer;
}

Outcome RouteArticle(Gateway& gateway, ArticleBuffer& article) {
  ++gateway.stats.articlesRouted;
  const Settings& settings = gateway.settings;

  NewsHeader header;
  (void)ParseNewsRoutingHeader(gateway.clock, article.text, header);
  if (header.newsgroups[0].empty()) return Outcome::kDone;

  if (header.pathLines > 1)
    gateway.log(0, "rnews: article %s has %d Path: lines, the first is used",
                LogText(header.messageId).c_str(), header.pathLines);

  // The key is the whole Message-ID as written: a text that only begins
  // like another article's identifier is another article.
  if (settings.UseRfcDupeCheck && IsMessageIdSeen(gateway, header.date, header.messageIdKey)) {
    gateway.log(1, "rnews: dupe Message-Id: %s", LogText(header.messageId).c_str());
    return Outcome::kDone;
  }

  std::string sender = CutToCapacity(std::string_view(header.path).substr(0, header.path.find('!')),
                                     kSenderCapacity);
  if (sender == settings.NewsHostAlias) sender = settings.NewsHost;

  bool taken = true;
  if (sender == settings.Nodename) {
    // Made from FidoNet echomail by this gateway: only the neighbours get it.
    RecordGroupTraffic(gateway, header.newsgroups[0], TrafficCount(article.length), 0);
    taken = FeedNeighbours(gateway, article, header, sender);
  } else if (FindSystem(gateway.tables, sender) == nullptr) {
    gateway.log(0, "rnews: error resolving article Path: %s", LogText(sender).c_str());
  } else {
    taken = FeedNeighbours(gateway, article, header, sender);
    for (const std::string& newsgroup : header.newsgroups) {
      if (newsgroup.empty()) break;
      const AreaMapEntry* area = FindAreaByNewsgroup(gateway.areaMap, newsgroup);
      if (area == nullptr) {
        const AutoSubscribeEntry* automatic = FindAutoSubscribe(gateway, newsgroup);
        if (automatic == nullptr) continue;
        if (std::string refusal = NewAreaRefusal(gateway, newsgroup); !refusal.empty()) {
          // The group is handled as one without an area.
          if (gateway.areaMap.refused.insert(newsgroup).second)
            gateway.log(0, "rnews: no area made for %s: %s", LogText(newsgroup).c_str(),
                        refusal.c_str());
          continue;
        }
        char flag = automatic->areaFlagText.empty() ? '\0' : automatic->areaFlagText[0];
        area = &AddAreaMapEntry(gateway, newsgroup, flag);
      }
      if (area->flag != '-' &&
          ConvertArticleToEchomail(gateway, article.text, newsgroup) != Outcome::kDone)
        taken = false;
      RecordGroupTraffic(gateway, newsgroup, 0, TrafficCount(article.length));
    }
  }

  if (!taken) {
    gateway.log(0, "rnews: article %s not taken by every stage, its news file is kept",
                LogText(header.messageId).c_str());
    return Outcome::kTryAgainLater;
  }
  if (settings.UseRfcDupeCheck) RecordMessageId(gateway, header.date, header.messageIdKey);
  return Outcome::kDone;
}

bool SystemWantsArticle(const Gateway& gateway, const SystemEntry& system,
                        const NewsHeader& header) {
  if (EqualsNoCase(system.name, gateway.settings.NewsHost)) return true;
  for (const std::string& newsgroup : header.newsgroups) {
    if (newsgroup.empty()) break;
    for (const ExportEntry& entry : system.exports)
      if (StartsWithNoCase(newsgroup, entry.prefix)) return true;
  }
  return false;
}

void PrependPathNode(ArticleBuffer& article, std::string_view node) {
  const std::string& text = article.text;
  // Only whole lines are taken: nothing after the last line feed.
  std::size_t end = text.rfind('\n');
  end = end == std::string::npos ? 0 : end + 1;

  std::size_t pos = 0;
  while (pos < end) {
    std::size_t lineEnd = text.find('\n', pos) + 1;
    std::string_view line(text.data() + pos, lineEnd - pos);
    if (StartsWithNoCase(line, kPathKeyword)) {
      std::size_t valueStart = SkipSpaces(line, kPathKeyword.size());
      std::string_view value = line.substr(valueStart);
      if (StartsWithNoCase(value, node)) return;
      std::string result;
      result.reserve(end + node.size() + 8);
      result.append(text, 0, pos);
      result.append("Path: ");
      result.append(node);
      result.push_back('!');
      result.append(value);
      result.append(text, lineEnd, end - lineEnd);
      // The article's own bytes grow by what the new line adds; the line
      // feed the unpacker put after them stays outside.
      std::size_t grown = article.length + result.size();
      article.length = grown > end ? grown - end : 0;
      result.push_back('\n');
      article.text = std::move(result);
      return;
    }
    pos = lineEnd;
  }
  // No Path: line: the article is copied unchanged.
  std::string result(text, 0, end);
  if (article.length > result.size()) article.length = result.size();
  result.push_back('\n');
  article.text = std::move(result);
}

const AutoSubscribeEntry* FindAutoSubscribe(const Gateway& gateway, std::string_view newsgroup) {
  if (!IsAutoSubscribeName(newsgroup)) return nullptr;
  for (const AutoSubscribeEntry& entry : gateway.tables.autoSubscribe)
    if (newsgroup.substr(0, entry.prefix.size()) == entry.prefix) return &entry;
  return nullptr;
}

const AreaMapEntry& AddAreaMapEntry(Gateway& gateway, std::string_view newsgroup, char flag) {
  AreaMap& map = gateway.areaMap;
  AreaMapEntry entry;
  entry.areaNumber = ++map.highestNumber;
  entry.flag = flag;
  entry.sizeLimit = gateway.settings.Split;
  entry.newsgroup = CutToCapacity(newsgroup, kAreaNewsgroupCapacity);
  entry.areaTag = ToUpperAscii(CutToCapacity(newsgroup, kAreaTagCapacity));
  return AddArea(map, std::move(entry));
}

}  // namespace kelpie
