// A neighbour's job takes only what the neighbour sent.
//
// The gateway's own outgoing files lie in the same directory as the files a
// neighbour sends: the data file of a mail queued for uunet is D.uunet0003,
// its execute file D.kelpie0004 (or 0003.DAT and 0004.DAT in the short-name
// scheme). A job whose F, I or O line named one of them would turn the
// gateway's outgoing mail into input and remove it. So a name on those
// lines, and the stored name it resolves to, never names
//
//   - a file that the neighbour's command file lists as outgoing (the local
//     and the remote name of every "S" line), nor
//   - a file with the gateway's own name prefix: "D." or "X." and Nodename
//     (case-blind), then at most four hex digits, then the end or a "."
//     (so "D.kelpie" and "D.kelpie0003" are the gateway's, "D.kelpiehub0001"
//     of a neighbour kelpiehub is not); in the short-name scheme four hex
//     digits and ".DAT", then the end or a ".".
//
// The prefix lookup of a data file name never matches such a file either.
// A job that names one is set aside with a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kelpie {

struct Gateway;

/// True when the name has the form of one of the gateway's own outgoing
/// files (see above).
bool HasOwnNamePrefix(const Gateway& gateway, std::string_view name);

/// The names one neighbour's command file lists as outgoing. Refresh()
/// reads what was appended since the last call (the file only grows while
/// the gateway runs; a shorter file is read again from its start).
class OwnOutgoingFiles {
 public:
  OwnOutgoingFiles(const Gateway& gateway, std::string_view systemName);
  void Refresh();
  /// Refresh() unless the run's unit of work, through which every append of
  /// the run goes while it defers, made none since the last look.
  void RefreshAfterAppends();
  /// True when the name has the gateway's own prefix or the command file
  /// lists it.
  bool Names(std::string_view name) const;

 private:
  const Gateway& gateway_;
  std::string systemName_;
  std::string commandFile_;
  std::int64_t readUpTo_ = 0;
  std::uint64_t appendsSeen_ = 0;
  std::unordered_set<std::string> listed_;
};

}  // namespace kelpie
