// threads.dat in HomeDir: the thread map (core/thread_map) read when a
// run first needs it and written at the end of the run, under a temporary
// name renamed over the old file, so a crash leaves the old map whole.
#pragma once

#include "core/thread_map.h"

namespace kelpie {

struct Gateway;

/// Reads threads.dat of HomeDir unless it was read in this run. A file
/// unreadable from some record on is read up to it (logged).
void LoadThreadMap(Gateway& gateway);
/// Writes threads.dat when the map changed in this run; a failure is
/// logged and leaves the old file in place.
void SaveThreadMap(Gateway& gateway);
/// Remembers a message gated now (its entry dated now) in the thread map,
/// read first if this run has not read it yet.
void RememberGatedThread(Gateway& gateway, ThreadEntry entry);

}  // namespace kelpie
