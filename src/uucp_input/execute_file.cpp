#include "uucp_input/execute_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/gateway.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "uucp_input/job_execution.h"
#include "uucp_input/spool_names.h"

namespace kelpie {
namespace {

// An execute-file line is read whole, however long, up to kExecuteLineLimit:
// a recipient list cut into pieces would lose the recipients after the cut,
// and a piece could be taken for a line of another kind.
enum class LineRead { kLine, kEnd, kTooLong };

// Reads the next line, its LF included. kTooLong when it exceeds the limit.
LineRead ReadJobLine(std::FILE* file, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::getc(file)) != EOF) {
    if (line.size() >= kExecuteLineLimit) return LineRead::kTooLong;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return line.empty() ? LineRead::kEnd : LineRead::kLine;
}

// Words of a line, separated by any of `separators`.
std::vector<std::string> SplitWords(const std::string& line, const char* separators) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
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

bool ReadExecuteFile(Gateway& gateway, const std::string& path, const std::string& systemName,
                     const SpoolDirectoryIndex* index, ExecuteFileRecord& job, ExecuteFileCheck check) {
  const bool checkFiles = check == ExecuteFileCheck::kNamedFiles;
  FileHandle file = OpenFile(path, "rb");
  if (!file) {
    gateway.log(0, "uuxqt: failed to open %s", path.c_str());
    return false;
  }

  const bool fromOtherSystem = systemName != gateway.settings.Nodename;
  job = ExecuteFileRecord();
  auto refuseUnsafe = [&](char kind) {
    gateway.log(0, "uuxqt: unsafe file name on %c line of %s, job set aside", kind, path.c_str());
    job.unsafe = true;
  };

  std::string line;
  while (!job.missing && !job.unsafe) {
    LineRead read = ReadJobLine(file.get(), line);
    if (read == LineRead::kEnd) break;
    if (read == LineRead::kTooLong) {
      gateway.log(0, "uuxqt: line longer than %zu bytes in %s, job set aside", kExecuteLineLimit, path.c_str());
      job.unsafe = true;
      break;
    }
    CutAtLineEnd(line);
    TrimTrailingSpaces(line);
    if (line.empty()) continue;
    switch (line[0]) {
      case 'C':
        job.command = line.size() > 2 ? line.substr(2) : std::string();
        break;
      case 'I': {
        job.input = line.size() > 2 ? line.substr(2) : std::string();
        job.hasInput = true;
        if (!IsSafeSpoolFileName(job.input)) {
          refuseUnsafe('I');
          break;
        }
        if (checkFiles)
          (void)ResolveSpoolFile(gateway, systemName, job.input, job.resolvedInput, index);
        else
          job.resolvedInput = job.input;
        if (fromOtherSystem && !IsDataFileName(job.input)) job.refusedName = true;
        break;
      }
      case 'F': {
        std::vector<std::string> words = SplitWords(line.substr(1), " ");
        std::string required = words.empty() ? std::string() : words[0];
        job.requiredFiles.push_back(required);
        if (!IsSafeSpoolFileName(required)) {
          refuseUnsafe('F');
          break;
        }
        if (!checkFiles) break;
        std::string requiredPath = IncomingSpoolPath(gateway, systemName, required);
        bool present = IsFile(requiredPath);
        int error = errno;
        if (!present && gateway.settings.UseHPFS) {
          std::string found;
          present = ResolveSpoolFile(gateway, systemName, required, found, index) == 0;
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
        if (words.size() >= 3)
          job.outputSystem = words[2];
        else if (fromOtherSystem && !IsDataFileName(job.outputFile))
          job.refusedName = true;
        break;
      }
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
