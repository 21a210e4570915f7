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
  for (const AreaMapEntry& entry : map.added)
    if (EqualsNoCase(entry.newsgroup, newsgroup)) return &entry;
  return nullptr;
}

int FindNewsgroupByArea(const AreaMap& map, std::string_view areaTag, std::string& newsgroup) {
  for (const AreaMapEntry& entry : map.table) {
    if (!EqualsNoCase(entry.areaTag, areaTag)) continue;
    if (entry.flag == '>') return 0;
    newsgroup = ToLowerAscii(entry.newsgroup);
    return 1;
  }
  return 0;
}

}  // namespace kelpie
