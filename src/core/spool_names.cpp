#include "core/spool_names.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/crc32.h"
#include "core/gateway.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/kept_listing.h"

namespace kelpie {

namespace {
// The run-wide attempt count of MakeUniqueFileName.
struct UniqueNameAttempts {
  std::int64_t count = 0;
};

// The names drawn in one directory in a SpoolListingScope. A drawn name
// that ends with a sequence text ("%04.4x") is kept as one bit for its
// value among the values drawn after the same prefix: no copy of the name,
// one look.
struct DrawnNames {
  std::unordered_set<std::string> others;  // drawn names of other forms
  struct Drawn {
    std::string prefix;
    std::vector<std::uint64_t> values = std::vector<std::uint64_t>(65536 / 64);
  };
  std::vector<Drawn> drawn;
  std::size_t count = 0;  // of the names taken

  // True when `name` was not drawn yet; it counts as drawn now.
  bool Take(const std::string& name);
};

// The listings of SpoolListingScope: the names drawn in each directory.
struct SpoolListings {
  int depth = 0;
  std::unordered_map<std::string, DrawnNames> names;
  // Each directory's names, listed once a run and kept current.
  std::unordered_map<std::string, KeptListing> kept;
};

// The value of the sequence text that ends `name`, if it ends with one.
std::optional<unsigned> SequenceValueAtEnd(std::string_view name) {
  if (name.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (char c : name.substr(name.size() - 4)) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool DrawnNames::Take(const std::string& name) {
  if (others.contains(name)) return false;
  std::optional<unsigned> value = SequenceValueAtEnd(name);
  if (!value) return others.insert(name).second;
  std::string_view prefix = std::string_view(name).substr(0, name.size() - 4);
  auto found = std::find_if(drawn.begin(), drawn.end(),
                            [&](const Drawn& entry) { return entry.prefix == prefix; });
  if (found == drawn.end()) found = drawn.insert(drawn.end(), Drawn{std::string(prefix)});
  std::uint64_t& word = found->values[*value / 64];
  const std::uint64_t bit = std::uint64_t{1} << (*value % 64);
  if ((word & bit) != 0) return false;
  word |= bit;
  return true;
}

}  // namespace

namespace {

// MakeUniqueFileName with `exists` telling whether a path is taken.
template <typename Exists>
std::string DrawUniqueFileName(Gateway& gateway, const std::string& directory,
                               std::string_view prefix, std::string_view extension,
                               const Exists& exists) {
  constexpr std::int64_t kAttemptLimit = 2147483647;
  std::string name;
  std::int64_t& attempts = gateway.moduleState.Get<UniqueNameAttempts>().count;
  while (attempts < kAttemptLimit) {
    ++attempts;
    std::int32_t seq = NextSequenceNumber(gateway);
    name = Format("%s/%.*s%04x.%.*s", directory.c_str(), static_cast<int>(prefix.size()),
                  prefix.data(), static_cast<unsigned>(seq) & 0xFFFFu,
                  static_cast<int>(extension.size()), extension.data());
    if (!exists(name)) return name;
  }
  // The run-wide bound is exhausted: the last name tried is returned.
  return name;
}

}  // namespace

std::string MakeUniqueFileName(Gateway& gateway, const std::string& directory,
                               std::string_view prefix, std::string_view extension) {
  return DrawUniqueFileName(gateway, directory, prefix, extension,
                            [](const std::string& path) { return FileExists(path); });
}

std::string MakeUniqueFileName(Gateway& gateway, const std::string& directory,
                               std::string_view prefix, std::string_view extension,
                               const std::vector<std::string>& present) {
  const std::size_t skip = directory.size() + 1;
  return DrawUniqueFileName(gateway, directory, prefix, extension, [&](const std::string& path) {
    return std::binary_search(present.begin(), present.end(), std::string_view(path).substr(skip));
  });
}

std::string SpoolTypeExtension(char letter) {
  switch (letter) {
    case 'C':
      return "CMD";
    case 'D':
      return "DAT";
    case 'X':
      return "XQT";
    default:
      return "???";
  }
}

std::string SequenceText(std::int32_t sequence) {
  static const char kDigits[] = "0123456789abcdef";
  unsigned value = static_cast<unsigned>(sequence) & 0xFFFFu;
  return {kDigits[value >> 12], kDigits[(value >> 8) & 15], kDigits[(value >> 4) & 15],
          kDigits[value & 15]};
}

std::string ShortSpoolName(std::string_view uucpName) {
  char first = uucpName.empty() ? '\0' : uucpName.front();
  return Format("%x.%s", static_cast<unsigned>(Crc32String(uucpName)),
                SpoolTypeExtension(first).c_str());
}

std::string StoredSpoolName(const Gateway& gateway, std::string_view uucpName) {
  if (gateway.settings.UseHPFS) return std::string(uucpName);
  return ShortSpoolName(uucpName);
}

std::string SpoolRoot(const Gateway& gateway) {
  const std::string& root = gateway.settings.Spooldir;
  // A relative Spooldir names the spool only from the starting directory;
  // once the run has moved into it, the spool root is the working directory.
  bool absolute = !root.empty() && root.front() == '/';
  if (!absolute && gateway.directories.depth() > 0) return std::string();
  return root;
}

namespace {

// "{root}/{system}" with room for `more` bytes after it.
std::string SpoolDirectoryWithRoom(const Gateway& gateway, std::string_view system,
                                   std::size_t more) {
  const std::string& root = gateway.settings.Spooldir;
  bool absolute = !root.empty() && root.front() == '/';
  bool relativeHere = !absolute && gateway.directories.depth() > 0;
  std::string directory;
  directory.reserve(root.size() + system.size() + 1 + more);
  if (!relativeHere && !root.empty()) directory.append(root).push_back('/');
  directory.append(system);
  return directory;
}

}  // namespace

std::string SpoolDirectory(const Gateway& gateway, std::string_view system) {
  return SpoolDirectoryWithRoom(gateway, system, 0);
}

std::string SpoolFilePath(const Gateway& gateway, std::string_view system,
                          std::string_view storedName) {
  std::string path = SpoolDirectoryWithRoom(gateway, system, storedName.size() + 1);
  path += '/';
  path.append(storedName);
  return path;
}

std::string IncomingSpoolPath(const Gateway& gateway, std::string_view system,
                              std::string_view uucpName) {
  return SpoolFilePath(gateway, system, StoredSpoolName(gateway, uucpName));
}

std::string ExecuteFilePattern(const Gateway& gateway) {
  return gateway.settings.UseHPFS ? "X.*" : "*.XQT";
}

std::string SetAsideName(const Gateway& gateway, std::string_view executeName) {
  if (gateway.settings.UseHPFS) {
    // Built by appending: gcc 12's -O2 sees a false overlap (-Wrestrict)
    // in "B" + std::string.
    std::string name;
    name.reserve(executeName.size() + 1);
    name.push_back('B');
    name.append(executeName);
    return name;
  }
  return Format("%x.B", static_cast<unsigned>(Crc32String(executeName)));
}

std::string SetAsidePath(const Gateway& gateway, std::string_view system,
                         std::string_view executeName) {
  return SpoolFilePath(gateway, system, SetAsideName(gateway, executeName));
}

std::string CommandFileName(const Gateway& gateway, std::string_view system) {
  return gateway.settings.UseHPFS ? "C." + std::string(system) : std::string(system) + ".CMD";
}

std::string CommandFilePath(const Gateway& gateway, std::string_view system) {
  return SpoolFilePath(gateway, system, CommandFileName(gateway, system));
}

std::string NewsBatchPath(const Gateway& gateway, std::string_view system) {
  return SpoolFilePath(gateway, system, "NewsOut");
}

namespace {

// The local name of an outgoing job file after `head` (the neighbour for a
// data file, Nodename for an execute file): "D.{head}{seq}" or "{seq}.DAT".
void AppendOutgoingName(std::string& out, const Gateway& gateway, std::string_view head,
                        std::string_view seq) {
  if (gateway.settings.UseHPFS)
    out.append("D.").append(head).append(seq);
  else
    out.append(seq).append(".DAT");
}

}  // namespace

std::string OutgoingDataName(const Gateway& gateway, std::string_view system,
                             std::string_view seq) {
  std::string name;
  AppendOutgoingName(name, gateway, system, seq);
  return name;
}

std::string OutgoingExecuteName(const Gateway& gateway, std::string_view xseq) {
  std::string name;
  AppendOutgoingName(name, gateway, gateway.settings.Nodename, xseq);
  return name;
}

std::string RemoteDataName(std::string_view system, std::string_view seq) {
  std::string name;
  AppendRemoteDataName(name, system, seq);
  return name;
}

std::string RemoteExecuteName(const Gateway& gateway, std::string_view xseq) {
  std::string name;
  AppendRemoteExecuteName(name, gateway, xseq);
  return name;
}

void AppendRemoteDataName(std::string& out, std::string_view system, std::string_view seq) {
  out.append("D.").append(system).append(seq);
}

void AppendRemoteExecuteName(std::string& out, const Gateway& gateway, std::string_view xseq) {
  out.append("X.").append(gateway.settings.Nodename).append(xseq);
}

namespace {

// TakeFreeName; once a scope has taken `unwatchedAfter` names in the
// directory (0: never), its listing stops taking notices: the kernel would
// queue one for each file the unit makes there, and the next scope lists
// the directory again instead.
bool TakeFree(Gateway& gateway, const std::string& directory, const std::string& name,
              std::size_t unwatchedAfter) {
  SpoolListings& listings = gateway.moduleState.Get<SpoolListings>();
  if (listings.depth == 0) return !FileExists(directory + "/" + name);
  auto [found, fresh] = listings.names.try_emplace(directory);
  auto [kept, first] = listings.kept.try_emplace(directory, directory);
  // The directory as it is at the scope's first draw there.
  if (fresh && !first) kept->second.Refresh();
  if (kept->second.Contains(name) || !found->second.Take(name)) return false;
  if (++found->second.count == unwatchedAfter) kept->second.StopNotices();
  return true;
}

// The names a scope draws in a neighbour's directory before its listing
// stops taking notices: a packet's unit makes two files a netmail there.
constexpr std::size_t kSpoolDrawsWatched = 256;

}  // namespace

// The sequence has 65535 values; once each of them has been tried for one
// name, every candidate exists and none may be overwritten.
constexpr int kSequenceValues = 65535;

std::optional<DrawnSpoolName> DrawOutgoingName(Gateway& gateway, std::string_view system,
                                               OutgoingFile kind) {
  std::string_view head = kind == OutgoingFile::kData ? system : gateway.settings.Nodename;
  const std::string directory = SpoolDirectoryWithRoom(gateway, system, 0);
  for (int attempt = 0; attempt < kSequenceValues; ++attempt) {
    std::string seq = SequenceText(NextSequenceNumber(gateway));
    std::string name;
    name.reserve(head.size() + 8);
    AppendOutgoingName(name, gateway, head, seq);
    if (!TakeFree(gateway, directory, name, kSpoolDrawsWatched)) continue;
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory).append("/").append(name);
    return DrawnSpoolName{std::move(seq), std::move(name), std::move(path)};
  }
  return std::nullopt;
}

bool TakeFreeName(Gateway& gateway, const std::string& directory, const std::string& name) {
  return TakeFree(gateway, directory, name, 0);
}

SpoolListingScope::SpoolListingScope(Gateway& gateway) : gateway_(gateway) {
  ++gateway_.moduleState.Get<SpoolListings>().depth;
}

SpoolListingScope::~SpoolListingScope() {
  SpoolListings& listings = gateway_.moduleState.Get<SpoolListings>();
  if (--listings.depth == 0) listings.names.clear();
}

bool IsDataFileName(std::string_view uucpName) { return uucpName.starts_with("D."); }

bool IsSafeSpoolFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  if (name.find("..") != std::string_view::npos) return false;
  return !HasControlBytes(name);
}

}  // namespace kelpie
