/*
 * Turns the values of the list keywords into table records and looks those records up. The line
 * handlers walk a value with NextToken(), handing on the position, and append one record each;
 * ApplyNewsBatchLine() instead changes a System already in the table, so its line must come after
 * that one. UserFlags, NodeFlags and ToNode are taken from the Settings while a line is handled,
 * so changing them later does not reach records already made. Searches run in table order and the
 * first match wins. The pointers they return lead into the vectors and hold only until that table
 * next grows.
 */
#include "core/config_tables.h"

#include "core/config_tokens.h"
#include "core/line_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

// Field capacities of the table records (characters).
constexpr std::size_t kEntryName = 15;
constexpr std::size_t kFidoName = 31;
constexpr std::size_t kExportPrefix = 47;
constexpr std::size_t kAutoSubscribePrefix = 47;
constexpr std::size_t kAreaFlagText = 7;

// An empty token, as at the end of a value, is no flag, which is what ends the loop in
// ReadFlagTokens().
bool IsFlagToken(const std::string& token) {
  return !token.empty() && (token[0] == '+' || token[0] == '-');
}

// One letter per token: "+AL" sets A and the L is not looked at.
void ApplyFlagToken(const std::string& token, AccessFlags& flags) {
  if (token.size() < 2) return;  // a sign without a letter changes nothing
  if (token[0] == '+')
    SetFlagLetter(token[1], flags);
  else
    ClearFlagLetter(token[1], flags);
}

FidoAddress NodeOfToNode(const Settings& settings) {
  FidoAddress address = settings.ToNode;
  address.point = 0;
  return address;
}

SystemEntry* FindSystemToChange(ConfigTables& tables, std::string_view name) {
  for (SystemEntry& entry : tables.systems)
    if (EqualsNoCase(entry.name, name)) return &entry;
  return nullptr;
}

// The lines of an export file, each cut at its line end and to the prefix
// capacity. The rest of a line longer than one read belongs to that line,
// whose value is already cut, and is skipped: it is no prefix of its own.
void ReadExportFile(const std::string& path, std::vector<ExportEntry>& exports) {
  // A feed list that is no regular file (a FIFO, a device) is as none.
  FileHandle file = OpenRegularFile(path, 16 << 20).file;
  if (!file) return;
  LineReader reader(file.get());
  std::string piece;
  bool continuation = false;
  PieceEnd end = PieceEnd::kLineEnd;
  while (reader.ReadPiece(piece_rules::kExportLine, piece, &end)) {
    if (!continuation) {
      CutAtLineEnd(piece);
      exports.push_back(ExportEntry{CutToCapacity(piece, kExportPrefix)});
    }
    // Set after the test above because it speaks for the next piece: a line read in three pieces
    // gives one entry, from the first.
    continuation = end != PieceEnd::kLineEnd;
  }
}

}  // namespace

// Reads one token ahead, so the token that ends the run is already consumed and the caller must
// take it from `token`, not read it again. "+A -L 2:240/13" sets A, clears L and leaves "2:240/13"
// in `token`.
std::size_t ReadFlagTokens(std::string_view text, std::size_t position, AccessFlags& flags,
                           std::string& token) {
  position = NextToken(text, position, token);
  while (IsFlagToken(token)) {
    ApplyFlagToken(token, flags);
    position = NextToken(text, position, token);
  }
  return position;
}

namespace {

struct FlagsAndAddress {
  AccessFlags flags = 0;
  FidoAddress address;
};

// The rest of a FidoUser or FidoNode line from `position`: its flag tokens
// (changing `defaults`), then the address, partial ones relative to ToNode.
FlagsAndAddress ReadFlagsAndAddress(const Settings& settings, std::string_view value,
                                    std::size_t position, AccessFlags defaults) {
  // The defaults go in first and the tokens change them in place. With ToNode 2:240/13.5 the
  // address starts as 2:240/13 with point 0, so a partial address does not inherit the point 5.
  FlagsAndAddress rest{defaults, NodeOfToNode(settings)};
  std::string token;
  ReadFlagTokens(value, position, rest.flags, token);
  ParsePartialFidoAddress(token, rest.address);
  return rest;
}

}  // namespace

void AddFidoUserLine(ConfigTables& tables, const Settings& settings, std::string_view value) {
  FidoUserEntry entry;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  entry.name = CutToCapacity(token, kEntryName);
  position = NextToken(value, position, token);
  // Must come after tokenising: the underscore lets a name of several words pass as one token
  // without quotes.
  UnderscoresToSpaces(token);
  entry.fidoName = CutToCapacity(token, kFidoName);
  FlagsAndAddress rest = ReadFlagsAndAddress(settings, value, position, settings.UserFlags);
  entry.flags = rest.flags;
  entry.address = rest.address;
  tables.fidoUsers.push_back(std::move(entry));
}

void AddFidoNodeLine(ConfigTables& tables, const Settings& settings, std::string_view value) {
  FidoNodeEntry entry;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  entry.name = CutToCapacity(token, kEntryName);
  FlagsAndAddress rest = ReadFlagsAndAddress(settings, value, position, settings.NodeFlags);
  entry.flags = rest.flags;
  entry.address = rest.address;
  tables.fidoNodes.push_back(std::move(entry));
}

void AddSystemLine(ConfigTables& tables, std::string_view value,
                   const std::string& exportDirectory) {
  SystemEntry entry;
  std::string token;
  NextToken(value, 0, token);
  entry.name = CutToCapacity(token, capacity::kSystemName);
  // Further fields of the line have no effect.
  std::string path = entry.name + ".exp";
  // The path uses the name as cut above, so the export file must carry the cut name as well.
  if (!exportDirectory.empty()) path = exportDirectory + "/" + path;
  ReadExportFile(path, entry.exports);
  tables.systems.push_back(std::move(entry));
}

// Works on the table's own record, so a second NewsBatch line for the same system overwrites what
// the first one set. The value 'hub a b Compress unpack "pack -b 12"' gives batchMode 2, unbatcher
// "unpack", program "pack" and arguments "-b 12".
void ApplyNewsBatchLine(ConfigTables& tables, std::string_view value) {
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  SystemEntry* system = FindSystemToChange(tables, token);
  if (!system) return;
  position = NextToken(value, position, token);  // tokenA, no effect
  position = NextToken(value, position, token);  // tokenB, no effect
  position = NextToken(value, position, token);
  // Any other word leaves batchMode as it was, which is 0 for a System not yet changed.
  if (EqualsNoCase(token, "Single"))
    system->batchMode = 0;
  else if (EqualsNoCase(token, "Batch"))
    system->batchMode = 1;
  else if (EqualsNoCase(token, "Compress"))
    system->batchMode = 2;
  position = NextToken(value, position, token);
  system->unbatcherName = CutToCapacity(token, capacity::kWholeValue);
  NextToken(value, position, token);
  // A token holds a blank only when it was quoted. The split is at the first blank, so later ones
  // stay inside the arguments.
  std::size_t blank = token.find(' ');
  if (blank == std::string::npos) {
    system->compressorProgram = CutToCapacity(token, capacity::kWholeValue);
    // Needed when an earlier NewsBatch line gave this system arguments; they would otherwise be
    // kept for the new program.
    system->compressorArguments.clear();
  } else {
    system->compressorProgram =
        CutToCapacity(std::string_view(token).substr(0, blank), capacity::kWholeValue);
    system->compressorArguments =
        CutToCapacity(std::string_view(token).substr(blank + 1), capacity::kWholeValue);
  }
}

void AddAutoSubscribeLine(ConfigTables& tables, std::string_view value) {
  AutoSubscribeEntry entry;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  entry.areaFlagText = CutToCapacity(token, kAreaFlagText);
  NextToken(value, position, token);
  entry.prefix = CutToCapacity(token, kAutoSubscribePrefix);
  tables.autoSubscribe.push_back(std::move(entry));
}

void AddFidoAccessLine(ConfigTables& tables, std::string_view value) {
  FidoAccessEntry entry;
  std::string token;
  std::size_t position = NextToken(value, 0, token);
  // The first empty token ends the line, be it the end of the value or a quoted "". Flags start
  // from none here, so "-X" matters only after a "+X" on the same line.
  while (!token.empty()) {
    if (IsFlagToken(token))
      ApplyFlagToken(token, entry.flags);
    else
      (void)ParseFidoAddressPattern(token, entry.pattern);  // not a pattern: ignored
    position = NextToken(value, position, token);
  }
  tables.fidoAccess.push_back(entry);
}

const SystemEntry* FindSystem(const ConfigTables& tables, std::string_view name) {
  for (const SystemEntry& entry : tables.systems)
    if (EqualsNoCase(entry.name, name)) return &entry;
  return nullptr;
}

const SystemEntry* NextSystem(const ConfigTables& tables, const SystemEntry* entry) {
  if (!entry) return tables.systems.empty() ? nullptr : &tables.systems.front();
  // Finds the entry by its address in the vector, not by its name, so systems of equal name are
  // each visited. Writing i + 1 < size() also keeps an empty table from wrapping below zero.
  for (std::size_t i = 0; i + 1 < tables.systems.size(); ++i)
    if (&tables.systems[i] == entry) return &tables.systems[i + 1];
  return nullptr;
}

const FidoUserEntry* FindFidoUser(const ConfigTables& tables, std::string_view name) {
  for (const FidoUserEntry& entry : tables.fidoUsers)
    if (EqualsNoCase(entry.name, name)) return &entry;
  return nullptr;
}

const FidoNodeEntry* FindFidoNode(const ConfigTables& tables, std::string_view name) {
  for (const FidoNodeEntry& entry : tables.fidoNodes)
    if (EqualsNoCase(entry.name, name)) return &entry;
  return nullptr;
}

// `name` is written only on a match; after a null result it still holds what the caller put there.
const FidoNodeEntry* FindFidoNodeByAddress(const ConfigTables& tables, const FidoAddress& address,
                                           std::string& name) {
  for (const FidoNodeEntry& entry : tables.fidoNodes) {
    if (entry.address == address) {
      name = entry.name;
      return &entry;
    }
  }
  return nullptr;
}

const FidoUserEntry* FindFidoUserByFidoName(const ConfigTables& tables, std::string_view fidoName,
                                            const FidoAddress& address, std::string& name) {
  for (const FidoUserEntry& entry : tables.fidoUsers) {
    // Both must agree, so the same FidoNet name at two addresses can stand for two different
    // users.
    if (EqualsNoCase(entry.fidoName, fidoName) && entry.address == address) {
      name = entry.name;
      return &entry;
    }
  }
  return nullptr;
}

// The first matching entry decides alone and flags of later ones are not added, so a narrow
// pattern must stand before a wider one in kelpie.cfg.
AccessFlags GetAccessFlags(const ConfigTables& tables, const FidoAddress& address) {
  for (const FidoAccessEntry& entry : tables.fidoAccess) {
    const std::int16_t pattern[4] = {entry.pattern.zone, entry.pattern.net, entry.pattern.node,
                                     entry.pattern.point};
    const std::int16_t fields[4] = {address.zone, address.net, address.node, address.point};
    bool matches = true;
    for (int i = 0; i < 4; ++i) {
      // Fields run from zone down to point. Pattern {2, 240, -1, -1} against 2:240/13 compares 2
      // and 240, then stops here with `matches` still true; a -1 for the zone takes every address.
      if (pattern[i] == -1) break;  // this field and all after it match anything
      if (pattern[i] != fields[i]) {
        matches = false;
        break;
      }
    }
    if (matches) return entry.flags;
  }
  // Also reached when the table has no entries at all.
  AccessFlags refused = 0;
  SetFlagLetter('T', refused);
  return refused;
}

}  // namespace kelpie
