/*
 * Turns the text of one execute file into an ExecuteFileRecord and decides nothing about running
 * the job. Each line is read whole, stripped of its end and trailing blanks, then dispatched on
 * its first character. File names from I, F and O lines pass the safe-name test first and then the
 * comparison with the gateway's own outgoing files. Findings are left as flags in the record:
 * missing and unsafe end the reading, while refused and refusedName let it go on.
 */
#include "uucp_input/execute_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log_text.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "uucp_input/job_execution.h"
#include "uucp_input/own_files.h"
#include "uucp_input/spool_names.h"

namespace kelpie {
namespace {

enum class LineRead { kLine, kEnd, kTooLong };

// Reads the next line, its LF included. kTooLong when it exceeds the
// execute-file line rule: a recipient list cut into pieces would lose the
// recipients after the cut, and a piece could be taken for a line of
// another kind.
LineRead ReadJobLine(std::FILE* file, std::string& line) {
  // A new LineReader is made for each line, so the place in the input is carried by the FILE
  // alone.
  LineReader reader(file);
  if (reader.Read(piece_rules::kExecuteFileLine, line) == PieceEnd::kTooLong) return LineRead::kTooLong;
  // A blank line still holds its LF here, so an empty string means the end of the file.
  return line.empty() ? LineRead::kEnd : LineRead::kLine;
}

// Words of a line, separated by any of `separators`.
std::vector<std::string> SplitWords(const std::string& line, const char* separators) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    // Runs of separators give no empty words: "O D.x  sys" yields "O", "D.x", "sys".
    pos = line.find_first_not_of(separators, pos);
    if (pos == std::string::npos) break;
    std::size_t end = line.find_first_of(separators, pos);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// A regular file at the path.
bool IsFile(const std::string& path) { return FileSize(path).has_value(); }

}  // namespace

bool IsDataFileName(std::string_view name) { return name.size() >= 2 && name[0] == 'D' && name[1] == '.'; }

// True says only that the file was opened, also when reading stopped early; the caller must look
// at the record's flags before using the job.
bool ReadExecuteFile(Gateway& gateway, const std::string& path, const std::string& systemName,
                     const SpoolDirectoryIndex* index, ExecuteFileRecord& job, ExecuteFileCheck check) {
  const bool checkFiles = check == ExecuteFileCheck::kNamedFiles;
  FileHandle file = OpenFile(path, "rb");
  if (!file) {
    gateway.log(0, "uuxqt: failed to open %s", path.c_str());
    return false;
  }

  const bool fromOtherSystem = systemName != gateway.settings.Nodename;
  // Cleared only after the open succeeded: values of an earlier job cannot leak in, but on a false
  // return the caller's record is unchanged.
  job = ExecuteFileRecord();
  auto refuseUnsafe = [&](char kind) {
    gateway.log(0, "uuxqt: unsafe file name on %c line of %s, job set aside", kind, path.c_str());
    job.unsafe = true;
  };
  // The gateway's own outgoing files, as the command file lists them now.
  std::optional<OwnOutgoingFiles> localOwnFiles;
  OwnOutgoingFiles* ownFiles = index != nullptr ? index->ownFiles : nullptr;
  if (ownFiles != nullptr)
    ownFiles->Refresh();
  else
    ownFiles = &localOwnFiles.emplace(gateway, systemName);
  // Tests the name as written and as stored, since either form may be the listed one, and logs the
  // one that matched. True means the job is now unsafe and the calling case must end.
  auto refuseOwn = [&](char kind, const std::string& name, const std::string& stored) {
    const std::string& own = ownFiles->Names(name) ? name : stored;
    if (!ownFiles->Names(own)) return false;
    gateway.log(0, "uuxqt: %c line of %s names the gateway's own file %s, job set aside", kind, path.c_str(),
                LogText(own).c_str());
    job.unsafe = true;
    return true;
  };

  std::string line;
  // A break inside the switch leaves only the switch; it is these two flags that end the loop
  // after a bad line.
  while (!job.missing && !job.unsafe) {
    LineRead read = ReadJobLine(file.get(), line);
    if (read == LineRead::kEnd) break;
    if (read == LineRead::kTooLong) {
      gateway.log(0, "uuxqt: line longer than %zu bytes in %s, job set aside", piece_rules::kExecuteFileLine.bound,
                  path.c_str());
      job.unsafe = true;
      break;
    }
    CutAtLineEnd(line);
    TrimTrailingSpaces(line);
    // Must come after the trimming: a line of blanks only becomes empty there, and line[0] below
    // needs a character.
    if (line.empty()) continue;
    switch (line[0]) {
      case 'C':
        // "C rmail a b" gives "rmail a b"; a bare "C" gives an empty command, which also replaces
        // one from an earlier C line.
        job.command = line.size() > 2 ? line.substr(2) : std::string();
        break;
      case 'I': {
        job.input = line.size() > 2 ? line.substr(2) : std::string();
        job.hasInput = true;
        if (!IsSafeSpoolFileName(job.input)) {
          refuseUnsafe('I');
          break;
        }
        // The result is dropped on purpose: an input that is not found does not mark the job
        // missing, as an absent F file does.
        if (checkFiles)
          (void)ResolveSpoolFile(gateway, systemName, job.input, job.resolvedInput, index);
        else
          job.resolvedInput = job.input;
        if (refuseOwn('I', job.input, StoredSpoolName(gateway, job.resolvedInput))) break;
        if (fromOtherSystem && !IsDataFileName(job.input)) job.refusedName = true;
        break;
      }
      case 'F': {
        std::vector<std::string> words = SplitWords(line.substr(1), " ");
        std::string required = words.empty() ? std::string() : words[0];
        // Recorded before the checks, so the list may end with the empty or unsafe name that
        // stopped the reading.
        job.requiredFiles.push_back(required);
        if (!IsSafeSpoolFileName(required)) {
          refuseUnsafe('F');
          break;
        }
        if (refuseOwn('F', required, StoredSpoolName(gateway, required))) break;
        if (!checkFiles) break;
        std::string requiredPath = IncomingSpoolPath(gateway, systemName, required);
        bool present = IsFile(requiredPath);
        // Saved at once, before the second lookup can change errno; the log line below reports
        // this first failure.
        int error = errno;
        if (!present && gateway.settings.UseHPFS) {
          std::string found;
          present = ResolveSpoolFile(gateway, systemName, required, found, index) == 0;
          // The lookup may settle on another name than the one tested above, so the found name is
          // tested as well.
          if (present && refuseOwn('F', found, found)) break;
        }
        if (!present) {
          if (error == 0) error = ENOENT;
          gateway.log(0, "uuxqt: failed accessing %s (%s), %s", requiredPath.c_str(), required.c_str(),
                      std::strerror(error));
          job.missing = true;
        }
        break;
      }
      case 'U': {
        // The kind letter is itself the first word, so "U joe sys" gives "joe", while "Ujoe" is
        // one word and counts as having no user.
        std::vector<std::string> words = SplitWords(line, " \t\n");
        if (words.size() < 2)
          gateway.log(0, "uuxqt: user on U not found %s", path.c_str());
        else
          job.user = words[1];
        break;
      }
      case 'J': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2) {
          gateway.log(0, "uuxqt: jobId on J not found %s", path.c_str());
          // Unlike a missing user, requestor or status file, which are only logged, a missing job
          // id refuses the job.
          job.refused = true;
        } else {
          job.jobId = words[1];
        }
        break;
      }
      case 'R': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2)
          gateway.log(0, "uuxqt: requestor on R not found %s", path.c_str());
        else
          job.requestor = words[1];
        break;
      }
      case 'M': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2)
          gateway.log(0, "uuxqt: filename on M not found %s", path.c_str());
        else
          job.statusFile = words[1];
        break;
      }
      case 'O': {
        std::vector<std::string> words = SplitWords(line, " \t");
        if (words.size() < 2) break;
        job.outputFile = words[1];
        if (!IsSafeSpoolFileName(job.outputFile)) {
          refuseUnsafe('O');
          break;
        }
        if (refuseOwn('O', job.outputFile, StoredSpoolName(gateway, job.outputFile))) break;
        // From another system, "O out.txt" sets refusedName, but "O out.txt sysb" and "O D.x" do
        // not: either a named system or a data file is enough.
        if (words.size() >= 3)
          job.outputSystem = words[2];
        else if (fromOtherSystem && !IsDataFileName(job.outputFile))
          job.refusedName = true;
        break;
      }
      // Case matters: Z and N switch the failure report on and off, n and z the success report.
      // The later line of a pair wins; B has no opposite.
      case 'Z': job.reportFailure = true; break;
      case 'N': job.reportFailure = false; break;
      case 'n': job.reportSuccess = true; break;
      case 'z': job.reportSuccess = false; break;
      case 'B': job.returnInput = true; break;
      case 'E': job.directExecution = true; break;
      case 'e': job.directExecution = false; break;
      default: break;
    }
  }
  return true;
}

}  // namespace kelpie
