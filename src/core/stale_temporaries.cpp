#include "core/stale_temporaries.h"

#include <set>
#include <string>

#include "core/config_tables.h"
#include "core/gateway.h"
#include "platform/atomic_file.h"
#include "platform/dir_list.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

// State files in HomeDir that are written through a temporary name. Other
// files there are not the gateway's.
constexpr const char* kHomeStateFiles[] = {"kelpie.dat",  "msgids.dat",     "kelpie.jnl",
                                           "threads.dat", "unarc.failures", "rnews.failures"};

// The scratch files a run makes in Tempdir and removes before it ends (a
// compressed batch copied for its decompressor, the decompressed batch,
// the mail or article converted from a stored message). None of them is
// the only holder of work: the input they came from stays until what they
// gave is held. A killed run leaves them; the next one removes them.
constexpr const char* kTempdirScratch[] = {"comp????", "comp????.gz", "comp????.Z", "mail????.rfc",
                                           "news????.rfc"};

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
      if (IsTemporaryName(entry.name)) RemoveTemporary(gateway, directory + "/" + entry.name);
    }
  }
  if (!settings.Tempdir.empty()) {
    for (const char* pattern : kTempdirScratch)
      for (const DirEntry& entry : ListDirectory(settings.Tempdir, pattern))
        RemoveTemporary(gateway, settings.Tempdir + "/" + entry.name);
  }
  // The bundle list is rewritten through a temporary name too.
  if (!settings.Outbound.empty()) {
    std::string temporary = TemporaryNameOf(settings.Outbound);
    if (FileExists(temporary)) RemoveTemporary(gateway, temporary);
  }
  for (const char* name : kHomeStateFiles) {
    std::string temporary = TemporaryNameOf(settings.HomeDir + "/" + name);
    if (FileExists(temporary)) RemoveTemporary(gateway, temporary);
  }
}

}  // namespace kelpie
