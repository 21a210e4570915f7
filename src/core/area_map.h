// The newsgroup-to-echo-area map read from newsrc.cfg.
#pragma once

#include <cstdint>
#include <string>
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
  /// Entries read from newsrc.cfg, sorted by newsgroup without regard to case.
  std::vector<AreaMapEntry> table;
  /// Highest areaNumber so far (read or added).
  std::int32_t highestNumber = 0;
  /// Entries added during the run, in the order of adding.
  std::vector<AreaMapEntry> added;
};

}  // namespace kelpie
