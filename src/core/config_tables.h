// The configuration tables built from the list keywords of kelpie.cfg, in
// file order, and their lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/access_flags.h"
#include "core/charset_tables.h"
#include "core/fido_address.h"

namespace kelpie {

struct Settings;

/// One line of a neighbour's ".exp" export file (capacity 47).
struct ExportEntry {
  std::string prefix;
};

/// A UUCP neighbour (System line, completed by a NewsBatch line).
struct SystemEntry {
  std::string name;                 // 15
  std::int32_t batchMode = 0;       // 0 Single, 1 Batch, 2 Compress
  std::string unbatcherName;        // whole value
  std::string compressorProgram;    // whole value
  std::string compressorArguments;  // whole value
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
  CharsetTables charsets;  // AreaCharset and NodeCharset lines
};

// Line handlers: each gets the value text of its line, the rest of the line
// after the keyword. Tokens longer than a field's capacity are cut.

/// FidoUser name fidoname [+X|-X ...] [address]: flags start from UserFlags,
/// the address from ToNode with point 0, read over with the partial form.
void AddFidoUserLine(ConfigTables& tables, const Settings& settings, std::string_view value);
/// FidoNode name [+X|-X ...] [address]: as FidoUser, flags from NodeFlags.
void AddFidoNodeLine(ConfigTables& tables, const Settings& settings, std::string_view value);
/// System name [...]: a new neighbour; its exports are the lines of
/// "<name>.exp" in `exportDirectory` (empty: the current directory), read
/// 78 characters at a time. A missing export file gives no exports.
void AddSystemLine(ConfigTables& tables, std::string_view value,
                   const std::string& exportDirectory = "");
/// NewsBatch system a b mode unbatcher "program arguments": completes the
/// first System of that name; ignored when there is none.
void ApplyNewsBatchLine(ConfigTables& tables, std::string_view value);
/// AutoSubscribe flagtext prefix.
void AddAutoSubscribeLine(ConfigTables& tables, std::string_view value);
/// FidoAccess [pattern] [+X|-X ...] in any order; the last valid pattern
/// counts, an invalid one is ignored.
void AddFidoAccessLine(ConfigTables& tables, std::string_view value);
/// Reads flag tokens from `position` while they begin with "+" or "-",
/// setting or clearing the letter after the sign. `token` is left holding
/// the token that ended the run (possibly empty); returns the position after
/// it.
std::size_t ReadFlagTokens(std::string_view text, std::size_t position, AccessFlags& flags,
                           std::string& token);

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
