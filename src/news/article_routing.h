// Routing of incoming news articles: duplicates are dropped, a copy goes to
// every other UUCP neighbour whose feed wants the article, and the article
// becomes echomail once for every newsgroup that has an echo area.
//
// An article travels in an ArticleBuffer: its bytes, then one line feed
// (added by the unpacker, or left from the article before a Path: element
// was put in front), with its length counted explicitly, so a NUL byte
// inside an article is carried like any other byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/outcome.h"
#include "core/rfc_header.h"

namespace kelpie {

struct Gateway;
struct SystemEntry;
struct AutoSubscribeEntry;
struct AreaMapEntry;

struct ArticleBuffer {
  /// The article's `length` bytes followed by at least the line feed that
  /// ends the text; the walk of the echomail conversion goes through all of
  /// it.
  std::string text;
  /// The bytes that are the article for the neighbours' copies.
  std::size_t length = 0;

  /// The buffer of an article read from a news file: its bytes and a line
  /// feed.
  static ArticleBuffer FromArticle(std::string_view article);
  /// The article as it is queued for a neighbour.
  std::string_view Article() const { return std::string_view(text).substr(0, length); }
};

/// Routes one article. kDone when every stage it went to holds it (or it
/// was dropped: no newsgroup, a duplicate, an unknown sender),
/// kTryAgainLater when a neighbour's copy or an echomail conversion failed;
/// the caller then keeps its input so the article is routed again. The
/// Message-ID is recorded in the history only when the result is kDone.
[[nodiscard]] Outcome RouteArticle(Gateway& gateway, ArticleBuffer& article);

/// Whether the neighbour's feed takes the article: the news host takes
/// every article; others when a newsgroup begins (case-blind) with one of
/// their export lines (an empty line takes everything).
bool SystemWantsArticle(const Gateway& gateway, const SystemEntry& system,
                        const NewsHeader& header);

/// Puts `node` and "!" in front of the value of the article's first line
/// that begins with "Path:" (case-blind), unless the value already begins
/// with `node` (case-blind); the article is then left as it is. The new
/// text gets its own line feed after it. The length stays that of the
/// article's own bytes (with the Path element): the line feed the unpacker
/// added is never part of what a neighbour gets. An article without a
/// Path: line is passed on unchanged.
void PrependPathNode(ArticleBuffer& article, std::string_view node);

/// The first AutoSubscribe line whose prefix begins the newsgroup name
/// (with case); none for a name holding anything but "a"-"z" and ".".
const AutoSubscribeEntry* FindAutoSubscribe(const Gateway& gateway, std::string_view newsgroup);

/// Adds an area for the newsgroup during the run: the next area number,
/// the flag, the Split size limit, the name (47) and its upper-case form as
/// tag (35). The end of the run appends it to newsrc.cfg.
const AreaMapEntry& AddAreaMapEntry(Gateway& gateway, std::string_view newsgroup, char flag);

}  // namespace kelpie
