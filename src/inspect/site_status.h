// kelpie-inspect --status [SITE]: one screen of what waits in a site and
// what is set aside, so that cron can mail it when something is stuck.
//
// Per neighbour (configured, in kelpie.cfg order): the jobs waiting (count,
// age of the oldest), the jobs set aside (each with the reason its file
// shows), the outgoing jobs the transport has not sent yet (send lines of
// the command file whose files are still there). Then the inbound packets
// waiting in the spool root and set aside (*.bad, each with its reason),
// the bundles the bundle list still names, the packets waiting for the
// FidoNet mail processor in InMail and InNews, and a pending undo journal.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

struct SiteStatus {
  std::string text;        // the screen, lines ended by LF
  bool attention = false;  // something set aside, or waiting longer than a day
};

/// Work older than this needs the sysop.
inline constexpr std::int64_t kStuckSeconds = 24 * 60 * 60;

/// The status of the site whose kelpie.cfg is in `site`, at calendar time
/// `now`. Reads only; the working directory is left as it was.
SiteStatus SiteStatusOf(const std::string& site, std::int64_t now);

}  // namespace kelpie
