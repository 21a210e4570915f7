// The newsgroup-to-echo-area map read from newsrc.cfg.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelpie {

struct AreaMapEntry {
  std::string newsgroup;  // 47
  std::string areaTag;    // 35
  std::int32_t areaNumber = 0;
  char flag = ' ';  // '-' not to the area, '>' not to news, other: both
  std::int32_t sizeLimit = 0;
};

struct AreaMap {
  /// Entries read from newsrc.cfg, sorted by newsgroup without regard to
  /// case; entries with the same newsgroup keep their file order.
  std::vector<AreaMapEntry> table;
  /// Highest areaNumber so far (read or added).
  std::int32_t highestNumber = 0;
  /// Entries added during the run, in the order of adding. A deque, so an
  /// entry handed out stays where it is when more are added.
  std::deque<AreaMapEntry> added;
  /// Lookups kept by AddArea, so that finding or adding an area costs the
  /// same whatever the number of areas: the position in `added` by
  /// lower-case newsgroup, and the newsgroup of every area tag (upper
  /// case) read or added, built on the first add.
  std::unordered_map<std::string, std::size_t> addedIndex;
  std::unordered_map<std::string, std::string> tagOwners;
  bool tagsIndexed = false;
  /// Newsgroups refused an area in this run (each logged once).
  std::unordered_set<std::string> refused;
};

/// Adds an entry made during the run to `added` and the lookups.
const AreaMapEntry& AddArea(AreaMap& map, AreaMapEntry entry);

/// The newsgroup (lower case) whose area has this tag (case-blind), read or
/// added; empty when no area has it.
std::string AreaTagOwner(AreaMap& map, std::string_view areaTag);

/// The area of a newsgroup (case-blind): first the areas read from
/// newsrc.cfg (the first in file order among equal names), then those added
/// during the run in the order of adding. Null when there is none.
const AreaMapEntry* FindAreaByNewsgroup(const AreaMap& map, std::string_view newsgroup);

/// The newsgroup of an area tag (case-blind), searched among the areas read
/// from newsrc.cfg only, in table order. The first match decides: its
/// newsgroup in lower case, or none when its flag is '>' (not gated to
/// news). None when no area has the tag.
std::optional<std::string> FindNewsgroupByArea(const AreaMap& map, std::string_view areaTag);

}  // namespace kelpie
