#include "core/required_directories.h"

#include <climits>
#include <string>

#include "core/command_line.h"
#include "core/settings.h"

namespace kelpie {

std::string_view EmptyRequiredDirectory(const Settings& settings, const CommandLine& commandLine) {
  struct Required {
    std::string_view keyword;
    const std::string& value;
    bool needed;
  };
  const bool jobs = commandLine.jobModeFlag;
  const bool fidonet = commandLine.fidonetFlag && !jobs;
  const bool netmail = commandLine.netmailFlag && !jobs && !commandLine.fidonetFlag;
  const bool anyMode = jobs || fidonet || netmail;
  const Required required[] = {
      {"Spooldir", settings.Spooldir, true},
      {"Tempdir", settings.Tempdir, anyMode},
      {"InMail", settings.InMail, anyMode},
      {"InNews", settings.InNews, jobs || fidonet},
      {"NetmailDir", settings.NetmailDir, fidonet || netmail},
  };
  for (const Required& r : required)
    if (r.needed && r.value.empty()) return r.keyword;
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
  for (const PathSetting& p : paths)
    if (p.value.size() >= static_cast<std::size_t>(PATH_MAX)) return p.keyword;
  return {};
}

}  // namespace kelpie
