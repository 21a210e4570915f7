/*
 * Reads a site's configuration and collects, as lines of text, what would hinder a run: unusable
 * directories, programs that cannot be started and a faulty area map. The configuration is read
 * first, because its report supplies the line numbers that the later messages begin with. Spooldir
 * is tested from the starting directory and then entered, so relative paths after it resolve as
 * they do in a run. An unreadable configuration or an unusable Spooldir ends the check early,
 * since the rest depends on them; other problems are gathered side by side.
 */
#include "core/site_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/config_reader.h"
#include "core/config_tables.h"
#include "core/config_tokens.h"
#include "core/gateway.h"
#include "core/run_directories.h"
#include "core/spool_names.h"
#include "core/state_files.h"
#include "core/text.h"

namespace kelpie {
namespace {

// "kelpie.cfg:12: " for the line that set the keyword, else "Keyword: ".
std::string Where(const std::string& file, const ConfigurationReport& report,
                  std::string_view keyword) {
  int line = report.LineOf(keyword);
  if (line == 0) return std::string(keyword) + ": ";
  return Format("%s:%d: ", file.c_str(), line);
}

// The line of the record of `keyword` whose first token is `name`.
std::string WhereRecord(const std::string& file, const ConfigurationReport& report,
                        std::string_view keyword, std::string_view name) {
  // The first record that fits wins. The keyword must match exactly, the name in any case; when no
  // record fits, the message begins with the keyword and the name instead, as in "System uunet: ".
  for (const ConfigurationReport::Line& line : report.lines) {
    if (line.keyword != keyword) continue;
    std::string token;
    NextToken(line.value, 0, token);
    if (EqualsNoCase(token, name)) return Format("%s:%d: ", file.c_str(), line.line);
  }
  return std::string(keyword) + " " + std::string(name) + ": ";
}

// The file type matters as well as the permission, because a directory in PATH can carry the
// execute bit too.
bool IsExecutableFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ProgramProblem(const std::string& program) {
  // A slash means a path, which is tested as it stands and gets an exact reason. A bare name is
  // tried in each PATH directory, where a candidate that does not fit is passed over and only the
  // failure of the whole search is told.
  if (program.find('/') != std::string::npos) {
    struct stat status;
    if (::stat(program.c_str(), &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "not a file";
    if (::access(program.c_str(), X_OK) != 0) return "not executable";
    return {};
  }
  const char* path = std::getenv("PATH");
  std::string_view directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is <= so that an empty last element is still tried: for "/bin:" the second round
  // starts at 5, the length of the text, and looks in the working directory. The step to colon + 1
  // = 6 then ends the loop.
  while (start <= directories.size()) {
    std::size_t colon = directories.find(':', start);
    if (colon == std::string_view::npos) colon = directories.size();
    std::string directory(directories.substr(start, colon - start));
    // An empty PATH element means the working directory by POSIX custom; left empty, the joined
    // path would start at the root.
    if (directory.empty()) directory = ".";
    if (IsExecutableFile(directory + "/" + program)) return {};
    start = colon + 1;
  }
  return "not found in PATH";
}

std::vector<std::string> CheckSite(Gateway& gateway, const std::string& configurationPath) {
  gateway.log.toStandardError = false;
  // The lines kept in the log are read back near the end, where they become problems of the area
  // map.
  gateway.log.remember = true;
  std::vector<std::string> problems;
  ConfigurationReport report;
  // The configuration path is opened before the spool root is entered, so it is relative to the
  // starting directory.
  if (!ReadConfiguration(gateway, configurationPath, &report)) {
    problems.push_back(configurationPath + ": cannot be read: " + std::strerror(errno));
    return problems;
  }
  for (const std::string& warning : report.warnings) problems.push_back(warning);
  const std::string& file = configurationPath;
  const Settings& settings = gateway.settings;

  if (settings.Spooldir.empty()) {
    problems.push_back("Spooldir: not set: the run's files would go into /");
    return problems;
  }
  if (std::string reason = DirectoryAccessProblem(settings.Spooldir, true); !reason.empty()) {
    problems.push_back(Where(file, report, "Spooldir") + "Spooldir " + settings.Spooldir + ": " +
                       reason);
    return problems;
  }
  // The other settings are seen from the spool root, as a run sees them.
  gateway.directories.Push(settings.Spooldir);

  // The value is a reference into the gateway's settings, so the table must be built after the
  // configuration is read.
  struct DirectorySetting {
    const char* keyword;
    const std::string& value;
    bool needed;  // an empty one is a problem (a run with a mode stops)
  };
  const DirectorySetting settingsToCheck[] = {
      {"HomeDir", settings.HomeDir, false},      {"Tempdir", settings.Tempdir, true},
      {"InMail", settings.InMail, true},         {"InNews", settings.InNews, true},
      {"NetmailDir", settings.NetmailDir, true}, {"Attachdir", settings.Attachdir, false},
  };
  for (const DirectorySetting& setting : settingsToCheck) {
    if (setting.value.empty()) {
      if (setting.needed)
        problems.push_back(std::string(setting.keyword) +
                           ": not set: runs that need it stop with exit 9");
      continue;
    }
    if (std::string reason = DirectoryAccessProblem(setting.value, true); !reason.empty())
      problems.push_back(Where(file, report, setting.keyword) + setting.keyword + " " +
                         setting.value + ": " + reason);
  }
  // A missing Outbound is no problem; one that exists must be readable and writable. The reason
  // comes from errno of the second access call, the last one made when the condition holds.
  if (!settings.Outbound.empty() && access(settings.Outbound.c_str(), F_OK) == 0 &&
      access(settings.Outbound.c_str(), R_OK | W_OK) != 0)
    problems.push_back(Where(file, report, "Outbound") + "Outbound " + settings.Outbound + ": " +
                       std::strerror(errno));

  // The programs a run starts.
  if (!settings.UnArcProgram.empty())
    if (std::string reason = ProgramProblem(settings.UnArcProgram); !reason.empty())
      problems.push_back(Where(file, report, "UnArc") + "UnArc " + settings.UnArcProgram + ": " +
                         reason);
  if (!settings.Encoder.empty())
    if (std::string reason = ProgramProblem(settings.Encoder); !reason.empty())
      problems.push_back(Where(file, report, "Encoder") + "Encoder " + settings.Encoder + ": " +
                         reason);
  for (const SystemEntry& system : gateway.tables.systems) {
    if (!system.compressorProgram.empty())
      if (std::string reason = ProgramProblem(system.compressorProgram); !reason.empty())
        problems.push_back(WhereRecord(file, report, "NewsBatch", system.name) + "NewsBatch " +
                           system.name + " program " + system.compressorProgram + ": " + reason);
    // A spool directory that does not exist is a problem here, while CheckRunDirectories passes
    // over it as a neighbour without jobs.
    std::string spool = SpoolDirectory(gateway, system.name);
    if (std::string reason = DirectoryAccessProblem(spool, true); !reason.empty())
      problems.push_back(WhereRecord(file, report, "System", system.name) + "System " +
                         system.name + ": spool directory " + spool + ": " + reason);
  }

  // newsrc.cfg: job execution and FidoNet mode stop without it.
  std::string areaMap =
      (settings.HomeDir.empty() ? std::string(".") : settings.HomeDir) + "/newsrc.cfg";
  // Counts the words at the end of the map that form no whole entry; it is looked at only when the
  // file could be read.
  int leftover = 0;
  if (!LoadAreaMapFile(gateway, areaMap, &leftover)) {
    problems.push_back(areaMap + ": cannot be read: " + std::strerror(errno) +
                       " (job execution and FidoNet mode stop with exit 9)");
  } else if (leftover > 0) {
    // The endings follow the count: 1 gives "1 word at the end makes no entry", 3 gives "3 words
    // at the end make no entry".
    problems.push_back(areaMap + Format(": %d word%s at the end make%s no entry", leftover,
                                        leftover == 1 ? "" : "s", leftover == 1 ? "s" : ""));
  }
  // Lines beginning with "config:" are left out, and the remaining ones are reported under the
  // area map's path.
  for (const std::string& line : gateway.log.lines)
    if (line.rfind("config:", 0) != 0) problems.push_back(areaMap + ": " + line);
  gateway.directories.PopAll();
  return problems;
}

}  // namespace kelpie
