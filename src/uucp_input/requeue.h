// kelpie --requeue FILE: set-aside work put back where the next run takes it.
//
//   set-aside execute file  {system}/BX.name  ->  {system}/X.name
//   (short names)           {system}/crc.B    ->  {system}/crc.XQT
//   set-aside packet        name.bad[N]       ->  name.PKT (same directory)
//
// The file is read first: an execute file must be one whose lines job
// execution would now run (every file it names present, no unsafe name);
// a packet must have a packet header. The target name must be free. The
// rename is durable before the result is told.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

struct RequeueResult {
  bool done = false;
  std::string target;  // the name the file was put back under
  std::string reason;  // why not, when not done
};

/// Puts `path` back (see above), logging "kelpie: requeued PATH as TARGET"
/// (level 0) when done. The spool root is `gateway`'s Spooldir as seen from
/// the working directory; the naming scheme is the one the file's name
/// shows.
RequeueResult RequeueFile(Gateway& gateway, const std::string& path);

}  // namespace kelpie
