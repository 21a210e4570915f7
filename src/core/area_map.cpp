/*
 * Looks up areas by newsgroup and newsgroups by area tag, ignoring case. The map has two parts: a
 * table that must stay sorted by newsgroup for the binary search, and entries added later in
 * arrival order, found through an index of lower-case names. AddArea keeps that index and the tag
 * owners in step with the added entries.
 */
#include "core/area_map.h"

#include <algorithm>

#include "core/text.h"

namespace kelpie {

const AreaMapEntry* FindAreaByNewsgroup(const AreaMap& map, std::string_view newsgroup) {
  auto first = std::lower_bound(map.table.begin(), map.table.end(), newsgroup,
                                [](const AreaMapEntry& entry, std::string_view name) {
                                  return CompareNoCase(entry.newsgroup, name) < 0;
                                });
  if (first != map.table.end() && CompareNoCase(first->newsgroup, newsgroup) == 0) return &*first;
  // Equal sizes mean the index covers every added entry. A repeated newsgroup keeps them unequal,
  // and the scan below then finds the first one, as the index would.
  if (map.addedIndex.size() == map.added.size()) {
    auto found = map.addedIndex.find(ToLowerAscii(newsgroup));
    return found == map.addedIndex.end() ? nullptr : &map.added[found->second];
  }
  // Entries put into `added` without AddArea.
  for (const AreaMapEntry& entry : map.added)
    if (EqualsNoCase(entry.newsgroup, newsgroup)) return &entry;
  return nullptr;
}

namespace {

// Runs once per map; emplace keeps the first owner of a tag, so table entries win over added ones.
void IndexTags(AreaMap& map) {
  if (map.tagsIndexed) return;
  map.tagsIndexed = true;
  for (const AreaMapEntry& entry : map.table)
    map.tagOwners.emplace(ToUpperAscii(entry.areaTag), ToLowerAscii(entry.newsgroup));
  for (const AreaMapEntry& entry : map.added)
    map.tagOwners.emplace(ToUpperAscii(entry.areaTag), ToLowerAscii(entry.newsgroup));
}

}  // namespace

const AreaMapEntry& AddArea(AreaMap& map, AreaMapEntry entry) {
  // Older entries must claim their tags before the new one does.
  IndexTags(map);
  if (map.addedIndex.size() != map.added.size()) {
    map.addedIndex.clear();
    for (std::size_t i = 0; i < map.added.size(); ++i)
      map.addedIndex.emplace(ToLowerAscii(map.added[i].newsgroup), i);
  }
  map.tagOwners.emplace(ToUpperAscii(entry.areaTag), ToLowerAscii(entry.newsgroup));
  // The current size is the position push_back will give the entry, and its names are read before
  // it is moved from.
  map.addedIndex.emplace(ToLowerAscii(entry.newsgroup), map.added.size());
  map.added.push_back(std::move(entry));
  return map.added.back();
}

std::string AreaTagOwner(AreaMap& map, std::string_view areaTag) {
  IndexTags(map);
  auto found = map.tagOwners.find(ToUpperAscii(areaTag));
  return found == map.tagOwners.end() ? std::string() : found->second;
}

std::optional<std::string> FindNewsgroupByArea(const AreaMap& map, std::string_view areaTag) {
  for (const AreaMapEntry& entry : map.table) {
    if (!EqualsNoCase(entry.areaTag, areaTag)) continue;
    // The first entry with the tag decides, even if a later one lacks this flag.
    if (entry.flag == '>') return std::nullopt;
    return ToLowerAscii(entry.newsgroup);
  }
  return std::nullopt;
}

}  // namespace kelpie
