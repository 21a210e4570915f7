#include "core/config_tables.h"

namespace kelpie {

// Not built yet.
const SystemEntry* FindSystem(const ConfigTables&, std::string_view) { return nullptr; }
const SystemEntry* NextSystem(const ConfigTables&, const SystemEntry*) { return nullptr; }
const FidoUserEntry* FindFidoUser(const ConfigTables&, std::string_view) { return nullptr; }
const FidoNodeEntry* FindFidoNode(const ConfigTables&, std::string_view) { return nullptr; }
const FidoNodeEntry* FindFidoNodeByAddress(const ConfigTables&, const FidoAddress&, std::string&) { return nullptr; }
const FidoUserEntry* FindFidoUserByFidoName(const ConfigTables&, std::string_view, const FidoAddress&, std::string&) {
  return nullptr;
}
AccessFlags GetAccessFlags(const ConfigTables&, const FidoAddress&) { AccessFlags f = 0; SetFlagLetter('T', f); return f; }

}  // namespace kelpie
