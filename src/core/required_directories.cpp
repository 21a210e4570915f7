/*
 * Derives from the mode flags which directory settings a run needs, and names the first that is
 * empty or, whatever the mode, too long.
 */
#include "core/required_directories.h"

#include <climits>
#include <string>

#include "core/command_line.h"
#include "core/settings.h"

namespace kelpie {

std::array<ModeDirectory, 4> ModeDirectories(const Settings& settings,
                                             const CommandLine& commandLine) {
  // At most one of the three modes holds: jobs beats fidonet, which beats netmail. With the
  // fidonet and netmail flags both set, InNews is still needed.
  const bool jobs = commandLine.jobModeFlag;
  const bool fidonet = commandLine.fidonetFlag && !jobs;
  const bool netmail = commandLine.netmailFlag && !jobs && !commandLine.fidonetFlag;
  const bool anyMode = jobs || fidonet || netmail;
  // The entries refer to the strings in settings, so the array must not outlive it.
  return {{
      {"Tempdir", settings.Tempdir, anyMode},
      {"InMail", settings.InMail, anyMode},
      {"InNews", settings.InNews, jobs || fidonet},
      {"NetmailDir", settings.NetmailDir, fidonet || netmail},
  }};
}

std::string_view EmptyRequiredDirectory(const Settings& settings, const CommandLine& commandLine) {
  if (settings.Spooldir.empty()) return "Spooldir";
  // Without a mode flag no entry is needed, so only Spooldir can be reported.
  for (const ModeDirectory& d : ModeDirectories(settings, commandLine))
    if (d.needed && d.value.empty()) return d.keyword;
  return {};
}

std::string_view OverlongPathSetting(const Settings& settings) {
  struct PathSetting {
    std::string_view keyword;
    const std::string& value;
  };
  const PathSetting paths[] = {
      {"Spooldir", settings.Spooldir},   {"Tempdir", settings.Tempdir},
      {"HomeDir", settings.HomeDir},     {"InMail", settings.InMail},
      {"InNews", settings.InNews},       {"NetmailDir", settings.NetmailDir},
      {"Attachdir", settings.Attachdir}, {"Outbound", settings.Outbound},
  };
  // PATH_MAX counts the closing NUL, so a value of exactly that length is already too long.
  for (const PathSetting& p : paths)
    if (p.value.size() >= static_cast<std::size_t>(PATH_MAX)) return p.keyword;
  return {};
}

}  // namespace kelpie
