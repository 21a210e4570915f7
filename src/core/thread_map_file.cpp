/*
 * Moves the thread map between its file and the run. All three functions work on the one map in
 * gateway.moduleState: `loaded` stops a second read, and the changed mark decides whether a save
 * writes anything. New entries go in after the load, so a save writes them together with the old
 * ones.
 */
#include "core/thread_map_file.h"

#include <optional>
#include <string>

#include "core/gateway.h"
#include "core/scratch_names.h"
#include "core/thread_map.h"
#include "platform/atomic_file.h"
#include "platform/deferred_sync.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

std::string ThreadMapPath(const Gateway& gateway) {
  return HomeFilePath(gateway, HomeFile::kThreadMap);
}

}  // namespace

void LoadThreadMap(Gateway& gateway) {
  ThreadMap& map = gateway.moduleState.Get<ThreadMap>();
  if (map.loaded) return;
  // Set before the early returns, so a missing file is not looked for again at every message.
  map.loaded = true;
  if (gateway.settings.HomeDir.empty()) return;
  std::string path = ThreadMapPath(gateway);
  WholeFile bytes = ReadWholeFile(path, {.kinds = FileKinds::kAny});
  if (!bytes.read()) return;  // no map yet
  std::size_t read = DecodeThreadMap(bytes.bytes, map);
  if (read != bytes.bytes.size())
    gateway.log(0, "kelpie: %s unreadable from byte %zu on, the rest of the thread map dropped",
                path.c_str(), read);
  // Decoding marked the map changed; without this a run that adds nothing would rewrite the file.
  map.MarkSaved();
}

void SaveThreadMap(Gateway& gateway) {
  ThreadMap& map = gateway.moduleState.Get<ThreadMap>();
  if (!map.changed() || gateway.settings.HomeDir.empty()) return;
  std::string path = ThreadMapPath(gateway);
  AtomicFile file;
  // Each step runs only if the one before succeeded, so a failed write is never committed.
  if (!file.Open(path, CommitMode::kReplace) ||
      !file.Write(EncodeThreadMap(map, gateway.clock.Now())) ||
      !gateway.deferredSync.Commit(file)) {
    gateway.log(0, "kelpie: failed to write %s, the threads of this run are not kept",
                path.c_str());
    return;
  }
  map.MarkSaved();
}

void RememberGatedThread(Gateway& gateway, ThreadEntry entry) {
  LoadThreadMap(gateway);
  entry.date = gateway.clock.Now();
  gateway.moduleState.Get<ThreadMap>().Remember(std::move(entry));
}

}  // namespace kelpie
