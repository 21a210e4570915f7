#include "core/stale_temporaries.h"

#include <set>
#include <string>

#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/scratch_names.h"
#include "platform/atomic_file.h"
#include "platform/dir_list.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

void RemoveTemporary(Gateway& gateway, const std::string& path) {
  if (RemoveFile(path))
    gateway.log(0, "kelpie: removed stale temporary file %s", path.c_str());
  else
    gateway.log(0, "kelpie: cannot remove stale temporary file %s", path.c_str());
}

}  // namespace

void RemoveStaleTemporaries(Gateway& gateway) {
  const Settings& settings = gateway.settings;
  std::set<std::string> directories;
  for (const SystemEntry& system : gateway.tables.systems) directories.insert(system.name);
  for (const std::string* directory : {&settings.Tempdir, &settings.InMail, &settings.InNews})
    if (!directory->empty()) directories.insert(*directory);
  for (const std::string& directory : directories) {
    // Only names that may be temporary ones are looked up: a spool of many
    // jobs is not walked file by file.
    for (const DirEntry& entry : ListDirectory(directory, "*.tmp")) {
      std::string path = directory + "/" + entry.name;
      // A file the last commit holds, whose name another file took, waits
      // for its name: it holds the only copy of its work.
      if (IsTemporaryName(entry.name) && !gateway.deferredSync.StillToName(path))
        RemoveTemporary(gateway, path);
    }
  }
  if (!settings.Tempdir.empty()) {
    for (const ScratchName& name : kTempdirScratchNames)
      for (const DirEntry& entry : ListDirectory(settings.Tempdir, ScratchPattern(name)))
        RemoveTemporary(gateway, settings.Tempdir + "/" + entry.name);
  }
  // The bundle list is rewritten through a temporary name too.
  if (!settings.Outbound.empty()) {
    std::string temporary = TemporaryNameOf(settings.Outbound);
    if (FileExists(temporary)) RemoveTemporary(gateway, temporary);
  }
  for (std::string_view name : kHomeFileNames) {
    std::string temporary = TemporaryNameOf(settings.HomeDir + "/" + std::string(name));
    if (FileExists(temporary)) RemoveTemporary(gateway, temporary);
  }
}

}  // namespace kelpie
