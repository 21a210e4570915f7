// Recognising which file of the gateway a file is.
//
// The content decides where it can: an rnews batch begins with "#!", a
// stored message has printable, NUL-terminated names and date in its
// 190-byte header, a packet has the packet version 2 at offset 18, an
// execute file is lines of one-letter kinds with a C line, a command file
// lines beginning "S ". The name decides where the content can't tell:
// kelpie.dat, msgids.dat, kelpie.jnl, newsrc.cfg, kelpie.cfg and the statistics files, and a spool
// name (X.*, *.XQT, C.*, *.CMD, D.*, *.DAT, and the set-aside BX.*, *.B and *.bad) or a *.PKT /
// *.MSG name whose content matches no other kind. A log (*.log, or the banner first), an export
// file (*.exp), a script ("#!/") and other text that is neither a mail nor an article are named as
// no gateway file, without a problem.
#pragma once

#include <string_view>
#include <vector>

namespace kelpie {

enum class FileKind {
  kPacket,
  kStoredMessage,
  kExecuteFile,
  kCommandFile,
  kDataFile,  // a mail or an article stored in the spool
  kNewsBatch,
  kMessageIdHistory,
  kThreadMap,  // threads.dat
  kStateFile,
  kUndoJournal,  // kelpie.jnl
  kAreaMap,
  kConfiguration,
  kStatistics,  // mailstat.stt, newsstat.stt
  kBundle,      // an inbound archive (zip, ARC, ARJ, LHA, RAR)
  kBundleList,  // the Outbound file: lines "#archive"
  kLog,         // kelpie.log: the gateway writes it, nothing reads it
  kExportFile,  // NAME.exp: the newsgroups fed to the neighbour NAME
  kScript,      // a program ("#!/"), such as the example site's bin/
  kText,        // any other text: no gateway file
  kEmpty,
  kUnknown,
};

/// True for the name of a packet set aside by the gateway ("*.bad",
/// "*.badN").
bool IsSetAsidePacketName(std::string_view name);

/// The kind of the file named `path` holding `bytes`.
FileKind RecogniseFileKind(std::string_view path, std::string_view bytes);

/// The archive format shown by the first bytes ("zip", "ARC", ...); empty
/// for none.
std::string_view ArchiveFormat(std::string_view bytes);

/// True when the lines look like an execute file: every line empty or a
/// known line kind (followed by a blank or nothing), and one C line.
bool LooksLikeExecuteFile(std::string_view bytes);

}  // namespace kelpie
