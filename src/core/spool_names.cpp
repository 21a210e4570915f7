#include "core/spool_names.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/crc32.h"
#include "core/gateway.h"
#include "core/text.h"
#include "platform/directory_names.h"
#include "platform/fs.h"

namespace kelpie {

namespace {
// The run-wide attempt count of MakeUniqueFileName.
struct UniqueNameAttempts {
  std::int64_t count = 0;
};

// The listings of SpoolListingScope: each directory's names, listed once a
// run and kept current (DirectoryNames), and the names drawn there in the
// scope.
struct SpoolListings {
  int depth = 0;
  std::unordered_map<std::string, DirectoryNames> listed;
  std::unordered_map<std::string, std::unordered_set<std::string>> drawn;
};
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

std::string SpoolDirectory(const Gateway& gateway, std::string_view system) {
  std::string root = SpoolRoot(gateway);
  if (root.empty()) return std::string(system);
  root += '/';
  root.append(system);
  return root;
}

std::string SpoolFilePath(const Gateway& gateway, std::string_view system,
                          std::string_view storedName) {
  std::string path = SpoolDirectory(gateway, system);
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

std::string OutgoingDataName(const Gateway& gateway, std::string_view system,
                             std::string_view seq) {
  if (gateway.settings.UseHPFS) return RemoteDataName(system, seq);
  return std::string(seq) + ".DAT";
}

std::string OutgoingExecuteName(const Gateway& gateway, std::string_view xseq) {
  if (gateway.settings.UseHPFS) return "D." + gateway.settings.Nodename + std::string(xseq);
  return std::string(xseq) + ".DAT";
}

std::string RemoteDataName(std::string_view system, std::string_view seq) {
  return "D." + std::string(system) + std::string(seq);
}

std::string RemoteExecuteName(const Gateway& gateway, std::string_view xseq) {
  return "X." + gateway.settings.Nodename + std::string(xseq);
}

// The sequence has 65535 values; once each of them has been tried for one
// name, every candidate exists and none may be overwritten.
constexpr int kSequenceValues = 65535;

std::optional<DrawnSpoolName> DrawOutgoingName(Gateway& gateway, std::string_view system,
                                               OutgoingFile kind) {
  const std::string directory = SpoolDirectory(gateway, system);
  for (int attempt = 0; attempt < kSequenceValues; ++attempt) {
    std::string seq = SequenceText(NextSequenceNumber(gateway));
    std::string name = kind == OutgoingFile::kData ? OutgoingDataName(gateway, system, seq)
                                                   : OutgoingExecuteName(gateway, seq);
    if (!TakeFreeName(gateway, directory, name)) continue;
    std::string path = SpoolFilePath(gateway, system, name);
    return DrawnSpoolName{std::move(seq), std::move(name), std::move(path)};
  }
  return std::nullopt;
}

bool TakeFreeName(Gateway& gateway, const std::string& directory, const std::string& name) {
  SpoolListings& listings = gateway.moduleState.Get<SpoolListings>();
  if (listings.depth == 0) return !FileExists(directory + "/" + name);
  auto [drawn, fresh] = listings.drawn.try_emplace(directory);
  auto [listed, first] = listings.listed.try_emplace(directory, directory);
  // The directory as it is at the scope's first draw there.
  if (fresh && !first) listed->second.Refresh();
  return !listed->second.Contains(name) && drawn->second.insert(name).second;
}

SpoolListingScope::SpoolListingScope(Gateway& gateway) : gateway_(gateway) {
  ++gateway_.moduleState.Get<SpoolListings>().depth;
}

SpoolListingScope::~SpoolListingScope() {
  SpoolListings& listings = gateway_.moduleState.Get<SpoolListings>();
  if (--listings.depth == 0) listings.drawn.clear();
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
