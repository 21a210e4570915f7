// The directories a run needs, checked before it begins.
//
// A directory the run reads or writes and cannot is told at level 0, with
// the setting that names it and the reason, before the mode runs, so that
// "Processed 0/0" never stands for a directory the run could not use:
//
//   every run                    HomeDir (kelpie.dat, newsrc.cfg)
//   job execution (-u -s -e -b)  Tempdir, InMail, InNews, and the spool
//                                directory of each neighbour whose jobs run
//                                (one that does not exist yet has no jobs)
//   FidoNet mode (-f)            Tempdir, InMail, InNews, NetmailDir
//   netmail mode (-n)            Tempdir, InMail, NetmailDir
//
// Every directory is checked from the spool root, the run's working
// directory. The run goes on: what it cannot do is logged again where it
// fails, and the exit codes stay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct Gateway;
struct CommandLine;

struct DirectoryProblem {
  std::string setting;  // "Tempdir", or "System uunet directory"
  std::string path;
  std::string reason;  // strerror text, or "not a directory"
};

/// Why the running user cannot use `path` as a directory it reads (and,
/// with `write`, writes) in; empty when it can.
std::string DirectoryAccessProblem(const std::string& path, bool write);

/// The problems of the directories the run of `commandLine` needs (see the
/// head of this file), in that order. Neighbour directories that do not
/// exist are no problem.
std::vector<DirectoryProblem> CheckRunDirectories(const Gateway& gateway,
                                                  const CommandLine& commandLine);

/// Logs each problem at level 0: "kelpie: SETTING PATH: REASON".
void LogDirectoryProblems(Gateway& gateway, const std::vector<DirectoryProblem>& problems);

}  // namespace kelpie
