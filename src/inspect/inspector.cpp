/*
 * Reads one file whole, decides its kind and has it described in an Inspection. InspectFile first
 * settles the cases with nothing to parse: a directory, a file over the size limit and a failed
 * read each give one problem and return early. InspectBytes then switches on the recognised kind.
 * Gateway formats go to their own Inspect functions, while bundles, logs, export files, scripts
 * and plain text are described right here. All of them fill the one Inspection that InspectFile
 * returns.
 */
#include "inspect/inspector.h"

#include <cstring>

#include "core/text.h"
#include "inspect/file_kind.h"
#include "inspect/inspection.h"
#include "inspect/inspectors.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

// A file is read whole; none of the gateway's files comes near this.
constexpr std::size_t kLargestInspected = 256u * 1024 * 1024;

}  // namespace

// "in/a.pkt" gives "a.pkt"; a path without a slash is returned whole, and one ending in a slash
// gives an empty name.
std::string BaseNameOfPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The inspection of a file read whole, by its kind.
static void InspectBytes(const std::string& path, const std::string& bytes,
                         Inspection& inspection) {
  // There is no default case: a new kind without a case here would come out with an empty kind and
  // no problem.
  switch (RecogniseFileKind(path, bytes)) {
    case FileKind::kPacket:
      InspectPacket(bytes, inspection);
      // This comes after InspectPacket because it extends the kind filled in there; a kind
      // assigned later would wipe the suffix.
      if (IsSetAsidePacketName(BaseNameOfPath(path))) {
        inspection.kind += ", set aside";
        inspection.Show(
            "a set-aside packet: FidoNet mode no longer takes it; kelpie --requeue puts it back");
      }
      break;
    case FileKind::kStoredMessage:
      InspectStoredMessage(bytes, inspection);
      break;
    case FileKind::kExecuteFile:
      InspectExecuteFile(path, bytes, inspection);
      break;
    case FileKind::kCommandFile:
      InspectCommandFile(path, bytes, inspection);
      break;
    case FileKind::kDataFile:
      InspectDataFile(path, bytes, inspection);
      break;
    case FileKind::kNewsBatch:
      InspectNewsBatch(bytes, inspection);
      break;
    case FileKind::kMessageIdHistory:
      InspectMessageIdHistory(bytes, inspection);
      break;
    case FileKind::kThreadMap:
      InspectThreadMap(bytes, inspection);
      break;
    case FileKind::kStateFile:
      InspectStateFile(path, bytes, inspection);
      break;
    case FileKind::kUndoJournal:
      InspectUndoJournal(bytes, inspection);
      break;
    case FileKind::kAreaMap:
      // The area map and the configuration are inspected by path alone, so the bytes already read
      // served only to recognise them.
      InspectAreaMap(path, inspection);
      break;
    case FileKind::kConfiguration:
      InspectConfiguration(path, inspection);
      break;
    case FileKind::kStatistics:
      InspectStatistics(bytes, inspection);
      break;
    case FileKind::kBundle:
      // A bundle is only named and sized: the packets in it are not opened, and no problem is
      // recorded.
      inspection.kind = "FidoNet bundle, " + std::string(ArchiveFormat(bytes)) + " archive";
      inspection.Show(Format(
          "%zu bytes: the unpacker (the UnArc setting) takes the packets out of it", bytes.size()));
      break;
    case FileKind::kBundleList:
      InspectBundleList(bytes, inspection);
      break;
    case FileKind::kLog:
      inspection.kind = "log file, no gateway file to inspect";
      inspection.Show(Format("%zu bytes, %zu lines", bytes.size(), TextLines(bytes).size()));
      break;
    case FileKind::kExportFile:
      // The neighbour is the file name less its last four characters, so "node.abc" gives "node".
      // For a name shorter than four the length wraps to a huge one, and substr keeps the whole
      // name.
      inspection.kind = "export file of the neighbour " +
                        Printable(BaseNameOfPath(path).substr(0, BaseNameOfPath(path).size() - 4));
      inspection.unit = "line";
      // Empty lines are neither counted nor shown, so the count can be lower than the number of
      // lines in the file.
      for (std::string_view line : TextLines(bytes)) {
        if (line.empty()) continue;
        ++inspection.count;
        inspection.Show(Printable(line));
      }
      break;
    case FileKind::kScript: {
      std::size_t lineEnd = bytes.find('\n');
      inspection.kind = "script, no gateway file";
      // Shows the first line from its third character on: "#!/bin/sh" gives "/bin/sh". Subtracting
      // 2 turns the position of the line feed into a length; without a line feed, npos takes the
      // rest of the file.
      inspection.Field("interpreter",
                       Printable(bytes.substr(
                           2, lineEnd == std::string::npos ? std::string::npos : lineEnd - 2)));
      break;
    }
    case FileKind::kText:
      inspection.kind = "text file, no gateway file";
      inspection.Show(Format("%zu bytes, %zu lines: neither a mail nor an article", bytes.size(),
                             TextLines(bytes).size()));
      break;
    case FileKind::kEmpty:
      inspection.kind = "empty file";
      break;
    case FileKind::kUnknown:
      // Of the kinds described in this function itself, only this one records a problem, so an
      // unknown file makes the exit code 1 while an empty file, a log or a text does not.
      inspection.kind = Format("unknown file (%zu bytes)", bytes.size());
      inspection.Problem("not a kind of file the gateway reads or writes");
      break;
  }
}

Inspection InspectFile(const std::string& path) {
  Inspection inspection;
  // Set before the early returns, so that every result has a path for its head line.
  inspection.path = path;
  if (IsDirectory(path)) {
    inspection.kind = "directory";
    inspection.Problem("a directory, not a file: name the files in it");
    return inspection;
  }
  WholeFile content = ReadWholeFile(
      path, {.limit = static_cast<std::int64_t>(kLargestInspected), .kinds = FileKinds::kAny});
  // Tested ahead of the general failure, so that the problem names the limit and not the text of
  // an error number.
  if (content.status == RegularFileStatus::kTooLarge) {
    inspection.kind = "large file";
    inspection.Problem(Format("larger than %zu bytes: not inspected", kLargestInspected));
    return inspection;
  }
  if (!content.read()) {
    inspection.kind = "unreadable file";
    inspection.Problem(Format("cannot be read: %s", std::strerror(content.error)));
    return inspection;
  }
  InspectBytes(path, content.bytes, inspection);
  return inspection;
}

// The options and exit codes listed here are handled in main, so a change there has to be repeated
// in this text.
std::string InspectUsageText() {
  return "Usage: kelpie-inspect [--brief] FILE...\n"
         "       kelpie-inspect --status [SITE]\n"
         "Shows the files of a kelpie gateway site in a readable form and names what\n"
         "is wrong with them, one line per problem: FidoNet packets (*.PKT), stored\n"
         "messages (*.MSG), UUCP execute, command and data files of the spool, rnews\n"
         "batches, msgids.dat, kelpie.dat, kelpie.jnl, newsrc.cfg and kelpie.cfg. The\n"
         "kind of a file is recognised from its content, and from its name where the\n"
         "content can't tell. A directory stands for every file below it.\n"
         "  --brief       one line per file: its kind, its count and its problems\n"
         "  --status      what waits and what is set aside in the site (default .),\n"
         "                per neighbour; exit 1 when anything is set aside or older\n"
         "                than a day\n"
         "  -h, --help    this text\n"
         "  --version     the identification text\n"
         "Exit code 0 when no file has a problem, 1 otherwise, 2 for a bad option.\n"
         "See kelpie-inspect(1).\n";
}

}  // namespace kelpie
