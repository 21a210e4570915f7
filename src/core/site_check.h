// kelpie --check: a site's configuration checked against itself and the
// file system, changing nothing.
//
// kelpie.cfg is read as a run reads it (its warnings are problems), then:
// each directory setting names a directory the running user can read and
// write (Spooldir from the starting directory, the others from the spool
// root); UnArc, Encoder and each neighbour's compressor exist and can be
// run; each neighbour's spool directory exists; newsrc.cfg in HomeDir reads
// whole. Each problem is "FILE:LINE: problem", or "SETTING: problem" where
// no line names the setting. The working directory is left where it was.
#pragma once

#include <string>
#include <vector>

namespace kelpie {

struct Gateway;

/// The problems of the site whose kelpie.cfg is `configurationPath` (in
/// the working directory), in the order above. `gateway` is filled as a run
/// would fill it; its log is not written to.
std::vector<std::string> CheckSite(Gateway& gateway,
                                   const std::string& configurationPath = "kelpie.cfg");

/// Why `program` (a path, relative to the working directory, when it holds
/// a "/"; else a name looked up in PATH) cannot be started; empty when it
/// can.
std::string ProgramProblem(const std::string& program);

}  // namespace kelpie
