// Empty directories are a configuration error.
//
// Every path the gateway writes is built from a directory setting and a
// name ("%s/%s"): with an empty setting the files would land in "/". So a
// run stops at start when a directory it needs is empty:
//
//   every run                  Spooldir (the news batches are packed at the end)
//   job execution (-u -s -e -b)  Tempdir, InMail, InNews
//   FidoNet mode (-f)          Tempdir, InMail, InNews, NetmailDir
//   netmail mode (-n)          Tempdir, InMail, NetmailDir
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kelpie {

struct Settings;
struct CommandLine;

/// A directory setting of a mode, and whether a run needs it.
struct ModeDirectory {
  std::string_view keyword;
  const std::string& value;
  bool needed;
};

/// Tempdir, InMail, InNews and NetmailDir, each with whether the run of
/// `commandLine` needs it (the table above; Spooldir and HomeDir every run
/// needs).
std::array<ModeDirectory, 4> ModeDirectories(const Settings& settings,
                                             const CommandLine& commandLine);

/// The keyword of the first directory setting the run needs that is empty,
/// or an empty view when every one is set.
std::string_view EmptyRequiredDirectory(const Settings& settings, const CommandLine& commandLine);

/// The keyword of the first directory or file setting whose value is
/// longer than the system's path limit (a configuration error: the run
/// stops), or an empty view. Path settings are kept whole, never cut.
std::string_view OverlongPathSetting(const Settings& settings);

}  // namespace kelpie
