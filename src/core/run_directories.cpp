/*
 * Finds the directories a run cannot use before the run starts and collects them in a list that
 * can be logged. The access test returns its reason as text, empty for success, and the collector
 * turns each reason into a problem: HomeDir first, then the directories of the mode, then the
 * neighbours' spool directories. One problem does not stop the checks after it.
 */
#include "core/run_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/command_line.h"
#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/required_directories.h"
#include "core/spool_names.h"

namespace kelpie {

std::string DirectoryAccessProblem(const std::string& path, bool write) {
  // The type is tested before the permissions, so a plain file is told as "not a directory" and
  // not by a permission error.
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return "not a directory";
  // Search permission is asked for along with read: without it the names in the directory can be
  // listed but the files not opened.
  if (::access(path.c_str(), R_OK | X_OK | (write ? W_OK : 0)) != 0) return std::strerror(errno);
  return {};
}

std::vector<DirectoryProblem> CheckRunDirectories(const Gateway& gateway,
                                                  const CommandLine& commandLine) {
  const Settings& settings = gateway.settings;
  const bool jobs = commandLine.jobModeFlag;
  std::vector<DirectoryProblem> problems;
  auto check = [&](const ModeDirectory& d) {
    // An empty setting is the working directory (HomeDir), or is refused
    // before this check (the others).
    std::string path = d.value.empty() ? "." : d.value;
    if (!d.needed) return;
    if (std::string reason = DirectoryAccessProblem(path, true); !reason.empty())
      problems.push_back({std::string(d.keyword), d.value, std::move(reason)});
  };
  check({"HomeDir", settings.HomeDir, true});
  for (const ModeDirectory& d : ModeDirectories(settings, commandLine)) check(d);
  // -b reads the batch files of its pattern, not a neighbour's directory.
  if (jobs && !commandLine.bagFlag) {
    std::vector<std::string> names;
    if (commandLine.systemName == "all") {
      for (const SystemEntry& system : gateway.tables.systems) names.push_back(system.name);
    } else {
      // A single name is taken as the command line gives it, without a look in the systems table.
      names.push_back(commandLine.systemName);
    }
    for (const std::string& name : names) {
      std::string path = SpoolDirectory(gateway, name);
      std::string reason = DirectoryAccessProblem(path, true);
      // A missing directory is recognised by its strerror text, so DirectoryAccessProblem must
      // keep returning that text unchanged, or each neighbour without a directory becomes a
      // problem.
      if (!reason.empty() && reason != std::strerror(ENOENT))
        problems.push_back({"System " + name + " directory", path, std::move(reason)});
    }
  }
  return problems;
}

void LogDirectoryProblems(Gateway& gateway, const std::vector<DirectoryProblem>& problems) {
  for (const DirectoryProblem& problem : problems)
    gateway.log(0, "kelpie: %s %s: %s", problem.setting.c_str(), problem.path.c_str(),
                problem.reason.c_str());
}

}  // namespace kelpie
