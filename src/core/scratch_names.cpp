/*
 * Builds scratch names, their search patterns and HomeDir paths from the tables in the header, so
 * a new kind needs a table entry and no change here.
 */
#include "core/scratch_names.h"

#include "core/gateway.h"
#include "core/spool_names.h"

namespace kelpie {

std::string MakeScratchName(Gateway& gateway, TempdirScratch kind) {
  const ScratchName& name = ScratchNameOf(kind);
  return MakeUniqueFileName(gateway, gateway.settings.Tempdir, name.prefix, name.extension);
}

std::string HomeFilePath(const Gateway& gateway, HomeFile file) {
  return gateway.settings.HomeDir + "/" + std::string(HomeFileName(file));
}

std::string ScratchPattern(const ScratchName& name) {
  std::string pattern = std::string(name.prefix) + "????";
  if (!name.extension.empty()) pattern.append(".").append(name.extension);
  return pattern;
}

}  // namespace kelpie
