// Reading a UUCP execute file: what its lines say about the job.
//
// Lines (kind in the first column, fields separated by blanks; a line is
// read whole up to the execute-file line rule of core/line_reader.h, CR
// before LF and trailing blanks ignored; the last
// C, I, U, J, R, M or O line counts, every F line is checked):
//
//   #  comment                  ignored
//   C  command text             required: "rmail" recipients..., or "rnews"
//   I  input file (UUCP name)   absent: the null device "nul"; a job from
//                               another system must name a "D." file
//   F  required file [name]     must be in the neighbour's directory, else
//                               the job is set aside under its B name
//   U  user system              a missing user is reported
//   J  job id                   missing: the job is refused (removed)
//   R  requestor                a missing requestor is reported
//   M  status file              a missing name is reported
//   O  output file [system]     a job from another system naming no system
//                               and no "D." file is refused
//   Z N n z B E e               flags, recorded only
//
// A file name on an F, I or O line names a file in that neighbour's
// directory only: an empty name, or one holding "/", "\", "..", or a
// control byte, marks the job unsafe (it is set aside) and reading stops.
// So does a name of one of the gateway's own outgoing files
// (uucp_input/own_files.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct Gateway;
struct SpoolDirectoryIndex;

/// What the lines of one execute file say about its job.
struct ExecuteFileRecord {
  std::string command;  // the C line after "C "
  bool hasInput = false;
  std::string input;          // the I line's UUCP name
  std::string resolvedInput;  // the file found for it (ResolveSpoolFile)
  std::vector<std::string> requiredFiles;  // the F lines' names, in order
  std::string user, jobId, requestor, statusFile, outputFile, outputSystem;
  bool reportFailure = false, reportSuccess = false, returnInput = false, directExecution = false;
  bool missing = false;  // a required file is absent: set aside
  bool unsafe = false;   // a file name would leave the directory, or names
                         // one of the gateway's own files: set aside
  bool refused = false;  // the job must not run: removed
  // A job from another system names an input or output that is not one of
  // its data files: removed like a refused job.
  bool refusedName = false;
};

/// True for a UUCP data file name ("D." first).
bool IsDataFileName(std::string_view name);

/// Whether the reader looks for the files the lines name in the spool.
enum class ExecuteFileCheck {
  kNamedFiles,  // an incoming job: F files must be present, I is resolved
  kLinesOnly,   // an outgoing job (the neighbour's files): lines only
};

/// Reads the execute file at `path` of the neighbour `systemName` into
/// `job`, logging what job execution logs for its lines ("uuxqt: failed
/// accessing ...", "uuxqt: unsafe file name on %c line of %s, job set
/// aside", ...); with kLinesOnly no file is looked for. Reading stops at
/// the first missing required file or unsafe name. `index` (may be null) is the listing of the neighbour's
/// directory. False, with "uuxqt: failed to open %s" logged, when the file
/// cannot be opened.
[[nodiscard]] bool ReadExecuteFile(Gateway& gateway, const std::string& path, const std::string& systemName,
                                   const SpoolDirectoryIndex* index, ExecuteFileRecord& job,
                                   ExecuteFileCheck check = ExecuteFileCheck::kNamedFiles);

}  // namespace kelpie
