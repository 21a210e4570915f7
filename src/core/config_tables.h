// The configuration tables built from the list keywords of kelpie.cfg, in
// file order, and their lookups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/access_flags.h"
#include "core/fido_address.h"

namespace kelpie {

/// One line of a neighbour's ".exp" export file (capacity 47).
struct ExportEntry {
  std::string prefix;
};

/// A UUCP neighbour (System line, completed by a NewsBatch line).
struct SystemEntry {
  std::string name;                 // 15
  std::int32_t batchMode = 0;       // 0 Single, 1 Batch, 2 Compress
  std::string unbatcherName;        // 15
  std::string compressorProgram;    // 15
  std::string compressorArguments;  // 15
  std::vector<ExportEntry> exports;
};

struct FidoUserEntry {
  std::string name;      // 15, the RFC local part
  std::string fidoName;  // 31, "_" turned into blanks
  FidoAddress address;
  AccessFlags flags = 0;
};

struct FidoNodeEntry {
  std::string name;  // 15, the host name standing for the node
  FidoAddress address;
  AccessFlags flags = 0;
};

struct AutoSubscribeEntry {
  std::string prefix;        // 47, compared with case
  std::string areaFlagText;  // 7
};

struct FidoAccessEntry {
  FidoAddress pattern;  // -1 in a field: any value
  AccessFlags flags = 0;
};

struct ConfigTables {
  std::vector<SystemEntry> systems;
  std::vector<FidoUserEntry> fidoUsers;
  std::vector<FidoNodeEntry> fidoNodes;
  std::vector<AutoSubscribeEntry> autoSubscribe;
  std::vector<FidoAccessEntry> fidoAccess;
};

/// First system whose name equals `name` without regard to case, or null.
const SystemEntry* FindSystem(const ConfigTables& tables, std::string_view name);
/// Null gives the first system, an entry the one after it, the last null.
const SystemEntry* NextSystem(const ConfigTables& tables, const SystemEntry* entry);
const FidoUserEntry* FindFidoUser(const ConfigTables& tables, std::string_view name);
const FidoNodeEntry* FindFidoNode(const ConfigTables& tables, std::string_view name);
/// First node whose address equals in all four fields; its name is copied
/// into `name`.
const FidoNodeEntry* FindFidoNodeByAddress(const ConfigTables& tables, const FidoAddress& address,
                                           std::string& name);
/// First user whose FidoNet name equals (case-blind) and whose address
/// equals; its RFC name is copied into `name`.
const FidoUserEntry* FindFidoUserByFidoName(const ConfigTables& tables, std::string_view fidoName,
                                            const FidoAddress& address, std::string& name);
/// Flags of the first matching FidoAccess entry; {T} when none matches.
AccessFlags GetAccessFlags(const ConfigTables& tables, const FidoAddress& address);

}  // namespace kelpie
