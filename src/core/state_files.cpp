#include "core/state_files.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
void ReadStateFile(Gateway&, const std::string&) {}
void WriteStateFile(Gateway&, const std::string&) {}
int ReadAreaMap(Gateway&) { return 1; }
int AppendNewAreas(Gateway&, const std::string&) { return 0; }
void RecordMailStat(Gateway&, const std::string&, const std::string&, std::int32_t, std::int32_t) {}
void RecordGroupTraffic(Gateway&, const std::string&, std::int32_t, std::int32_t) {}
void WriteMailStatistics(Gateway&) {}
void WriteNewsStatistics(Gateway&) {}

}  // namespace kelpie
